// A window's picture as read back from the X server: 8-bit RGB, rows from
// the top of the window down, as a person sees it, and how many bits of each
// channel the window's colour buffer holds.
#pragma once

#include <cstdint>
#include <vector>

namespace picture {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
    friend bool operator!=(Rgb a, Rgb b) { return !(a == b); }
};

// The bits of each channel of the colour buffer a frame was read from: 8 on
// a 24-bit screen, 5/6/5 on a 16-bit one, 10 on a 30-bit one.  A channel of
// fewer than 8 bits holds codes that the reader expanded to 8 bits, and is
// judged in its own codes (pixel_counts.h).
struct ChannelBits {
    int red = 8, green = 8, blue = 8;
    friend bool operator==(ChannelBits a, ChannelBits b)
    {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    }
    friend bool operator!=(ChannelBits a, ChannelBits b) { return !(a == b); }
};

// A channel's code of `bits` bits (0 to 2^bits - 1) as an 8-bit value,
// rounded to the nearest: 16 of 31 is 132.
inline std::uint8_t code_value(unsigned long code, int bits)
{
    const unsigned long max = (1ul << bits) - 1;
    return static_cast<std::uint8_t>((code * 510 + max) / (2 * max));
}

// The code of `bits` bits nearest to an 8-bit value; the code again for a
// value that code_value or bit replication gave for it.
inline int nearest_code(int value, int bits)
{
    const int max = (1 << bits) - 1;
    return (value * max * 2 + 255) / 510;
}

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // width * height, row-major, top row first
    ChannelBits bits;

    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool operator==(const Frame &other) const
    {
        return width == other.width && height == other.height && pixels == other.pixels &&
               bits == other.bits;
    }
};

}  // namespace picture
