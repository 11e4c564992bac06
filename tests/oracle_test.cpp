// The oracle on its own: a few places of the picture whose colours follow by
// hand from the scene, so that a fault in the oracle cannot pass for one in
// the driver.
#include "picture/frame_oracle.h"
#include "support/frame_matching.h"

#include <cmath>
#include <gtest/gtest.h>

using picture::BlendEquation;
using picture::Region;
using picture::Rgb;

namespace {

// The pixel of a size x size window whose centre is nearest to the point
// (x, y) of the plane z = -100.
struct PixelAt {
    int x, y;
};

PixelAt pixel_at(double x, double y, int size)
{
    const double focal = 1.0 / std::tan(72.5 * 3.14159265358979323846 / 180.0);
    const double wx = (focal * x / 100.0 + 1.0) * size / 2.0;
    const double wy = (focal * y / 100.0 + 1.0) * size / 2.0;
    return {static_cast<int>(std::floor(wx)), size - 1 - static_cast<int>(std::floor(wy))};
}

struct PlaceCase {
    const char *what;
    double x, y;  // on the plane, chosen in the middle of a stripe
    Region region;
    Rgb reverse_subtract, add;
};

// Background stripes are 31.25 units wide, those of the small triangles 6.25.
// Grey 128 times a texel gives 64 for half red and 128 for full green.
const PlaceCase place_cases[] = {
    {"clear, left of the background", -280, 250, Region::clear, {0, 0, 0}, {0, 0, 0}},
    {"background, red stripe 0", -285, -195, Region::background, {128, 0, 0}, {128, 0, 0}},
    {"background, green stripe 1", -253, -180, Region::background, {0, 255, 0}, {0, 255, 0}},
    // x = 3.1: blended stripe 0 (red) over background stripe 9 (green).
    {"blended red on green", 3.1, 1.5, Region::blended, {0, 255, 0}, {64, 255, 0}},
    // x = 9.4: blended stripe 1 (green) over background stripe 9 (green).
    {"blended green on green", 9.4, 5, Region::blended, {0, 127, 0}, {0, 255, 0}},
    // x = 59.4: blended stripe 9 (green) over background stripe 11 (green).
    {"blended green on green, further", 59.4, 30, Region::blended, {0, 127, 0}, {0, 255, 0}},
    // x = 28: blended stripe 4 (red) over background stripe 10 (red).
    {"blended red on red", 28.1, 10, Region::blended, {64, 0, 0}, {192, 0, 0}},
    // x = 21.9: blended stripe 3 (green) over background stripe 10 (red).
    {"blended green on red", 21.9, 10, Region::blended, {128, 0, 0}, {128, 128, 0}},
    {"reference, red stripe", 28.1, -90, Region::reference, {64, 0, 0}, {64, 0, 0}},
    {"reference, green stripe", 21.9, -90, Region::reference, {0, 128, 0}, {0, 128, 0}},
};

}  // namespace

TEST(Oracle, PlacesOfThePictureHaveTheirHandComputedColours)
{
    constexpr int size = 1200;  // large enough that each place is well inside its stripe
    for (const PlaceCase &place : place_cases) {
        const PixelAt pixel = pixel_at(place.x, place.y, size);
        for (BlendEquation equation : {BlendEquation::reverse_subtract, BlendEquation::add}) {
            const picture::ExpectedPixel expected =
                picture::expected_pixel(pixel.x, pixel.y, size, size, equation);
            const Rgb colour =
                equation == BlendEquation::reverse_subtract ? place.reverse_subtract : place.add;
            SCOPED_TRACE(std::string(place.what) + ", " + picture::equation_name(equation));
            EXPECT_TRUE(expected.judged);
            EXPECT_EQ(picture::region_name(expected.region), picture::region_name(place.region));
            EXPECT_TRUE(picture::colours_match(colour, expected.colour))
                << "expected " << picture::describe_colour(colour) << ", oracle says "
                << picture::describe_colour(expected.colour);
        }
    }
}

TEST(Oracle, EdgesAndStripeBoundariesAreNotJudged)
{
    constexpr int size = 300;
    // The blended triangle's right-angle corner, its hypotenuse, and a
    // background stripe boundary at x = -300 + 31.25.
    for (const PixelAt pixel :
         {pixel_at(100, 0, size), pixel_at(50, 50, size), pixel_at(-268.75, -190, size)}) {
        EXPECT_FALSE(picture::expected_pixel(pixel.x, pixel.y, size, size,
                                            BlendEquation::reverse_subtract)
                         .judged)
            << "pixel (" << pixel.x << "," << pixel.y << ")";
    }
}

TEST(Oracle, AMismatchNamesThePlaceAndBothColours)
{
    constexpr int size = 300;
    picture::Frame frame{size, size, std::vector<Rgb>(size * size)};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            frame.pixels[y * size + x] =
                picture::expected_pixel(x, y, size, size, BlendEquation::add).colour;
    const picture::PixelCounts counts =
        picture::judge_frame(frame, BlendEquation::reverse_subtract);
    EXPECT_EQ(counts[Region::background].wrong, 0);
    EXPECT_EQ(counts[Region::reference].wrong, 0);
    ASSERT_GT(counts[Region::blended].wrong, 0);
    const std::string text = test_support::describe_mismatches(counts);
    const picture::PixelMismatch &first = counts[Region::blended].first_wrong;
    EXPECT_NE(text.find("Probe color at (" + std::to_string(first.x) + "," +
                        std::to_string(first.y) + ")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Expected: " + picture::describe_colour(first.expected)),
              std::string::npos);
    EXPECT_NE(text.find("Observed: " + picture::describe_colour(first.observed)),
              std::string::npos);
}
