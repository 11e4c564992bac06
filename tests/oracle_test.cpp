// The oracle on its own: a few places of the picture whose colours follow by
// hand from the scene, so that a fault in the oracle cannot pass for one in
// the driver.
#include "picture/frame_image.h"
#include "picture/pixel_text.h"
#include "support/frame_matching.h"

#include <cmath>
#include <gtest/gtest.h>

using picture::BlendEquation;
using picture::Region;
using picture::Rendering;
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

namespace {

// The pictures of faulty drivers at places of the picture whose colours
// follow by hand.  Grey 128 times a texel with alpha 128: the source is half
// red 64 or green 128, its alpha 128/255.
struct FaultCase {
    const char *what;
    double x, y;
    Rendering rendering;
    Rgb colour;
};

Rendering with(void (*change)(Rendering &))
{
    Rendering rendering;
    change(rendering);
    return rendering;
}

const FaultCase fault_cases[] = {
    // Blended red 64 on background red 128.
    {"subtract: source minus framebuffer", 28.1, 10,
     with([](Rendering &r) { r.equation = BlendEquation::subtract; }), {0, 0, 0}},
    {"min", 28.1, 10, with([](Rendering &r) { r.equation = BlendEquation::min; }), {64, 0, 0}},
    {"max", 28.1, 10, with([](Rendering &r) { r.equation = BlendEquation::max; }), {128, 0, 0}},
    {"source alpha as source factor: 128 - 64 * 128/255", 28.1, 10,
     with([](Rendering &r) { r.source_factor = picture::BlendFactor::src_alpha; }), {96, 0, 0}},
    {"destination factor zero: 0 - 64, clamped", 28.1, 10,
     with([](Rendering &r) { r.destination_factor = picture::BlendFactor::zero; }), {0, 0, 0}},
    {"blending off: the source alone", 28.1, 10,
     with([](Rendering &r) { r.blended_triangle_blends = false; }), {64, 0, 0}},
    {"texturing off: white 255 minus grey 128", 28.1, 10,
     with([](Rendering &r) { r.texturing = false; }), {127, 127, 127}},
    {"GL_REPLACE: red 128 minus red texel 128", 28.1, 10,
     with([](Rendering &r) { r.environment = picture::TextureEnvironment::replace; }), {0, 0, 0}},
    // Texel alpha 128/255 = 0.502 laid over white: 0.498 + 0.502 * 0.502 =
    // 0.750 red, 0.498 green and blue; over grey 0.502 red, 0.25 green and
    // blue; the source's alpha is the triangle's, 1.
    {"GL_DECAL: 191 127 127 minus 128 64 64", 28.1, 10,
     with([](Rendering &r) { r.environment = picture::TextureEnvironment::decal; }),
     {63, 63, 63}},
    // Colour times one minus the texel: white gives 127 255 255, grey 64 128 128.
    {"GL_BLEND: 127 255 255 minus 64 128 128", 28.1, 10,
     with([](Rendering &r) { r.environment = picture::TextureEnvironment::blend; }),
     {63, 127, 127}},
    {"GL_ADD: white (clamped) minus 255 128 128", 28.1, 10,
     with([](Rendering &r) { r.environment = picture::TextureEnvironment::add; }),
     {0, 127, 127}},
    {"texels read as BGRA: blue 128 minus blue 64", 28.1, 10,
     with([](Rendering &r) { r.texel_order = picture::TexelOrder::bgra; }), {0, 0, 64}},
    {"luminance from red: grey 128 minus grey 64", 28.1, 10,
     with([](Rendering &r) { r.components = picture::TextureComponents::luminance; }),
     {64, 64, 64}},
    {"image a texel late: the odd, green texels, 255 minus 128", 28.1, 10,
     with([](Rendering &r) { r.texel_offset = 1; }), {0, 127, 0}},
    // The background blended onto grey 64: 64 minus red 128 clamps to 0.
    {"background blended onto the clear colour: 0 64 64 minus red 64", 28.1, 10,
     with([](Rendering &r) {
         r.background_triangle_blends = true;
         r.clear_colour = {64, 64, 64};
     }),
     {0, 64, 64}},
    // Reference green 128 over background red 128 (background stripe 10).
    {"reference blended: red 128 minus green 128", 21.9, -90,
     with([](Rendering &r) { r.reference_triangle_blends = true; }), {128, 0, 0}},
    // The background's last texel column (green) at s = 1 - 1/64: a linear
    // filter takes a quarter of the black border beyond it (GL_CLAMP).
    {"linear next to the border", 200 - 500.0 / 64, -150,
     with([](Rendering &r) { r.filter = picture::TextureFilter::linear; }), {0, 191, 0}},
    {"linear next to the border, GL_CLAMP taken for GL_CLAMP_TO_EDGE", 200 - 500.0 / 64, -150,
     with([](Rendering &r) {
         r.filter = picture::TextureFilter::linear;
         r.clamps_to_edge = true;
     }),
     {0, 255, 0}},
    {"clear colour", -280, 250, with([](Rendering &r) { r.clear_colour = {64, 0, 64}; }),
     {64, 0, 64}},
};

}  // namespace

