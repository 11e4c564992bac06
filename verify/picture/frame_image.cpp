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

bool write_png(const std::string &path, const Frame &frame)
{
    png_image image = rgb_image(frame.width, frame.height);
    const bool written = png_image_write_to_file(&image, path.c_str(), 0, frame.pixels.data(),
                                                 0, nullptr) != 0;
    png_image_free(&image);
    return written;
}

Frame mismatch_image(const Frame &frame, const PixelCounts &counts)
{
    Frame image = frame;
    for (Rgb &pixel : image.pixels)
        pixel = {static_cast<std::uint8_t>(pixel.r / 3), static_cast<std::uint8_t>(pixel.g / 3),
                 static_cast<std::uint8_t>(pixel.b / 3)};
    for (const PixelMismatch &mismatch : counts.mismatches)
        image.pixels[static_cast<std::size_t>(mismatch.y) * image.width + mismatch.x] =
            mismatch_colour;
    return image;
}

}  // namespace picture
