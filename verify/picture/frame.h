// A window's picture as read back from the X server: 8-bit RGB, rows from
// the top of the window down, as a person sees it.
#pragma once

#include <cstdint>
#include <vector>

namespace picture {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
    friend bool operator!=(Rgb a, Rgb b) { return !(a == b); }
};

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // width * height, row-major, top row first

    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool operator==(const Frame &other) const
    {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
};

}  // namespace picture