TEST(Oracle, FaultyRenderingsHaveTheirHandComputedColours)
{
    constexpr int size = 1200;
    for (const FaultCase &place : fault_cases) {
        SCOPED_TRACE(place.what);
        const PixelAt pixel = pixel_at(place.x, place.y, size);
        const picture::ExpectedPixel expected =
            picture::expected_pixel(pixel.x, pixel.y, size, size, place.rendering);
        EXPECT_TRUE(expected.judged);
        EXPECT_TRUE(picture::colours_match(place.colour, expected.colour))
            << "expected " << picture::describe_colour(place.colour) << ", oracle says "
            << picture::describe_colour(expected.colour);
    }
}

TEST(Oracle, OnlyTiesAndTheSubpixelGridAreLeftUnjudged)
{
    constexpr int size = 300;
    // In a square window the blended triangle's hypotenuse runs through the
    // pixel centres (k + 1/2, k + 1/2): a tie, not judged; as far as edges
    // go, its neighbours a pixel left and right are.
    for (int k = 160; k < 190; ++k) {
        const int x = k, y = size - 1 - k;
        SCOPED_TRACE("hypotenuse at pixel (" + std::to_string(x) + "," + std::to_string(y) + ")");
        EXPECT_FALSE(picture::scene_at(x, y, size, size).judged);
        const picture::PixelScene inside = picture::scene_at(x + 1, y, size, size);
        const picture::PixelScene outside = picture::scene_at(x - 1, y, size, size);
        EXPECT_TRUE(inside.judged && inside.region == Region::blended);
        EXPECT_TRUE(outside.judged && outside.region == Region::background);
    }
    // Along a row of the background, a pixel is judged exactly when its
    // centre lies at least picture::edge_margin from a stripe boundary
    // (every 31.25 units from x = -300).
    const double focal = 1.0 / std::tan(72.5 * 3.14159265358979323846 / 180.0);
    const double pixels_per_unit = focal / 100.0 * size / 2.0;
    const int row = pixel_at(0, -150, size).y;
    int unjudged = 0;
    for (int x = pixel_at(-250, -150, size).x; x < pixel_at(150, -150, size).x; ++x) {
        const double centre = ((x + 0.5) / (size / 2.0) - 1.0) * 100.0 / focal;
        const double along = std::fmod(centre + 300.0, 31.25);
        const double to_boundary = std::min(along, 31.25 - along) * pixels_per_unit;
        const bool judged =
            picture::expected_pixel(x, row, size, size, BlendEquation::reverse_subtract).judged;
        EXPECT_EQ(judged, to_boundary >= picture::edge_margin)
            << "pixel (" << x << "," << row << "), " << to_boundary << " px from a boundary";
        unjudged += !judged;
    }
    EXPECT_LT(unjudged, 3) << "a row of 13 stripe boundaries";
}

