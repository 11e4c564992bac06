// Frames as pictures for a person to look at: PNG files, and the diff
// picture that shows where a frame is wrong.
#pragma once

#include "reverse_blend_verify/frame.h"
#include "reverse_blend_verify/frame_oracle.h"

#include <optional>
#include <string>

namespace verify {

// 8-bit RGB PNG; false when the file cannot be written.
bool write_png(const std::string &path, const Frame &frame);

// Any PNG that libpng can read, converted to 8-bit RGB; empty when it cannot.
std::optional<Frame> read_png(const std::string &path);

// The frame dimmed to a third, with every wrong pixel of the verdict in
// mismatch_colour, which no dimmed pixel can have.
constexpr Rgb mismatch_colour = {255, 0, 255};
Frame mismatch_image(const Frame &frame, const FrameVerdict &verdict);

}  // namespace verify
