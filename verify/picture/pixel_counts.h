// Judging a frame against an expected picture: which pixels are wrong and
// how many were judged, region by region.
#pragma once

#include "picture/frame_oracle.h"

#include <array>
#include <cstdint>
#include <vector>

namespace picture {

// A channel of 8 bits or more may be off by this much for the driver's
// rounding, in 8-bit units.
constexpr int channel_tolerance = 3;

// Whether an observed channel value is right for the expected one: within
// channel_tolerance, or, on a channel of fewer than 8 bits, within one code
// of the expected value rounded to the channel's bits.  A dithering driver
// (GL_DITHER is on by default) may take either code next to the exact value,
// up to 5 to 7 off in 8-bit units on a 5-bit channel.
bool channel_matches(int expected, int observed, int bits);
bool colours_match(Rgb expected, Rgb observed, ChannelBits bits = {});

struct PixelMismatch {
    int x = 0, y = 0;
    Rgb expected, observed;
};

struct RegionCounts {
    long judged = 0;
    long wrong = 0;
    PixelMismatch first_wrong;  // meaningful when wrong > 0
};

// What judging a frame found: per region, the pixels judged and wrong.
struct PixelCounts {
    std::array<RegionCounts, region_count> regions;
    std::vector<PixelMismatch> mismatches;  // every wrong pixel, in scan order

    const RegionCounts &operator[](Region region) const
    {
        return regions[static_cast<int>(region)];
    }
    RegionCounts &operator[](Region region) { return regions[static_cast<int>(region)]; }
    long judged() const;
    long wrong() const;
    bool matches() const { return wrong() == 0; }
};

// Fewer judged pixels than this in a region, and the region says too little
// to be judged: a picture too small to hold that many has no verdict.
constexpr long least_judged_pixels = 10;

bool enough_judged(const RegionCounts &region);
// Whether every region of the picture had enough judged pixels.
bool enough_judged(const PixelCounts &counts);

// Judges every pixel, or with step > 1 only every step-th column and row
// (for very large windows), against the rendering's picture, in the frame's
// channel bits, keeping the first `kept_mismatches` wrong pixels in the list
// (each region's first is kept whatever the number: a frame of many wrong
// pixels is counted in bounded memory with none).
constexpr std::size_t every_mismatch = SIZE_MAX;
PixelCounts judge_frame(const Frame &frame, const Rendering &rendering,
                        const Placement &placement = {}, int step = 1,
                        std::size_t kept_mismatches = every_mismatch);
PixelCounts judge_frame(const Frame &frame, BlendEquation equation, int step = 1);
// The same against a picture computed before (its size the frame's).
PixelCounts judge_frame(const Frame &frame, const ExpectedPicture &expected,
                        std::size_t kept_mismatches = every_mismatch);

// What each channel value may be read as where another is expected, in the
// frame's bits: the range that channel_matches allows, found once per value.
class ChannelRanges {
public:
    explicit ChannelRanges(ChannelBits bits);

    // The values each channel may be read as where `expected` is due.
    struct Allowed {
        std::uint8_t low[3], high[3];
        bool match(Rgb observed) const
        {
            return observed.r >= low[0] && observed.r <= high[0] && observed.g >= low[1] &&
                   observed.g <= high[1] && observed.b >= low[2] && observed.b <= high[2];
        }
    };
    Allowed allowed(Rgb expected) const
    {
        return {{low_[0][expected.r], low_[1][expected.g], low_[2][expected.b]},
                {high_[0][expected.r], high_[1][expected.g], high_[2][expected.b]}};
    }

private:
    std::uint8_t low_[3][256], high_[3][256];
};

}  // namespace picture