TEST(Oracle, AMismatchNamesThePlaceAndBothColours)
{
    constexpr int size = 300;
    const picture::Frame frame =
        picture::expected_frame(size, size, picture::program_rendering(BlendEquation::add));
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

// A channel of fewer than 8 bits is judged in its codes, one code either
// way; one of 8 bits or more (10 on a 30-bit screen, read back as 8) within
// 3 of 255.  Expected 128 is code 15.56 of 31 (nearest 16, read as 132) and
// 31.6 of 63 (nearest 32, read as 130).
TEST(Judgement, AChannelMayBeOneOfItsCodesOffOrThreeOf255)
{
    const struct {
        int observed, bits;
        bool matches;
    } cases[] = {
        {123, 5, true},  {140, 5, true},  {115, 5, false}, {148, 5, false},
        {126, 6, true},  {134, 6, true},  {121, 6, false}, {138, 6, false},
        {125, 8, true},  {131, 8, true},  {124, 8, false}, {132, 8, false},
        {125, 10, true}, {131, 10, true}, {124, 10, false}, {132, 10, false},
    };
    for (const auto &test : cases)
        EXPECT_EQ(picture::channel_matches(128, test.observed, test.bits), test.matches)
            << test.observed << " for 128 on " << test.bits << " bits";
}

// The reader expands a code rounded to the nearest; the judgement finds the
// code again from that, and from the other ways of expanding it: repeating
// its high bits, or rounding down as the reader once did.
TEST(Judgement, EveryCodeIsFoundAgainHoweverItWasExpanded)
{
    EXPECT_EQ(picture::code_value(16, 5), 132);
    EXPECT_EQ(picture::code_value(512, 10), 128);
    EXPECT_EQ(picture::code_value(1023, 10), 255);
    for (int bits : {4, 5, 6, 7}) {
        const int max = (1 << bits) - 1;
        for (int code = 0; code <= max; ++code) {
            SCOPED_TRACE(std::to_string(code) + " of " + std::to_string(max));
            const int replicated = (code << (8 - bits) | code >> (2 * bits - 8)) & 255;
            for (int value : {int(picture::code_value(code, bits)), replicated, code * 255 / max})
                EXPECT_EQ(picture::nearest_code(value, bits), code) << value;
        }
    }
}

// The picture scanned row by row, its colours found once a run and the rows
// beyond the background skipped, holds for every pixel what the scene gives
// that pixel on its own, in each way the picture is judged: the program's
// renderings, faulty ones (a texture filtered linearly: a colour a pixel;
// texels read late: rows that matter), a displaced picture, one of an older
// size, windows of odd shapes.  A frame that is that pixel-by-pixel picture
// with one pixel changed in each region is judged wrong exactly there, by the
// shared picture and by the row scan alike, and the diff marks those pixels.
struct ScanCase {
    const char *what;
    int width, height;
    Rendering rendering;
    picture::Placement placement;
};

void PrintTo(const ScanCase &test, std::ostream *out) { *out << test.what; }

Rendering with_filter(picture::TextureFilter filter)
{
    Rendering rendering;
    rendering.filter = filter;
    return rendering;
}

Rendering with_offset(int texels)
{
    Rendering rendering;
    rendering.texel_offset = texels;
    return rendering;
}

Rendering with_field_of_view(double degrees)
{
    Rendering rendering;
    rendering.field_of_view = degrees;
    return rendering;
}

const ScanCase scan_cases[] = {
    {"program_300", 300, 300, {}, {}},
    {"additive_300", 300, 300, picture::program_rendering(BlendEquation::add), {}},
    {"wide_window", 517, 233, {}, {}},
    {"tall_window", 97, 411, {}, {}},
    {"linear_filter", 300, 300, with_filter(picture::TextureFilter::linear), {}},
    {"texels_late", 320, 300, with_offset(1), {}},
    {"field_of_view_140", 300, 300, with_field_of_view(140), {}},
    {"displaced", 300, 300, {}, {17, -20, 0, 0}},
    {"older_size", 900, 700, {}, {0, 0, 300, 300}},
};

class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, GivesEveryPixelItsOwnExpectedColour)
{
    const ScanCase &test = GetParam();
    picture::Frame frame;
    frame.width = test.width;
    frame.height = test.height;
    std::vector<picture::ExpectedPixel> each;
    for (int y = 0; y < test.height; ++y)
        for (int x = 0; x < test.width; ++x) {
            each.push_back(picture::expected_pixel(x, y, test.width, test.height,
                                                   test.rendering, test.placement));
            frame.pixels.push_back(each.back().colour);
        }
    const picture::ExpectedPicture shared(test.width, test.height, test.rendering,
                                          test.placement);
    long mismatched = 0;
    for (int y = 0; y < test.height; ++y) {
        int x = 0;
        for (const picture::ExpectedRun *run = shared.row_begin(y); run != shared.row_end(y);
             ++run)
            for (; x < run->end; ++x) {
                const picture::ExpectedPixel &own = each[std::size_t(y) * test.width + x];
                if ((own.judged != run->expected.judged || own.region != run->expected.region ||
                     own.colour != run->expected.colour) &&
                    ++mismatched <= 5)
                    ADD_FAILURE() << "pixel (" << x << "," << y << "): on its own "
                                  << (own.judged ? "judged " : "unjudged ")
                                  << picture::region_name(own.region) << " "
                                  << picture::describe_colour(own.colour) << ", in the runs "
                                  << (run->expected.judged ? "judged " : "unjudged ")
                                  << picture::region_name(run->expected.region) << " "
                                  << picture::describe_colour(run->expected.colour);
            }
        ASSERT_EQ(x, test.width) << "row " << y << " has runs for " << x << " pixels";
        if (mismatched > 5)
            break;
    }
    EXPECT_EQ(mismatched, 0);

