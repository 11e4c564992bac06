/*
 * Decodes a PNG with libpng's simplified API in two steps, first the header for the size, then the
 * pixels into a frame of that size.
 */
#include "support/png_reading.h"

#include <png.h>

namespace test_support {

std::optional<picture::Frame> read_png(const std::string &path)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    picture::Frame frame;
    frame.width = static_cast<int>(image.width);
    frame.height = static_cast<int>(image.height);
    frame.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height);
    // A row stride of 0 means rows packed without padding, as the frame holds them.
    if (!png_image_finish_read(&image, nullptr, frame.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return frame;
}

}  // namespace test_support
