// The expected picture, computed from the scene's geometry, projection,
// stripe texture and blend arithmetic for any window size.
//
// Pixels whose centre lies within about a pixel of a triangle edge or of a
// stripe boundary are not judged: which side they fall on is the
// rasteriser's business.  Every other pixel has one right colour, and a
// channel may be off by at most `channel_tolerance` for the driver's rounding.
#pragma once

#include "picture/frame.h"

#include <array>
#include <string>
#include <vector>

namespace picture {

// How the blended triangle meets the background.
enum class BlendEquation {
    reverse_subtract,  // background minus triangle, clamped at 0
    add,               // the GL's default: sum, clamped at 1
};

const char *equation_name(BlendEquation equation);

// Which part of the picture a pixel belongs to; clear is the black around
// the background triangle.
enum class Region { clear, background, blended, reference };
constexpr int region_count = 4;

const char *region_name(Region region);

struct ExpectedPixel {
    bool judged = false;  // false: too near an edge or a stripe boundary
    Region region = Region::clear;
    Rgb colour;
};

constexpr int channel_tolerance = 3;

// Expected colour of pixel (x, y) of a width x height window, y counted from
// the top row down.
ExpectedPixel expected_pixel(int x, int y, int width, int height, BlendEquation equation);

bool colours_match(Rgb expected, Rgb observed);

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
    long judged() const;
    long wrong() const;
    bool matches() const { return wrong() == 0; }
};

// Judges every pixel, or with step > 1 only every step-th column and row
// (for very large windows).
PixelCounts judge_frame(const Frame &frame, BlendEquation equation, int step = 1);

// "Probe color at (x,y)" and its "Expected:" and "Observed:" lines, each
// line started with `indent`.
std::string describe_probe(const PixelMismatch &mismatch, const std::string &indent = "");

std::string describe_colour(Rgb colour);

}  // namespace picture