    // One judged pixel of each region made wrong.
    std::vector<picture::PixelMismatch> made_wrong;
    for (int region = 0; region < picture::region_count; ++region)
        for (std::size_t i = 0; i < each.size(); ++i)
            if (each[i].judged && static_cast<int>(each[i].region) == region) {
                picture::Rgb &pixel = frame.pixels[i];
                pixel.r = static_cast<std::uint8_t>(pixel.r < 128 ? 255 : 0);
                made_wrong.push_back({int(i % test.width), int(i / test.width), each[i].colour,
                                      pixel});
                break;
            }
    for (const picture::PixelCounts &counts :
         {picture::judge_frame(frame, shared),
          picture::judge_frame(frame, test.rendering, test.placement)}) {
        long judged = 0;
        for (const picture::ExpectedPixel &own : each)
            judged += own.judged;
        EXPECT_EQ(counts.judged(), judged);
        ASSERT_EQ(counts.mismatches.size(), made_wrong.size());
        for (std::size_t i = 0; i < made_wrong.size(); ++i) {
            EXPECT_EQ(counts.mismatches[i].x, made_wrong[i].x);
            EXPECT_EQ(counts.mismatches[i].y, made_wrong[i].y);
        }
    }
    if (test.placement == picture::Placement{}) {
        const picture::Frame diff = picture::mismatch_image(frame, test.rendering);
        long magenta = 0;
        for (const picture::Rgb &pixel : diff.pixels)
            magenta += pixel == picture::mismatch_colour;
        EXPECT_EQ(magenta, static_cast<long>(made_wrong.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Oracle, Scan, ::testing::ValuesIn(scan_cases),
                         [](const ::testing::TestParamInfo<ScanCase> &info) {
                             return std::string(info.param.what);
                         });
