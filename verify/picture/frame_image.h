// Frames as pictures for a person to look at: PNG files, and the diff
// picture that shows where a frame is wrong.
#pragma once

#include "picture/frame.h"
#include "picture/output_file.h"
#include "picture/pixel_counts.h"

#include <optional>
#include <string>

namespace picture {

// A frame encoded as an 8-bit RGB PNG, in memory: the bytes of the file, or
// empty with the reason it could not be encoded.
struct EncodedPng {
    int width = 0, height = 0;
    std::string bytes;
    std::string error;
    explicit operator bool() const { return !bytes.empty(); }
};

EncodedPng encode_png(const Frame &frame);

// 8-bit RGB PNG, written as write_file writes; false (with the reason) when
// it could not be.  The encoded form serves a file and a page alike.
WriteResult write_png(const std::string &path, const EncodedPng &png);
WriteResult write_png(const std::string &path, const Frame &frame);

// Any PNG that libpng (on Windows: WIC) can read, converted to 8-bit RGB;
// empty when it cannot.
std::optional<Frame> read_png(const std::string &path);

// The frame dimmed to a third, with every pixel that is wrong against the
// rendering's picture in mismatch_colour, which no dimmed pixel can have.
constexpr Rgb mismatch_colour = {255, 0, 255};
Frame mismatch_image(const Frame &frame, const Rendering &rendering);

}  // namespace picture
