#include "picture/frame_image.h"

#include <png.h>

namespace picture {

namespace {

static_assert(sizeof(Rgb) == 3, "Frame pixels are packed 8-bit RGB, as PNG_FORMAT_RGB wants");

png_image rgb_image(int width, int height)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    return image;
}

}  // namespace

EncodedPng encode_png(const Frame &frame)
{
    png_image image = rgb_image(frame.width, frame.height);
    png_alloc_size_t size = 0;
    EncodedPng png{frame.width, frame.height, {}, {}};
    if (png_image_write_to_memory(&image, nullptr, &size, 0, frame.pixels.data(), 0, nullptr)) {
        png.bytes.resize(size);
        if (!png_image_write_to_memory(&image, png.bytes.data(), &size, 0, frame.pixels.data(), 0,
                                       nullptr))
            png.bytes.clear();
    }
    if (png.bytes.empty())
        png.error = std::string("cannot encode the PNG: ") + image.message;
    else
        png.bytes.resize(size);
    png_image_free(&image);
    return png;
}

// Made in memory and written as a whole: libpng's own file writer removes its
// target when a write fails, even a device.
WriteResult write_png(const std::string &path, const EncodedPng &png)
{
    if (!png)
        return {png.error};
    return write_file(path, png.bytes);
}

WriteResult write_png(const std::string &path, const Frame &frame)
{
    return write_png(path, encode_png(frame));
}

std::optional<Frame> read_png(const std::string &path)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    Frame frame;
    frame.width = static_cast<int>(image.width);
    frame.height = static_cast<int>(image.height);
    frame.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height);
    if (!png_image_finish_read(&image, nullptr, frame.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return frame;
}

Frame mismatch_image(const Frame &frame, const Rendering &rendering)
{
    Frame image = frame;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Rgb &pixel = image.pixels[static_cast<std::size_t>(y) * image.width + x];
            const ExpectedPixel expected =
                expected_pixel(x, y, frame.width, frame.height, rendering);
            if (expected.judged && !colours_match(expected.colour, pixel, frame.bits))
                pixel = mismatch_colour;
            else
                pixel = {static_cast<std::uint8_t>(pixel.r / 3),
                         static_cast<std::uint8_t>(pixel.g / 3),
                         static_cast<std::uint8_t>(pixel.b / 3)};
        }
    return image;
}

}  // namespace picture
