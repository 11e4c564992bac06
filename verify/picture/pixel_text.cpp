/*
 * Puts a wrong pixel into words: describe_probe writes its position, passes the expected and the
 * observed colour through describe_colour, and ends each of its three lines with a newline.
 */
#include "picture/pixel_text.h"

#include <cstdio>
#include <sstream>

namespace picture {

std::string describe_colour(Rgb colour)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d %d %d", colour.r, colour.g, colour.b);
    return text;
}

std::string describe_probe(const PixelMismatch &mismatch, const std::string &indent)
{
    std::ostringstream out;
    out << indent << "Probe color at (" << mismatch.x << "," << mismatch.y << ")\n"
        << indent << "  Expected: " << describe_colour(mismatch.expected) << "\n"
        << indent << "  Observed: " << describe_colour(mismatch.observed) << "\n";
    return out.str();
}

}  // namespace picture
