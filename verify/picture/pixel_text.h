// Wrong pixels in words, as the check's report and the tests' failure
// messages give them.
#pragma once

#include "picture/pixel_counts.h"

#include <string>

namespace picture {

// "R G B", each channel 0..255.
std::string describe_colour(Rgb colour);

// "Probe color at (x,y)" and its "Expected:" and "Observed:" lines, each
// line started with `indent`.
std::string describe_probe(const PixelMismatch &mismatch, const std::string &indent = "");

}  // namespace picture
