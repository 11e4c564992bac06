// Holding a frame read back from the program against the oracle, with a
// failure message that says where, what was expected and what was observed.
#pragma once

#include "picture/pixel_counts.h"

#include <gtest/gtest.h>
#include <string>

namespace test_support {

// "Probe color at (x,y)" with expected and observed lines for the first wrong
// pixel of each region, and the counts; empty when the frame matches.
std::string describe_mismatches(const picture::PixelCounts &counts);

// Judges every step-th pixel of the frame against the equation's picture.
::testing::AssertionResult frame_matches(const picture::Frame &frame,
                                         picture::BlendEquation equation, int step = 1);

}  // namespace test_support
