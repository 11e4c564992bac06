// Reading back the PNG files that reverse-blend-check writes.
#pragma once

#include "picture/frame.h"

#include <optional>
#include <string>

namespace test_support {

// Any PNG that libpng can read, converted to 8-bit RGB; empty when it cannot.
std::optional<picture::Frame> read_png(const std::string &path);

}  // namespace test_support
