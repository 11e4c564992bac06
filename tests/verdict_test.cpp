// The check's verdict on frames made here, without a driver: the oracle's
// picture drawn as a faulty driver draws it (one fault at a time, or two),
// or with pixels no known fault gives.  Each case of the table gives the
// driver's answers, the fault, the outcome the verdict must reach, a part of
// the reason it must give and how each region must come out; on failure the
// case's name and the verdict's whole reason are printed.  Then the region
// table, the JUnit report and the HTML page written from such verdicts.
#include "html_report.h"
#include "junit_report.h"
#include "report.h"
#include "run_record.h"
#include "verdict.h"
#include "xml_text.h"

#include "picture/frame_image.h"
#include "picture/pixel_text.h"
#include "support/junit_reading.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <stdexcept>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using picture::BlendEquation;
using picture::Placement;
using picture::Region;
using picture::Rendering;

namespace {

// A finished run's record with `verdict`, on display :0.
RunRecord record_of(const Verdict &verdict)
{
    RunRecord record;
    record.place_name = ":0";
    record.verdict = verdict;
    return record;
}

enum class Answers { offers_reverse_subtract, lists_no_extension, lists_no_entry_point };

picture::DriverInfo driver(Answers answers)
{
    picture::DriverInfo info;
    info.lists_blend_subtract = answers != Answers::lists_no_extension;
    info.has_blend_equation_entry = answers == Answers::offers_reverse_subtract;
    return info;
}

// Pixels that no rendering gives: every judged pixel of the region turned
// to a colour of its own.
void scramble(picture::Frame &frame, Region region)
{
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if (picture::scene_at(x, y, frame.width, frame.height).region == region)
                frame.pixels[static_cast<std::size_t>(y) * frame.width + x] = {
                    static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 13), 200};
}

using Change = std::function<void(Rendering &)>;

struct VerdictCase {
    const char *name;
    Answers answers;
    Change fault;  // applied to the program's rendering on this driver
    Placement placement;
    int width, height;
    std::vector<Region> scrambled;
    Outcome outcome;
    std::string reason;  // a part of the verdict's reason
    // Each region's outcome, in the order clear, background, blended,
    // reference: '.' right, 'W' wrong, 'N' not judged.
    const char *regions;
};

const Change no_fault = [](Rendering &) {};
const std::string too_little_in_frame =
    "cannot be judged on this picture: too little of it lies in the part of the window that "
    "the frame holds";

const VerdictCase verdict_cases[] = {
    {"reverse subtraction drawn", Answers::offers_reverse_subtract, no_fault, {}, 300, 300, {},
     Outcome::pass, "GL_EXT_blend_subtract is offered and the blended triangle is the background "
     "minus the source", "...."},
    {"additive fallback drawn", Answers::lists_no_extension, no_fault, {}, 300, 300, {},
     Outcome::skip, "GL_EXT_blend_subtract is not offered, and the additive fallback is drawn "
     "correctly: reverse subtraction cannot be tested on this driver", "...."},
    {"no entry point, additive fallback drawn", Answers::lists_no_entry_point, no_fault, {}, 301,
     211, {}, Outcome::skip, "GL_EXT_blend_subtract is listed but glBlendEquationEXT is not found",
     "...."},
    {"equation ignored", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.equation = BlendEquation::add; }, {}, 300, 300, {}, Outcome::fail,
     "the driver applied GL_FUNC_ADD: source plus framebuffer: "
     "glBlendEquationEXT(GL_FUNC_REVERSE_SUBTRACT_EXT) had no effect", "..W."},
    {"operands swapped", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.equation = BlendEquation::subtract; }, {}, 300, 300, {}, Outcome::fail,
     "the driver applied GL_FUNC_SUBTRACT: source minus framebuffer", "..W."},
    {"GL_MIN", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.equation = BlendEquation::min; }, {}, 300, 300, {}, Outcome::fail,
     "the driver applied GL_MIN: the smaller of source and framebuffer", "..W."},
    {"GL_MAX", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.equation = BlendEquation::max; }, {}, 300, 300, {}, Outcome::fail,
     "the driver applied GL_MAX: the larger of source and framebuffer", "..W."},
    {"subtraction without the extension", Answers::lists_no_extension,
     [](Rendering &r) { r.equation = BlendEquation::reverse_subtract; }, {}, 300, 300, {},
     Outcome::fail, "the driver applied GL_FUNC_REVERSE_SUBTRACT: framebuffer minus source, "
     "where GL's default GL_FUNC_ADD was due (no equation was set)", "..W."},
    {"source alpha as source factor", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.source_factor = picture::BlendFactor::src_alpha; }, {}, 300, 300, {},
     Outcome::fail, "the driver blended with the factors (GL_SRC_ALPHA, GL_ONE) where "
     "glBlendFunc(GL_ONE, GL_ONE) was set (or the same with GL_SRC_ALPHA and "
     "GL_ONE_MINUS_SRC_ALPHA swapped: with the texels' alpha of 128 they look alike)", "..W."},
    {"destination factor left at GL_ZERO", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.destination_factor = picture::BlendFactor::zero; }, {}, 300, 300, {},
     Outcome::fail, "the driver blended with the factors (GL_ONE, GL_ZERO) where "
     "glBlendFunc(GL_ONE, GL_ONE) was set", "..W."},
    {"the usual transparency factors, additive", Answers::lists_no_extension,
     [](Rendering &r) {
         r.source_factor = picture::BlendFactor::src_alpha;
         r.destination_factor = picture::BlendFactor::one_minus_src_alpha;
     },
     {}, 300, 300, {}, Outcome::fail,
     "the driver blended with the factors (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA) where "
     "glBlendFunc(GL_ONE, GL_ONE) was set (or the same with GL_SRC_ALPHA and "
     "GL_ONE_MINUS_SRC_ALPHA swapped: with the texels' alpha of 128 they look alike)", "..W."},
    {"blending never on", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.blended_triangle_blends = false; }, {}, 300, 300, {}, Outcome::fail,
     "blending never switched on: the blended triangle is drawn unblended, as if "
     "glEnable(GL_BLEND) had no effect", "..W."},
    {"blending left on", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.reference_triangle_blends = true; }, {}, 300, 300, {}, Outcome::fail,
     "blending stayed on after glDisable(GL_BLEND): the reference triangle is blended", "...W"},
    {"texturing never on", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.texturing = false; }, {}, 300, 300, {}, Outcome::fail,
     "texturing never switched on: the triangles show their plain colours, as if "
     "glEnable(GL_TEXTURE_2D) had no effect", ".WWW"},
    {"linear filtering", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.filter = picture::TextureFilter::linear; }, {}, 300, 300, {},
     Outcome::fail, "linear texture filtering where GL_NEAREST was set", ".WWW"},
    {"linear filtering, clamped to the edge", Answers::offers_reverse_subtract,
     [](Rendering &r) {
         r.filter = picture::TextureFilter::linear;
         r.clamps_to_edge = true;
     },
     {}, 300, 300, {}, Outcome::fail,
     "linear texture filtering where GL_NEAREST was set (and GL_CLAMP sampled as "
     "GL_CLAMP_TO_EDGE)", ".WWW"},
    {"GL_REPLACE", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.environment = picture::TextureEnvironment::replace; }, {}, 300, 300,
     {}, Outcome::fail, "GL_REPLACE texturing where GL_MODULATE was set: the texels are not "
     "multiplied by the triangles' colour", "..WW"},
    {"GL_DECAL", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.environment = picture::TextureEnvironment::decal; }, {}, 300, 300, {},
     Outcome::fail, "GL_DECAL texturing where glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, "
     "GL_MODULATE) was set: the texels are laid over the triangles' colour by their alpha",
     ".WWW"},
    {"GL_BLEND", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.environment = picture::TextureEnvironment::blend; }, {}, 300, 300, {},
     Outcome::fail, "GL_BLEND texturing where glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, "
     "GL_MODULATE) was set: the triangles' colour is blended towards the environment colour by "
     "the texels", ".WWW"},
    {"GL_ADD", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.environment = picture::TextureEnvironment::add; }, {}, 300, 300, {},
     Outcome::fail, "GL_ADD texturing where glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, "
     "GL_MODULATE) was set: the texels are added to the triangles' colour", ".WWW"},
    {"texels read as BGRA", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.texel_order = picture::TexelOrder::bgra; }, {}, 300, 300, {},
     Outcome::fail, "glTexImage2D took the texels' bytes as BGRA where they were given as "
     "GL_RGBA: red and blue swapped", ".WWW"},
    {"texels read as ARGB", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.texel_order = picture::TexelOrder::argb; }, {}, 300, 300, {},
     Outcome::fail, "glTexImage2D took the texels' bytes as ARGB where they were given as "
     "GL_RGBA: each texel's bytes taken one place round", ".WWW"},
    {"texels read as ABGR", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.texel_order = picture::TexelOrder::abgr; }, {}, 300, 300, {},
     Outcome::fail, "glTexImage2D took the texels' bytes as ABGR where they were given as "
     "GL_RGBA: each texel's bytes reversed", ".WWW"},
    // The texels' alpha shows only where a blend factor or the environment
    // takes it: GL_LUMINANCE looks like GL_LUMINANCE_ALPHA here (and GL_RGB
    // like GL_RGBA, or with GL_DECAL like GL_REPLACE: no fault to name).
    {"luminance kept", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.components = picture::TextureComponents::luminance; }, {}, 300, 300,
     {}, Outcome::fail, "the texture kept only luminance where glTexImage2D asked for 4 "
     "components: green and blue are lost, red read as luminance (GL_LUMINANCE or "
     "GL_LUMINANCE_ALPHA: the texels' alpha does not show with these factors)", ".WWW"},
    {"image read a texel late", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.texel_offset = 1; }, {}, 300, 300, {}, Outcome::fail,
     "glTexImage2D read its image 1 texel after its start: each texel shows the one 1 to its "
     "right in the image given", ".WWW"},
    {"image read two texels early", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.texel_offset = -2; }, {}, 300, 300, {}, Outcome::fail,
     "glTexImage2D read its image 2 texels before its start", ".WWW"},
    {"field of view a degree narrower", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.field_of_view = 144; }, {}, 300, 300, {}, Outcome::fail,
     "the picture is seen through a field of view of 144 degrees where gluPerspective(145, 1, "
     "0.01, 1000) was set: the projection matrix is wrong, the triangles are larger than they "
     "should be", "WWWW"},
    {"blending carried into the next frame", Answers::offers_reverse_subtract,
     [](Rendering &r) {
         r.background_triangle_blends = true;
         r.reference_triangle_blends = true;
         r.clear_colour = {64, 64, 64};
     },
     {}, 300, 300, {}, Outcome::fail,
     "the driver cleared to 64 64 64, not to glClearColor's 0 0 0; blending carried into the "
     "next frame: the glDisable(GL_BLEND) before the background "
     "triangle had no effect, and the background is blended onto the clear colour", "WWWW"},
    {"texels read as BGRA and filtered linearly", Answers::offers_reverse_subtract,
     [](Rendering &r) {
         r.texel_order = picture::TexelOrder::bgra;
         r.filter = picture::TextureFilter::linear;
     },
     {}, 300, 300, {}, Outcome::fail,
     "linear texture filtering where GL_NEAREST was set; glTexImage2D took the texels' bytes "
     "as BGRA", ".WWW"},
    {"GL_DECAL, displaced", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.environment = picture::TextureEnvironment::decal; }, {0, 2, 0, 0},
     300, 300, {}, Outcome::fail,
     "the whole picture is displaced 2 pixels down: the driver's viewport transform or "
     "rasterisation misplaces the geometry; GL_DECAL texturing", "WWWW"},
    {"field of view narrower and equation ignored", Answers::offers_reverse_subtract,
     [](Rendering &r) {
         r.field_of_view = 143;
         r.equation = BlendEquation::add;
     },
     {}, 300, 300, {}, Outcome::fail,
     "the picture is seen through a field of view of 143 degrees", "WWWW"},
    // Beyond the 16 pixels the search looks, no model explains it; the
    // outline measures it.
    {"displaced beyond the search", Answers::offers_reverse_subtract, no_fault, {0, 20, 0, 0},
     300, 300, {}, Outcome::fail,
     "the whole picture is displaced 20 pixels down: the driver's viewport transform or "
     "rasterisation misplaces the geometry", "WWWW"},
    // Displaced past the window's edge, the outline has four edges and no
    // model explains it.
    {"displaced out of the window", Answers::offers_reverse_subtract, no_fault, {0, 60, 0, 0},
     300, 300, {}, Outcome::fail,
     "the clear region matches none of the pictures the check knows (", "WWNN"},
    {"field of view between the steps", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.field_of_view = 144.3; }, {}, 300, 300, {}, Outcome::fail,
     "the picture is seen through a field of view of 144.3 degrees", "WWWW"},
    {"wrong clear colour", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.clear_colour = {0, 0, 90}; }, {}, 300, 300, {}, Outcome::fail,
     "the driver cleared to 0 0 90, not to glClearColor's 0 0 0", "W..."},
    {"one pixel right", Answers::offers_reverse_subtract, no_fault, {1, 0, 0, 0}, 300, 300, {},
     Outcome::fail, "the whole picture is displaced 1 pixel right: the driver's viewport "
     "transform or rasterisation misplaces the geometry", "WWWW"},
    {"one pixel up, not square", Answers::offers_reverse_subtract, no_fault, {0, -1, 0, 0}, 401,
     300, {}, Outcome::fail, "the whole picture is displaced 1 pixel up:", "WWWW"},
    {"four pixels left and three down", Answers::offers_reverse_subtract, no_fault,
     {-4, 3, 0, 0}, 300, 300, {}, Outcome::fail,
     "the whole picture is displaced 4 pixels left and 3 pixels down:", "WWWW"},
    {"displaced and subtracting the wrong way", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.equation = BlendEquation::subtract; }, {2, 0, 0, 0}, 300, 300, {},
     Outcome::fail, "the whole picture is displaced 2 pixels right: the driver's viewport "
     "transform or rasterisation misplaces the geometry; the driver applied GL_FUNC_SUBTRACT",
     "WWWW"},
    // Untextured, grey 128 on white: reverse subtraction gives 127, GL_MIN
    // and no blending 128, which the tolerance cannot tell apart; the
    // subtraction the wrong way round gives black.
    {"texturing off and operands swapped", Answers::offers_reverse_subtract,
     [](Rendering &r) {
         r.texturing = false;
         r.equation = BlendEquation::subtract;
     },
     {}, 300, 300, {}, Outcome::fail,
     "texturing never switched on: the triangles show their plain colours, as if "
     "glEnable(GL_TEXTURE_2D) had no effect; the driver applied GL_FUNC_SUBTRACT", ".WWW"},
    {"a frame of the first size", Answers::offers_reverse_subtract, no_fault, {0, 0, 300, 300},
     400, 400, {}, Outcome::fail, "the frame is the 400x400 picture clipped to an older window "
     "size, 300x300: the driver presented a frame of the old size, not a blending fault", "WWWW"},
    {"a frame of the first size, small triangles outside it", Answers::offers_reverse_subtract,
     no_fault, {0, 0, 300, 300}, 640, 480, {}, Outcome::fail,
     "the frame is the 640x480 picture clipped to an older window size, 300x300", "WWNN"},
    {"blended triangle like nothing known", Answers::offers_reverse_subtract, no_fault, {}, 300,
     300, {Region::blended}, Outcome::fail,
     "the blended triangle matches none of the pictures the check knows (1014 of 1014 judged "
     "pixels wrong, the first at (", "..W."},
    {"background like nothing known", Answers::offers_reverse_subtract, no_fault, {}, 300, 300,
     {Region::background, Region::blended}, Outcome::fail,
     "the background triangle matches none of the pictures the check knows", ".WN."},
    {"window too small", Answers::offers_reverse_subtract, no_fault, {}, 20, 20, {},
     Outcome::error, "could not judge: fewer than 10 pixels of the blended triangle and the "
     "reference triangle can be judged in the 20x20 window", "..NN"},
};

RegionOutcome region_outcome(char code)
{
    return code == '.' ? RegionOutcome::right
           : code == 'W' ? RegionOutcome::wrong
                         : RegionOutcome::not_judged;
}

const VerdictCase &named_case(const std::string &name)
{
    for (const VerdictCase &test : verdict_cases)
        if (name == test.name)
            return test;
    throw std::invalid_argument("no verdict case " + name);
}

picture::Frame case_frame(const VerdictCase &test)
{
    const BlendEquation right = driver(test.answers).expected_equation();
    Rendering rendering = picture::program_rendering(right);
    test.fault(rendering);
    picture::Frame frame =
        picture::expected_frame(test.width, test.height, rendering, test.placement);
    for (Region region : test.scrambled)
        scramble(frame, region);
    return frame;
}

}  // namespace

TEST(Verdict, NamesTheFaultThePictureShows)
{
    for (const VerdictCase &test : verdict_cases) {
        SCOPED_TRACE(test.name);
        const Verdict verdict = judge_check(driver(test.answers), case_frame(test), "");
        EXPECT_STREQ(outcome_name(verdict.outcome), outcome_name(test.outcome));
        EXPECT_NE(verdict.reason.find(test.reason), std::string::npos)
            << "expected a reason with: " << test.reason << "\ngiven: " << verdict.reason;
        for (int i = 0; i < picture::region_count; ++i) {
            const Region region = static_cast<Region>(i);
            EXPECT_EQ(int(verdict[region].outcome), int(region_outcome(test.regions[i])))
                << picture::region_name(region) << ": " << verdict[region].reason;
        }
        EXPECT_EQ(verdict.causes.empty(), test.outcome != Outcome::fail);
        const bool said_alike = verdict.reason.find("look alike") != std::string::npos;
        EXPECT_EQ(said_alike, test.reason.find("look alike") != std::string::npos)
            << "the note on GL_SRC_ALPHA and GL_ONE_MINUS_SRC_ALPHA: " << verdict.reason;
    }
}

namespace {

// Judging's CPU on this machine is at most about 1 s at 300x300 and 3 s at
// 3840x2160 (judging_budget.h); the bounds leave room for a loaded machine
// and a sanitized build.
#if defined(__SANITIZE_ADDRESS__)
constexpr double cpu_room = 8.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double cpu_room = 8.0;
#else
constexpr double cpu_room = 3.0;
#endif
#else
constexpr double cpu_room = 3.0;
#endif

double cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// The program's picture with its stripes `factor` times as many across each
// triangle: a texture sampled at another scale, which no rendering gives.
picture::Frame stripes_scaled(int width, int height, double factor)
{
    picture::Frame frame = picture::expected_frame(
        width, height, picture::program_rendering(BlendEquation::reverse_subtract));
    const auto texel = [&](float s) {
        const int column = static_cast<int>(std::floor(s * 16 * factor));
        return column % 2 == 0 ? picture::Rgb{128, 0, 0} : picture::Rgb{0, 255, 0};
    };
    const auto grey = [](int value) { return static_cast<int>(std::lround(value * 128.0 / 255)); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const picture::PixelScene scene = picture::scene_at(x, y, width, height);
            if (!scene.judged || scene.region == Region::clear)
                continue;
            const picture::Rgb below = texel(scene.background_s), top = texel(scene.top_s);
            picture::Rgb &pixel = frame.pixels[static_cast<std::size_t>(y) * width + x];
            if (scene.region == Region::background)
                pixel = below;
            else if (scene.region == Region::reference)
                pixel = {std::uint8_t(grey(top.r)), std::uint8_t(grey(top.g)), 0};
            else
                pixel = {std::uint8_t(std::max(0, below.r - grey(top.r))),
                         std::uint8_t(std::max(0, below.g - grey(top.g))), 0};
        }
    return frame;
}

// Every pixel of the frame from a seeded generator.
picture::Frame noise(int width, int height, unsigned seed)
{
    picture::Frame frame = picture::expected_frame(
        width, height, picture::program_rendering(BlendEquation::reverse_subtract));
    std::mt19937 generator(seed);
    for (picture::Rgb &pixel : frame.pixels) {
        const std::uint32_t bits = generator();
        pixel = {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16)};
    }
    return frame;
}

picture::Frame drawn(int width, int height, const Change &fault, const Placement &placement = {})
{
    Rendering rendering = picture::program_rendering(BlendEquation::reverse_subtract);
    fault(rendering);
    return picture::expected_frame(width, height, rendering, placement);
}

// Faults that once kept the search going for minutes: beyond its reach, or
// outside every model it has, or noise.
struct HardCase {
    const char *name;
    std::function<picture::Frame(int width, int height)> frame;
    int width, height;
};

void PrintTo(const HardCase &test, std::ostream *out) { *out << test.name; }

const HardCase hard_cases[] = {
    {"FieldOfViewFiveDegreesWider_300x300",
     [](int w, int h) { return drawn(w, h, [](Rendering &r) { r.field_of_view = 150; }); }, 300,
     300},
    {"FieldOfViewFiveDegreesWider_3840x2160",
     [](int w, int h) { return drawn(w, h, [](Rendering &r) { r.field_of_view = 150; }); },
     3840, 2160},
    {"Displaced17Right_300x300", [](int w, int h) { return drawn(w, h, no_fault, {17, 0, 0, 0}); },
     300, 300},
    {"Displaced17Down_300x300", [](int w, int h) { return drawn(w, h, no_fault, {0, 17, 0, 0}); },
     300, 300},
    {"Displaced20Right_300x300", [](int w, int h) { return drawn(w, h, no_fault, {20, 0, 0, 0}); },
     300, 300},
    {"Displaced32Right_300x300", [](int w, int h) { return drawn(w, h, no_fault, {32, 0, 0, 0}); },
     300, 300},
    {"Displaced17Right_3840x2160",
     [](int w, int h) { return drawn(w, h, no_fault, {17, 0, 0, 0}); }, 3840, 2160},
    {"StripesTwiceAsWide_300x300", [](int w, int h) { return stripes_scaled(w, h, 0.5); }, 300,
     300},
    {"StripesHalfAsWide_300x300", [](int w, int h) { return stripes_scaled(w, h, 2); }, 300, 300},
    {"StripesTwiceAsWide_3840x2160", [](int w, int h) { return stripes_scaled(w, h, 0.5); },
     3840, 2160},
    {"ImageReadATexelLate_400x400",
     [](int w, int h) { return drawn(w, h, [](Rendering &r) { r.texel_offset = 1; }); }, 400,
     400},
    {"Noise_300x300", [](int w, int h) { return noise(w, h, 1); }, 300, 300},
    {"OtherNoise_300x300", [](int w, int h) { return noise(w, h, 2); }, 300, 300},
    {"Noise_3840x2160", [](int w, int h) { return noise(w, h, 1); }, 3840, 2160},
};

class HardPicture : public ::testing::TestWithParam<HardCase> {};

}  // namespace

// Whatever the picture, judging it ends within its budget: the search stops
// where the budget does (after at most two more passes over the frame, which
// confirm what it found and weigh it against the program's picture), and a
// FAIL names what it could.
TEST_P(HardPicture, IsJudgedWithinTheBudget)
{
    const HardCase &test = GetParam();
    const picture::Frame frame = test.frame(test.width, test.height);
    JudgingBudget budget;
    budget.allow(frame);
    const double start = cpu_seconds();
    const Verdict verdict = judge_check(driver(Answers::offers_reverse_subtract), frame, "", budget);
    const double cpu = cpu_seconds() - start;
    EXPECT_STREQ(outcome_name(verdict.outcome), "FAIL") << verdict.reason;
    const long long one_pass = 2LL * frame.width * frame.height;
    EXPECT_LE(budget.spent(), budget.allowed() + 2 * one_pass + 1'000'000)
        << "the search went on past its budget";
    const double stated = frame.width * frame.height > 1'000'000 ? 3.0 : 1.0;
    EXPECT_LT(cpu, stated * cpu_room) << "judged in " << cpu << " s of CPU: " << verdict.reason;
    EXPECT_EQ(verdict.search_cut_short,
              verdict.reason.find(search_cut_short_note) != std::string::npos)
        << verdict.reason;
}

INSTANTIATE_TEST_SUITE_P(Verdict, HardPicture, ::testing::ValuesIn(hard_cases),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

const HardCase hard_cases_300x300[] = {hard_cases[2], hard_cases[3], hard_cases[5],
                                       hard_cases[7], hard_cases[8], hard_cases[12]};

class HardPictureGivenTime : public ::testing::TestWithParam<HardCase> {};

}  // namespace

// Given all the time it wants, the search still ends by itself: it never
// moves back to a model it has met (its comparison of two models counts
// only the samples both judge, so three models may each explain more than
// the next, round in a circle), and its rounds are bounded besides.  These
// take at most 50 million of work; moving back, one takes 69 million.
TEST_P(HardPictureGivenTime, TheSearchEndsByItself)
{
    const HardCase &test = GetParam();
    const picture::Frame frame = test.frame(test.width, test.height);
    JudgingBudget plenty;
    for (int frames = 0; frames < 10'000; ++frames)
        plenty.allow(frame);
    const Verdict verdict = judge_check(driver(Answers::offers_reverse_subtract), frame, "", plenty);
    EXPECT_FALSE(verdict.search_cut_short);
    EXPECT_LT(plenty.spent(), 60'000'000) << verdict.reason;
}

INSTANTIATE_TEST_SUITE_P(Verdict, HardPictureGivenTime, ::testing::ValuesIn(hard_cases_300x300),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

class KnownFault : public ::testing::TestWithParam<const char *> {};

}  // namespace

// A fault the search knows is found at little cost: at most 2.5 million of
// work, about 100 ms of CPU at 300x300 here (judging the frame's pixels
// twice included), where a descent over every dimension in both orders
// took 200-260 ms.
TEST_P(KnownFault, IsFoundCheaply)
{
    const VerdictCase &test = named_case(GetParam());
    const picture::Frame frame = case_frame(test);
    JudgingBudget budget;
    budget.allow(frame);
    const double start = cpu_seconds();
    const Verdict verdict = judge_check(driver(test.answers), frame, "", budget);
    const double cpu = cpu_seconds() - start;
    EXPECT_NE(verdict.reason.find(test.reason), std::string::npos) << verdict.reason;
    EXPECT_LE(budget.spent(), 2'500'000);
    EXPECT_LT(cpu, 0.1 * cpu_room) << "judged in " << cpu << " s of CPU";
}

INSTANTIATE_TEST_SUITE_P(
    Verdict, KnownFault,
    ::testing::Values("equation ignored", "GL_MIN", "subtraction without the extension",
                      "destination factor left at GL_ZERO", "blending never on",
                      "blending left on", "texturing never on",
                      "linear filtering, clamped to the edge", "GL_DECAL",
                      "texels read as BGRA", "luminance kept", "image read two texels early",
                      "field of view a degree narrower", "field of view between the steps",
                      "wrong clear colour", "one pixel up, not square",
                      "four pixels left and three down", "a frame of the first size"),
    [](const auto &info) {
        std::string name = info.param;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

namespace {

// A stop that comes while judging goes on: after this many polls.
int polls_before_stop = 0;
bool stop_after_polls() { return --polls_before_stop < 0; }

}  // namespace

// A budget spent before the search is done gives the best explanation found
// so far, said to be cut short; a stop ends the search at once.
TEST(Verdict, ABudgetSpentOrAStopEndsTheSearch)
{
    const picture::Frame frame = drawn(300, 300, [](Rendering &r) { r.field_of_view = 150; });
    const picture::DriverInfo offers = driver(Answers::offers_reverse_subtract);

    JudgingBudget whole;
    whole.allow(frame);
    const Verdict found = judge_check(offers, frame, "", whole);
    EXPECT_FALSE(found.search_cut_short) << found.reason;
    EXPECT_NE(found.reason.find("field of view of 150 degrees"), std::string::npos)
        << found.reason;

    // A fault that no measurement names beside the search.
    const picture::Frame reordered = case_frame(named_case("texels read as BGRA"));
    JudgingBudget nearly_spent;
    nearly_spent.allow(reordered);
    nearly_spent.spend(nearly_spent.allowed() - 100'000);
    const Verdict cut = judge_check(offers, reordered, "", nearly_spent);
    EXPECT_STREQ(outcome_name(cut.outcome), "FAIL");
    EXPECT_TRUE(cut.search_cut_short);
    EXPECT_NE(cut.reason.find(search_cut_short_note), std::string::npos) << cut.reason;

    polls_before_stop = 50;
    JudgingBudget stopping(stop_after_polls);
    stopping.allow(frame);
    judge_check(offers, frame, "", stopping);
    EXPECT_LT(stopping.spent(), 1'000'000) << "the search did not hear its stop";
}

namespace {

// How a frame read from a colour buffer of fewer than 8 bits has its codes
// expanded to 8 bits: rounded to the nearest, as the check's reader does, or
// by repeating the code's high bits below it, as many readers do.
enum class Expansion { rounded, replicated };

std::uint8_t expanded(int code, int bits, Expansion expansion)
{
    if (expansion == Expansion::rounded)
        return picture::code_value(static_cast<unsigned long>(code), bits);
    return static_cast<std::uint8_t>(code << (8 - bits) | code >> (2 * bits - 8));
}

// Where between the codes below and above a value a driver's dithering
// switches to the upper one, at each pixel: the 4x4 ordered pattern, or
// always the lower or the upper code.  Below 0: two codes below the right
// one, which no dithering gives.
using Dither = double (*)(int x, int y);

double ordered_dither(int x, int y)
{
    static const int pattern[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return (pattern[y % 4][x % 4] + 0.5) / 16;
}
double always_below(int, int) { return 0; }
double always_above(int, int) { return 0.999; }
double two_codes_below(int, int) { return -1.5; }

// `frame` (of 8-bit channels, the exact picture) as a driver dithering into
// a 5/6/5 colour buffer presents it, read back with `expansion`.
picture::Frame dithered_565(const picture::Frame &frame, Dither dither, Expansion expansion)
{
    picture::Frame dithered = frame;
    dithered.bits = {5, 6, 5};
    const auto channel = [&](std::uint8_t value, int bits, int x, int y) {
        const int max = (1 << bits) - 1;
        const int code = static_cast<int>(std::floor(value * max / 255.0 + dither(x, y)));
        return expanded(std::clamp(code, 0, max), bits, expansion);
    };
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const picture::Rgb exact = frame.at(x, y);
            dithered.pixels[static_cast<std::size_t>(y) * frame.width + x] = {
                channel(exact.r, 5, x, y), channel(exact.g, 6, x, y), channel(exact.b, 5, x, y)};
        }
    return dithered;
}

}  // namespace

// A 5/6/5 colour buffer is judged in its own codes: a driver that dithers
// (GL_DITHER is on by default) takes either code next to the exact value, up
// to 7 off in 8-bit units, and still passes; the equations stay apart, since
// where reverse subtraction and addition differ they differ by 64 or more,
// many codes.  Two codes off is wrong.
TEST(Verdict, A565FrameIsJudgedInItsOwnCodes)
{
    const struct {
        const char *name;  // of a case in verdict_cases
        Dither dither;
        Expansion expansion;
        bool fails;  // when the case itself does not: the dithering is no driver's
    } cases[] = {
        {"reverse subtraction drawn", ordered_dither, Expansion::rounded},
        {"reverse subtraction drawn", ordered_dither, Expansion::replicated},
        {"reverse subtraction drawn", always_below, Expansion::rounded},
        {"reverse subtraction drawn", always_above, Expansion::replicated},
        {"reverse subtraction drawn", two_codes_below, Expansion::rounded, true},
        {"additive fallback drawn", ordered_dither, Expansion::rounded},
        {"additive fallback drawn", always_above, Expansion::rounded},
        {"equation ignored", ordered_dither, Expansion::rounded},
        {"equation ignored", always_below, Expansion::replicated},
        {"subtraction without the extension", ordered_dither, Expansion::rounded},
        {"subtraction without the extension", always_above, Expansion::replicated},
        {"operands swapped", ordered_dither, Expansion::rounded},
        {"GL_MIN", ordered_dither, Expansion::replicated},
        {"GL_MAX", ordered_dither, Expansion::rounded},
    };
    for (const auto &test : cases) {
        const VerdictCase &named = named_case(test.name);
        SCOPED_TRACE(std::string(test.name) + (test.fails ? ", two codes below" : ", dithered") +
                     (test.expansion == Expansion::rounded ? ", rounded" : ", replicated"));
        const picture::Frame frame = dithered_565(case_frame(named), test.dither, test.expansion);
        const Verdict verdict = judge_check(driver(named.answers), frame, "");
        if (test.fails) {
            EXPECT_STREQ(outcome_name(verdict.outcome), "FAIL") << verdict.reason;
            EXPECT_EQ(int(verdict[Region::background].outcome), int(RegionOutcome::wrong));
            continue;
        }
        EXPECT_STREQ(outcome_name(verdict.outcome), outcome_name(named.outcome));
        EXPECT_NE(verdict.reason.find(named.reason), std::string::npos)
            << "expected a reason with: " << named.reason << "\ngiven: " << verdict.reason;
        for (int i = 0; i < picture::region_count; ++i) {
            const Region region = static_cast<Region>(i);
            EXPECT_EQ(int(verdict[region].outcome), int(region_outcome(named.regions[i])))
                << picture::region_name(region) << ": " << verdict[region].reason;
        }
    }

    // Where the two equations' pictures differ at all, they differ by 64 or
    // more in a channel: far beyond one code of 5 bits (8 in 8-bit units).
    const picture::Frame subtracted = case_frame(named_case("reverse subtraction drawn"));
    const picture::Frame added = case_frame(named_case("additive fallback drawn"));
    long differing = 0;
    for (int y = 0; y < subtracted.height; ++y)
        for (int x = 0; x < subtracted.width; ++x) {
            const picture::Rgb a = subtracted.at(x, y), b = added.at(x, y);
            if (a == b)
                continue;
            ++differing;
            const int apart = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g),
                                        std::abs(a.b - b.b)});
            ASSERT_GE(apart, 64) << "at (" << x << "," << y << ")";
        }
    EXPECT_GT(differing, 0);
}

TEST(Verdict, EachRegionSaysWhyItIsWrongOrNotJudged)
{
    const VerdictCase &small_triangles_outside =
        named_case("a frame of the first size, small triangles outside it");
    const Verdict stale =
        judge_check(driver(small_triangles_outside.answers), case_frame(small_triangles_outside), "");
    EXPECT_EQ(stale[Region::blended].reason, too_little_in_frame);
    EXPECT_NE(stale[Region::background].reason.find("clipped to an older window size"),
              std::string::npos)
        << stale[Region::background].reason;

    const VerdictCase &unknown_background = named_case("background like nothing known");
    const Verdict unknown =
        judge_check(driver(unknown_background.answers), case_frame(unknown_background), "");
    EXPECT_EQ(unknown[Region::blended].reason,
              "cannot be judged on this picture: the background beneath it matches none of the "
              "pictures the check knows");
    // The plain statement names the first wrong probe and blames nobody.
    const picture::PixelMismatch &first = (*unknown.pixel_counts)[Region::background].first_wrong;
    const std::string probe = "the first at (" + std::to_string(first.x) + "," +
                              std::to_string(first.y) + "): expected " +
                              picture::describe_colour(first.expected) + ", observed " +
                              picture::describe_colour(first.observed) +
                              "): the check blames nothing";
    EXPECT_NE(unknown[Region::background].reason.find(probe), std::string::npos)
        << unknown[Region::background].reason;
}

TEST(Verdict, AWrongEndingOnEscapeFailsARightPicture)
{
    const std::string ending = "the program ended with exit status 0 after Escape, not with "
                               "exit status 1";
    const Verdict right = judge_check(driver(Answers::offers_reverse_subtract),
                                      case_frame(named_case("reverse subtraction drawn")), ending);
    EXPECT_STREQ(outcome_name(right.outcome), "FAIL");
    EXPECT_EQ(right.reason, ending);
    EXPECT_TRUE(right.causes.empty()) << "the picture is right";

    const Verdict both = judge_check(driver(Answers::offers_reverse_subtract),
                                     case_frame(named_case("operands swapped")), ending);
    EXPECT_EQ(both.reason, "the driver applied GL_FUNC_SUBTRACT: source minus framebuffer; " +
                               ending);
}

// The tool judges the picture while the program is still ending and adds how
// it ended afterwards: the verdict must be the one judged with the ending.
TEST(Verdict, AnEndingAddedAfterJudgingGivesTheSameVerdict)
{
    const std::string ending = "the program ended with exit status 0 after Escape, not with "
                               "exit status 1";
    for (const char *name : {"reverse subtraction drawn", "operands swapped"}) {
        for (const std::string &fault : {std::string(), ending}) {
            const picture::Frame frame = case_frame(named_case(name));
            const Verdict at_once =
                judge_check(driver(Answers::offers_reverse_subtract), frame, fault);
            Verdict after = judge_check(driver(Answers::offers_reverse_subtract), frame, "");
            add_ending_fault(after, fault);
            EXPECT_EQ(outcome_name(after.outcome), std::string(outcome_name(at_once.outcome)))
                << name << ", ending \"" << fault << "\"";
            EXPECT_EQ(after.reason, at_once.reason) << name << ", ending \"" << fault << "\"";
            EXPECT_EQ(after.ending_fault, fault) << name;
        }
    }
    // Nothing judged stays nothing judged, the ending kept for the report.
    const Verdict unjudged = could_not_judge("no settled picture");
    Verdict error = unjudged;
    add_ending_fault(error, ending);
    EXPECT_STREQ(outcome_name(error.outcome), "ERROR");
    EXPECT_EQ(error.reason, unjudged.reason);
    EXPECT_EQ(error.ending_fault, ending);
}

TEST(Report, TheTableCountsEachRegionAndShowsItsFirstWrongPixel)
{
    const Verdict verdict = judge_check(driver(Answers::offers_reverse_subtract),
                                        case_frame(named_case("operands swapped")), "");
    const picture::PixelCounts &counts = *verdict.pixel_counts;
    const std::string table = region_table(counts);
    for (int i = 0; i < picture::region_count; ++i) {
        char row[96];
        std::snprintf(row, sizeof row, "  %-12s %8ld %8ld\n",
                      picture::region_name(static_cast<Region>(i)), counts.regions[i].judged,
                      counts.regions[i].wrong);
        EXPECT_NE(table.find(row), std::string::npos) << row << "in\n" << table;
    }
    EXPECT_NE(table.find(picture::describe_probe(counts[Region::blended].first_wrong, "      ")),
              std::string::npos)
        << table;
    EXPECT_EQ(table.find("Probe color"), table.rfind("Probe color")) << "one wrong region";
}

TEST(Report, JunitSkipsWhatCannotBeJudgedAndNamesTheCause)
{
    const std::string path = ::testing::TempDir() + "verdict-test-" + std::to_string(getpid()) +
                             ".xml";
    const struct {
        const VerdictCase &test;
        std::map<std::string, std::string> outcomes;
        std::string cause;
    } cases[] = {
        {named_case("reverse subtraction drawn"), {{"clear", ""}, {"background", ""}, {"blended", ""},
                            {"reference", ""}, {"exit on Escape", ""}}, ""},
        {named_case("additive fallback drawn"), {{"clear", ""}, {"background", ""}, {"blended", "skipped"},
                            {"reference", ""}, {"exit on Escape", ""}}, ""},
        {named_case("a frame of the first size, small triangles outside it"), {{"clear", "failure"}, {"background", "failure"},
                             {"blended", "skipped"}, {"reference", "skipped"},
                             {"exit on Escape", ""}},
         "the frame is the 640x480 picture clipped to an older window size, 300x300: the driver "
         "presented a frame of the old size, not a blending fault"},
        {named_case("window too small"), {{"clear", ""}, {"background", ""}, {"blended", "skipped"},
                             {"reference", "skipped"}, {"exit on Escape", ""}, {"run", "error"}},
         ""},
    };
    for (const auto &expected : cases) {
        SCOPED_TRACE(expected.test.name);
        const Verdict verdict = judge_check(driver(expected.test.answers), case_frame(expected.test), "");
        ASSERT_TRUE(write_junit(path, record_of(verdict)));
        const auto report = test_support::read_junit(path);
        ASSERT_TRUE(report) << "not well-formed XML";
        EXPECT_EQ(report->outcomes(), expected.outcomes);
        EXPECT_EQ(report->property("cause"), expected.cause);
        EXPECT_EQ(report->property("verdict"), outcome_name(verdict.outcome));
        for (int i = 0; i < picture::region_count; ++i) {
            const Region region = static_cast<Region>(i);
            if (verdict[region].outcome == RegionOutcome::not_judged) {
                EXPECT_EQ(report->cases.at(picture::region_name(region)).message,
                          verdict[region].reason);
            }
        }
    }
    unlink(path.c_str());
}

// The first frame, drawn once the window's size settled, beside the redrawn
// one the verdict is on.  One of the older size is excused, and leaves the
// verdict alone, only where the window was seen at that size before it; any
// other first frame wrong where the redrawn one is right is a fault of its
// own and FAILs, named; a driver fault that shows in both is no stale frame.
TEST(Verdict, FirstFrameBesideTheRedrawnOne)
{
    const Rendering program = picture::program_rendering(BlendEquation::reverse_subtract);
    Rendering additive = program;
    additive.equation = BlendEquation::add;
    const picture::Frame right = picture::expected_frame(900, 700, program);
    const picture::Frame wrong = picture::expected_frame(900, 700, additive);
    const picture::Frame older_size = picture::expected_frame(900, 700, program, {0, 0, 300, 300});
    const std::string drawn = "what was drawn into the 900x700 window covered only 320x320 of it";
    const FirstFrameEvidence resized{drawn, "the window was seen at 300x300 before it took its "
                                            "900x700 size", 300, 300};
    const FirstFrameEvidence resized_from_elsewhere{
        drawn, "the window was seen at 400x400 before it took its 900x700 size", 400, 400};
    const FirstFrameEvidence never_resized{drawn, "", 0, 0};
    const struct {
        const char *name;
        picture::Frame first, redrawn;
        FirstFrameEvidence evidence;
        Outcome outcome;
        bool stale;
        std::vector<std::string> note;  // parts of the first frame's note; none: no note
    } cases[] = {
        {"both right", right, right, resized, Outcome::pass, false, {}},
        {"first of the older size, the resize seen", older_size, right, resized, Outcome::pass,
         true,
         {"wrong where the redrawn frame is right", "in the 900x700 frame",
          "clipped to an older window size, 300x300", "seen at 300x300 before",
          "covered only 320x320", stale_first_frame_cause}},
        {"first of the older size, no resize seen", older_size, right, never_resized,
         Outcome::fail, false,
         {"the first frame is wrong where the redrawn one is right",
          "clipped to an older window size, 300x300", "excused only where the window was seen"}},
        {"first of the older size, another size seen", older_size, right,
         resized_from_elsewhere, Outcome::fail, false, {"excused only where the window was seen"}},
        {"equation one frame late", wrong, right, resized, Outcome::fail, false,
         {"the first frame was drawn with GL_FUNC_ADD, the redrawn one right: the blend "
          "equation took effect one frame late"}},
        {"equation ignored in both", wrong, wrong, resized, Outcome::fail, false,
         {"wrong as well"}},
        {"right first, wrong redrawn", right, wrong, resized, Outcome::fail, false,
         {"right, where the redrawn frame is wrong"}},
    };
    const picture::DriverInfo offers = driver(Answers::offers_reverse_subtract);
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        Verdict verdict = judge_check(offers, test.redrawn, "");
        judge_first_frame(verdict, offers, test.first, test.evidence);
        EXPECT_STREQ(outcome_name(verdict.outcome), outcome_name(test.outcome)) << verdict.reason;
        EXPECT_EQ(verdict.stale_first_frame, test.stale);
        ASSERT_TRUE(verdict.first_frame_counts);
        EXPECT_EQ(verdict.first_frame_counts->wrong() > 0, test.first.pixels != right.pixels);
        EXPECT_EQ(verdict.first_frame_note.empty(), test.note.empty())
            << "note: " << verdict.first_frame_note;
        for (const std::string &part : test.note)
            EXPECT_NE(verdict.first_frame_note.find(part), std::string::npos)
                << "expected a note with: " << part << "\ngiven: " << verdict.first_frame_note;
        // A first frame that fails the run says so in the verdict line, with
        // what the redrawn frame alone would have given.
        if (test.outcome == Outcome::fail && test.redrawn.pixels == right.pixels) {
            EXPECT_EQ(verdict.reason.find(verdict.first_frame_fault), 0u) << verdict.reason;
            EXPECT_NE(verdict.reason.find("the redrawn frame alone: PASS"), std::string::npos)
                << verdict.reason;
        }
    }
}

namespace {

// Every `nth` judged pixel of the region, in scan order, turned to a colour
// no rendering gives; how many.
long scramble_some(picture::Frame &frame, Region region, int nth)
{
    long turned = 0, seen = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const picture::PixelScene scene = picture::scene_at(x, y, frame.width, frame.height);
            if (!scene.judged || scene.region != region || seen++ % nth != 0)
                continue;
            frame.pixels[static_cast<std::size_t>(y) * frame.width + x] = {
                static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 13), 200};
            ++turned;
        }
    return turned;
}

std::size_t count_of(const std::string &text, const std::string &part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

const char *const equation_ignored_cause =
    "the driver applied GL_FUNC_ADD: source plus framebuffer: "
    "glBlendEquationEXT(GL_FUNC_REVERSE_SUBTRACT_EXT) had no effect";
const char *const texel_late_cause = "glTexImage2D read its image 1 texel after its start";

}  // namespace

// A model that explains only part of a region is named as its nearest only
// where it breaks no pixel the check found right, with the share of the
// region's wrong pixels it explains; each cause is said once, a region left
// wrong pointing to the causes named; and models that give the very same
// picture are named beside it.
TEST(Verdict, EachCauseOnceAndTheNearestOnlyWhereItBreaksNothingRight)
{
    const picture::DriverInfo offers = driver(Answers::offers_reverse_subtract);
    const Rendering program = picture::program_rendering(BlendEquation::reverse_subtract);
    Rendering additive = program;
    additive.equation = BlendEquation::add;

    // The sum where reverse subtraction was due, but for a tenth of the
    // triangle's pixels, which are like nothing known.
    picture::Frame partly = picture::expected_frame(300, 300, additive);
    const long scrambled = scramble_some(partly, Region::blended, 10);
    const Verdict nearest = judge_check(offers, partly, "");
    const long wrong = (*nearest.pixel_counts)[Region::blended].wrong;
    const std::string share =
        "which explains " + std::to_string((wrong - scrambled) * 100 / wrong) + "% of the wrong";
    EXPECT_NE(nearest.reason.find(std::string("nearest: ") + equation_ignored_cause + ", " + share),
              std::string::npos)
        << nearest.reason;

    // The sum only right of a column: it explains every wrong pixel, and
    // breaks every right one left of it.
    int left = 300, right = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            if (picture::scene_at(x, y, 300, 300).region == Region::blended) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    picture::Frame right_of_column = picture::expected_frame(300, 300, program);
    const picture::Frame summed = picture::expected_frame(300, 300, additive);
    for (int y = 0; y < 300; ++y)
        for (int x = (left + right) / 2; x < 300; ++x)
            right_of_column.pixels[y * 300 + x] = summed.at(x, y);
    const Verdict part = judge_check(offers, right_of_column, "");
    EXPECT_STREQ(outcome_name(part.outcome), "FAIL");
    EXPECT_EQ(part.reason.find("nearest:"), std::string::npos) << part.reason;
    EXPECT_EQ(part.reason.find(equation_ignored_cause), std::string::npos) << part.reason;

    // The image read a texel late, and a tenth of the reference triangle
    // like nothing known: the cause once, the reference triangle pointing
    // to it.
    Rendering late = program;
    late.texel_offset = 1;
    picture::Frame late_frame = picture::expected_frame(300, 300, late);
    scramble_some(late_frame, Region::reference, 10);
    const Verdict once = judge_check(offers, late_frame, "");
    EXPECT_EQ(count_of(once.reason, texel_late_cause), 1u) << once.reason;
    EXPECT_NE(once[Region::reference].reason.find("nearest: the causes named, which explains"),
              std::string::npos)
        << once[Region::reference].reason;

    // Displaced beyond the search's reach: the nearest displacement the
    // search has (16 pixels) explains the clear region's wrong pixels, but
    // the background contradicts it, and it is not said; the map measured
    // on the triangles' outlines is, and the search's budget no longer
    // matters.
    const Verdict contradicted = judge_check(offers, drawn(300, 300, no_fault, {17, 0, 0, 0}), "");
    EXPECT_EQ(contradicted.reason, "the whole picture is displaced 17 pixels right: the driver's "
                                   "viewport transform or rasterisation misplaces the geometry");

    const Verdict alike =
        judge_check(offers, case_frame(named_case("destination factor left at GL_ZERO")), "");
    EXPECT_NE(alike.reason.find("the picture cannot tell this from the factors (GL_ZERO, "
                                "GL_ZERO), (GL_SRC_ALPHA, GL_ZERO), which give the same picture"),
              std::string::npos)
        << alike.reason;
    const Verdict one_model = judge_check(offers, case_frame(named_case("GL_MIN")), "");
    EXPECT_EQ(one_model.reason.find("cannot tell"), std::string::npos) << one_model.reason;
}

// The verdict line stays one line of at most 300 bytes, whatever the
// causes: a longer reason is cut after the last whole cause that fits, and
// the console shows it in full above the line.
TEST(Report, TheVerdictLineIsBoundedAndTheReasonsAreShownInFull)
{
    const Verdict long_reason = judge_check(driver(Answers::offers_reverse_subtract),
                                            case_frame(named_case("displaced out of the window")),
                                            "");
    ASSERT_GT(long_reason.reason.size(), longest_verdict_line);
    const std::string line = verdict_line(long_reason, {"the diff could not be written to d.png"});
    EXPECT_LE(line.size(), longest_verdict_line) << line;
    EXPECT_EQ(line.rfind("FAIL, but the diff could not be written to d.png: the clear region "
                         "matches none of the pictures the check knows",
                         0),
              0u)
        << line;
    const std::string cut_mark = " ... (in full above)";
    EXPECT_EQ(line.substr(line.size() - cut_mark.size()), cut_mark) << line;
    RunRecord record;
    record.verdict = long_reason;
    const std::string console = console_text(record);
    EXPECT_NE(console.find("The verdict in full: " + long_reason.reason + "\n"), std::string::npos)
        << console;

    const Verdict short_reason = judge_check(driver(Answers::offers_reverse_subtract),
                                             case_frame(named_case("GL_MIN")), "");
    EXPECT_EQ(verdict_line(short_reason, {}), "FAIL: " + short_reason.reason);
    record.verdict = short_reason;
    EXPECT_EQ(console_text(record).find("The verdict in full"), std::string::npos);
}

// A first frame right and a redrawn one wrong tell a story of their own: the
// state was set, and lost after the first frame.  The line says so first,
// and no longer says the call had no effect: it had, once.
TEST(Verdict, AFirstFrameRightAndTheRedrawnOneWrongIsAStateLost)
{
    const Rendering program = picture::program_rendering(BlendEquation::reverse_subtract);
    Rendering additive = program;
    additive.equation = BlendEquation::add;
    const picture::DriverInfo offers = driver(Answers::offers_reverse_subtract);
    const picture::Frame right = picture::expected_frame(300, 300, program);
    const picture::Frame wrong = picture::expected_frame(300, 300, additive);
    const std::string no_effect = "glBlendEquationEXT(GL_FUNC_REVERSE_SUBTRACT_EXT) had no effect";

    Verdict lost = judge_check(offers, wrong, "");
    EXPECT_NE(lost.reason.find(no_effect), std::string::npos) << lost.reason;
    judge_first_frame(lost, offers, right, {});
    EXPECT_STREQ(outcome_name(lost.outcome), "FAIL");
    EXPECT_EQ(lost.reason.find(state_lost_after_first_frame), 0u) << lost.reason;
    EXPECT_NE(lost.reason.find("the driver applied GL_FUNC_ADD: source plus framebuffer"),
              std::string::npos)
        << lost.reason;
    EXPECT_EQ(lost.reason.find(no_effect), std::string::npos) << lost.reason;
    EXPECT_EQ(lost[Region::blended].reason.find(no_effect), std::string::npos)
        << lost[Region::blended].reason;

    Verdict both_wrong = judge_check(offers, wrong, "");
    judge_first_frame(both_wrong, offers, wrong, {});
    EXPECT_EQ(both_wrong.reason.find(state_lost_after_first_frame), std::string::npos);
    EXPECT_NE(both_wrong.reason.find(no_effect), std::string::npos) << both_wrong.reason;
}

// Frames that alternate are said to: the equation holds on every other
// frame, which is neither a state lost after the first frame nor one that
// took effect a frame late.  Two frames alone tell no such story.
TEST(Verdict, FramesThatAlternateAreSaidToAlternate)
{
    const Rendering program = picture::program_rendering(BlendEquation::reverse_subtract);
    Rendering additive = program;
    additive.equation = BlendEquation::add;
    const picture::DriverInfo offers = driver(Answers::offers_reverse_subtract);
    const picture::Frame right = picture::expected_frame(300, 300, program);
    const picture::Frame wrong = picture::expected_frame(300, 300, additive);
    const std::string alternate = "the frames presented alternate: frames 1 and 3 of 3 were drawn "
                                  "with GL_FUNC_ADD, the others right: the blend equation holds "
                                  "on every other frame";

    JudgingBudget budget;
    budget.allow(right);
    Verdict redrawn_wrong = judge_check(offers, wrong, "", budget);
    judge_first_frame(redrawn_wrong, offers, right, {}, budget);
    tell_alternating_frames(redrawn_wrong, {&wrong, &right, &wrong}, budget);
    EXPECT_EQ(redrawn_wrong.reason.find(alternate), 0u) << redrawn_wrong.reason;
    EXPECT_EQ(redrawn_wrong.reason.find(state_lost_after_first_frame), std::string::npos)
        << redrawn_wrong.reason;
    EXPECT_EQ(redrawn_wrong.reason.find("had no effect"), std::string::npos)
        << redrawn_wrong.reason;

    Verdict redrawn_right = judge_check(offers, right, "", budget);
    judge_first_frame(redrawn_right, offers, wrong, {}, budget);
    tell_alternating_frames(redrawn_right, {&right, &wrong, &right}, budget);
    EXPECT_EQ(redrawn_right.reason.find("the frames presented alternate: frame 2 of 3 was drawn "
                                        "with GL_FUNC_ADD"),
              0u)
        << redrawn_right.reason;
    EXPECT_EQ(redrawn_right.reason.find("one frame late"), std::string::npos)
        << redrawn_right.reason;

    Verdict late = judge_check(offers, right, "", budget);
    judge_first_frame(late, offers, wrong, {}, budget);
    tell_alternating_frames(late, {&wrong, &right}, budget);
    tell_alternating_frames(late, {&wrong, &right, &right}, budget);
    EXPECT_NE(late.reason.find("took effect one frame late"), std::string::npos) << late.reason;
}

// With the pictures written beside it, each failing case of the JUnit report
// names them in its system-out, the diff first, paths as given, and nothing
// else changes.
TEST(Report, JunitAttachesThePicturesToEachFailingCase)
{
    const std::string path = ::testing::TempDir() + "verdict-test-attachments-" +
                             std::to_string(getpid()) + ".xml";
    const std::vector<WrittenFile> pictures = {{OutputKind::frame, "out/frame.png", ""},
                                               {OutputKind::diff, "a&b <diff>.png", ""},
                                               {OutputKind::html, "not/a/picture.html", ""},
                                               {OutputKind::diff, "unwritten.png", "No space"}};
    const std::string attached =
        "[[ATTACHMENT|a&b <diff>.png]]\n[[ATTACHMENT|out/frame.png]]\n";
    Verdict ended_wrong = judge_check(driver(Answers::offers_reverse_subtract),
                                      case_frame(named_case("reverse subtraction drawn")), "");
    add_ending_fault(ended_wrong, "the program ended with exit status 0 after Escape");
    const struct {
        const char *name;
        Verdict verdict;
        std::vector<std::string> failing;  // the cases that carry the attachments
    } cases[] = {
        {"equation ignored",
         judge_check(driver(Answers::offers_reverse_subtract),
                     case_frame(named_case("equation ignored")), ""),
         {"blended"}},
        {"displaced", judge_check(driver(Answers::offers_reverse_subtract),
                                  case_frame(named_case("one pixel right")), ""),
         {"clear", "background", "blended", "reference"}},
        {"right picture, wrong ending", ended_wrong, {"exit on Escape"}},
        {"black window", nothing_presented(10), {"run"}},
        {"right picture", judge_check(driver(Answers::offers_reverse_subtract),
                                      case_frame(named_case("reverse subtraction drawn")), ""),
         {}},
        {"nothing judged", could_not_judge("no window"), {}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        RunRecord record = record_of(test.verdict);
        ASSERT_TRUE(write_junit(path, record));
        const auto plain = test_support::read_junit(path);
        record.files = pictures;
        ASSERT_TRUE(write_junit(path, record));
        const auto report = test_support::read_junit(path);
        ASSERT_TRUE(plain && report) << "not well-formed XML";
        EXPECT_EQ(report->outcomes(), plain->outcomes());
        EXPECT_EQ(report->properties, plain->properties);
        for (const auto &[name, result] : report->cases) {
            const bool failing = std::find(test.failing.begin(), test.failing.end(), name) !=
                                 test.failing.end();
            EXPECT_EQ(result.system_out, failing ? attached : "") << name;
            EXPECT_EQ(plain->cases.at(name).system_out, "") << name;
        }
    }
    unlink(path.c_str());
}

namespace {

// The bytes of a base64 text (no line breaks).
std::string from_base64(const std::string &text)
{
    const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned group = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        group = (group << 6) | static_cast<unsigned>(digits.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

// The PNG bytes of the page's image `id`, or "none".
std::string image_bytes(const std::string &page, const std::string &id)
{
    const std::string start = "<img id=\"" + id + "\" src=\"data:image/png;base64,";
    const std::size_t at = page.find(start);
    if (at == std::string::npos)
        return "none";
    const std::size_t data = at + start.size();
    return from_base64(page.substr(data, page.find('"', data) - data));
}

// The width and height attributes of the page's image `id`: "WxH".
std::string image_size(const std::string &page, const std::string &id)
{
    const std::size_t at = page.find("<img id=\"" + id + "\"");
    if (at == std::string::npos)
        return "none";
    const std::size_t width = page.find(" width=\"", at) + 8;
    const std::size_t height = page.find(" height=\"", at) + 9;
    return page.substr(width, page.find('"', width) - width) + "x" +
           page.substr(height, page.find('"', height) - height);
}

std::string lower_case(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Each picture of the run is on the page at its size and twice it, its
// bytes those given (the PNG written for --png or --diff); where there is
// none the page says so.  The verdict line comes first, in its status.
TEST(HtmlPage, ShowsThePicturesTheRunGives)
{
    const picture::Frame wrong_frame = case_frame(named_case("equation ignored"));
    const picture::Frame right_frame = case_frame(named_case("reverse subtraction drawn"));
    const Verdict fail = judge_check(driver(Answers::offers_reverse_subtract), wrong_frame, "");
    const Verdict pass = judge_check(driver(Answers::offers_reverse_subtract), right_frame, "");
    const picture::EncodedPng wrong = picture::encode_png(wrong_frame);
    const picture::EncodedPng right = picture::encode_png(right_frame);
    const picture::EncodedPng diff =
        picture::encode_png(picture::mismatch_image(wrong_frame, picture::program_rendering(fail.equation)));
    const picture::EncodedPng first = picture::encode_png(picture::expected_frame(
        300, 300, picture::program_rendering(BlendEquation::reverse_subtract), {0, 0, 200, 200}));
    ASSERT_TRUE(wrong && right && diff && first);
    const struct {
        const char *name;
        Verdict verdict;
        PagePictures pictures;
        std::map<std::string, const picture::EncodedPng *> images;  // by id; null: none
        std::string said;  // a text the page shows
    } cases[] = {
        {"FAIL", fail, {.frame = wrong, .expected = right, .diff = diff},
         {{"frame", &wrong}, {"expected", &right}, {"diff", &diff}, {"first-frame", nullptr}},
         "the driver applied GL_FUNC_ADD"},
        {"PASS", pass, {.frame = right, .expected = right},
         {{"frame", &right}, {"expected", &right}, {"diff", nullptr}},
         "diff: wrong pixels in magenta: no pixel is wrong"},
        {"first frame of an older size", pass,
         {.frame = right, .expected = right, .first_frame = first},
         {{"frame", &right}, {"first-frame", &first}, {"redrawn", &right}}, "first frame"},
        {"ERROR", could_not_judge("the program showed no window within 10 s"), {},
         {{"frame", nullptr}, {"expected", nullptr}}, "No frame was captured."},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const std::string page = html_page(record_of(test.verdict), test.pictures);
        const std::string verdict = "<p id=\"verdict\" class=\"verdict " +
                                    lower_case(outcome_name(test.verdict.outcome)) + "\">" +
                                    xml_text(verdict_line(test.verdict, {})) + "</p>";
        EXPECT_LT(page.find(verdict), page.find("<h2>")) << page.substr(0, 3000);
        EXPECT_NE(page.find(test.said), std::string::npos) << test.said;
        for (const auto &[id, png] : test.images) {
            SCOPED_TRACE(id);
            for (int scale : {1, 2}) {
                const std::string view = id + "-" + std::to_string(scale) + "x";
                EXPECT_EQ(image_bytes(page, view), png ? png->bytes : "none");
                EXPECT_EQ(image_size(page, view),
                          png ? std::to_string(png->width * scale) + "x" +
                                    std::to_string(png->height * scale)
                              : "none");
            }
        }
    }
}

// A driver's strings, the program's report and the paths are shown as text:
// markup in them stays visible, bytes no page can carry become U+FFFD, and
// the page loads nothing but its own pictures.
TEST(HtmlPage, ShowsEveryTextAsTextWhateverItHolds)
{
    picture::DriverInfo hostile = driver(Answers::offers_reverse_subtract);
    hostile.vendor = "<script>document.title='owned'</script>";
    hostile.renderer = "\"><img src=x onerror=alert(1)>";
    hostile.version = "4.5 \x01\xff\xfe";
    hostile.extensions = "GL_EXT_blend_subtract </details><script src=http://x/></script>";
    const picture::Frame frame = case_frame(named_case("equation ignored"));
    const Verdict verdict = judge_check(hostile, frame, "");
    PagePictures pictures;
    pictures.frame = picture::encode_png(frame);
    RunRecord record = record_of(verdict);
    record.files = {{OutputKind::diff, "the <b>diff</b>.png", "<b>full</b>"}};
    record.driver = hostile;
    record.program_report = "  </pre><script>alert(2)</script>\n";
    record.program = "/tmp/<iframe src=//x>";
    record.host = "host\"><style>body{display:none}</style>";
    const std::string page = html_page(record, pictures);
    const std::string lowered = lower_case(page);
    for (const char *markup : {"<script", "<img src=x", "<iframe", "<b>", "</details><script"})
        EXPECT_EQ(lowered.find(markup), std::string::npos) << markup;
    EXPECT_EQ(lowered.find("<style>body"), std::string::npos);
    for (const std::string &shown :
         {xml_text(hostile.vendor), xml_text(hostile.renderer),
          xml_text(*record.program_report), xml_text(record.program), std::string("4.5 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"),
          std::string("&lt;script&gt;")})
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                        "'none'; img-src data:;"),
              std::string::npos);
    // Every source is the page's own data (quotes in the texts are escaped).
    for (std::size_t at = lowered.find("src=\""); at != std::string::npos;
         at = lowered.find("src=\"", at + 1))
        EXPECT_EQ(lowered.compare(at, 27, "src=\"data:image/png;base64,"), 0)
            << page.substr(at, 40);
    EXPECT_EQ(lowered.find("href="), std::string::npos);
}

namespace {

// A blend unit computing each channel of the blended triangle from its
// 8-bit source and framebuffer values in its own wrong way.
using ChannelBlend = std::function<int(int channel, int source, int destination)>;

int clamped_byte(int value) { return std::clamp(value, 0, 255); }

double linear_byte(int value)
{
    const double v = value / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

int srgb_byte(double linear)
{
    linear = std::clamp(linear, 0.0, 1.0);
    return static_cast<int>(std::lround(
        (linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055) * 255));
}

int in_bits(int source, int destination, int bits)
{
    const int max = (1 << bits) - 1;
    const auto code = [&](int value) { return static_cast<int>(std::lround(value * max / 255.0)); };
    return static_cast<int>(std::lround(std::max(code(destination) - code(source), 0) * 255.0 / max));
}

// The program's frame with the blended triangle's pixels as `blend` makes
// them from the source (the triangle drawn unblended) and the framebuffer
// beneath it (the triangle adding nothing: a source factor of zero), each
// taken from a whole picture of the oracle's.
picture::Frame blended_by(const ChannelBlend &blend, int right_every = 0, int width = 300,
                          int height = 300)
{
    picture::Frame frame = picture::expected_frame(width, height, Rendering{});
    Rendering unblended, beneath;
    unblended.blended_triangle_blends = false;
    beneath.equation = BlendEquation::add;
    beneath.source_factor = picture::BlendFactor::zero;
    const picture::Frame sources = picture::expected_frame(width, height, unblended);
    const picture::Frame destinations = picture::expected_frame(width, height, beneath);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (picture::scene_at(x, y, width, height).region != Region::blended ||
                (right_every > 0 && (x + y) % right_every == 0))
                continue;
            const picture::Rgb s = sources.at(x, y), d = destinations.at(x, y);
            frame.pixels[static_cast<std::size_t>(y) * width + x] = {
                static_cast<std::uint8_t>(blend(0, s.r, d.r)),
                static_cast<std::uint8_t>(blend(1, s.g, d.g)),
                static_cast<std::uint8_t>(blend(2, s.b, d.b))};
        }
    return frame;
}

struct BlendUnitCase {
    const char *name;
    ChannelBlend blend;
    Outcome outcome;
    std::string cause;  // a part of the blended triangle's cause; "" for none
    std::string table;  // a part of the blend unit's table; "" for no table
    int right_every = 0;  // every n-th diagonal of pixels left right
};

void PrintTo(const BlendUnitCase &test, std::ostream *out) { *out << test.name; }

const BlendUnitCase blend_unit_cases[] = {
    {"wrapping", [](int, int s, int d) { return (d - s) & 255; }, Outcome::fail,
     "the blend unit computed red, green and blue: framebuffer minus source, wrapping round "
     "below 0 where it should clamp",
     "  red          64            0         0          192 "},
    {"equation_on_red_alone",
     [](int channel, int s, int d) { return channel == 0 ? clamped_byte(d - s) : clamped_byte(s + d); },
     Outcome::fail,
     "the blend unit computed green and blue: source plus framebuffer, or the larger of source "
     "and framebuffer (this picture cannot tell them apart); red: framebuffer minus source, as due",
     "  green       128          255       127          255 "},
    {"four_codes_off", [](int, int s, int d) { return clamped_byte(clamped_byte(d - s) + 4); },
     Outcome::fail,
     "the blend unit computed red, green and blue: framebuffer minus source, off by +4 of 255",
     "  blue          0            0         0            4 "},
    {"two_codes_off_within_tolerance",
     [](int, int s, int d) { return clamped_byte(clamped_byte(d - s) + 2); }, Outcome::pass, "",
     ""},
    {"four_bit_blend_unit", [](int, int s, int d) { return in_bits(s, d, 4); }, Outcome::fail,
     "framebuffer minus source in a blend unit of 4 bits", "  green       128          255       127          119 "},
    // Within the tolerance 6 and 7 bits give these answers too, only 5 bits
    // exactly.
    {"five_bit_blend_unit", [](int, int s, int d) { return in_bits(s, d, 5); }, Outcome::fail,
     "the blend unit computed red, green and blue: framebuffer minus source in a blend unit of 5 "
     "bits", "  green       128          255       127          123 "},
    {"six_bit_blend_unit_within_tolerance", [](int, int s, int d) { return in_bits(s, d, 6); },
     Outcome::pass, "", ""},
    {"blending_in_linear_space",
     [](int, int s, int d) { return srgb_byte(linear_byte(d) - linear_byte(s)); }, Outcome::fail,
     "framebuffer minus source in linear space: the colours taken from sRGB and back",
     "  red          64          128        64          113 "},
    {"absolute_difference", [](int, int s, int d) { return std::abs(d - s); }, Outcome::fail,
     "the blend unit computed red, green and blue: the absolute difference of source and "
     "framebuffer", "  red          64            0         0           64 "},
    {"drawn_twice", [](int, int s, int d) { return clamped_byte(d - 2 * s); }, Outcome::fail,
     "framebuffer minus twice the source (the blended triangle drawn twice",
     "  green       128          255       127            0 "},
    // Wrong in only two pixels of three, no function gives the answers.
    {"wrapping_in_two_pixels_of_three", [](int, int s, int d) { return (d - s) & 255; },
     Outcome::fail, "the check blames nothing",
     "red: none of the functions the check knows; green: none of the functions the check knows",
     3},
    // A fault the model fit names keeps its cause; the table says the same.
    {"additive", [](int, int s, int d) { return clamped_byte(s + d); }, Outcome::fail,
     "the driver applied GL_FUNC_ADD", "red, green and blue: source plus framebuffer"},
    {"nothing_known", [](int channel, int s, int d) { return channel == 1 ? (s * 3 + d) % 97 : d - s < 0 ? 0 : d - s; },
     Outcome::fail, "the check blames nothing", "green: none of the functions the check knows"},
};

class BlendUnitVerdict : public ::testing::TestWithParam<BlendUnitCase> {};

}  // namespace

TEST_P(BlendUnitVerdict, NamesWhatTheBlendUnitComputed)
{
    const BlendUnitCase &test = GetParam();
    const Verdict verdict =
        judge_check(driver(Answers::offers_reverse_subtract),
                                        blended_by(test.blend, test.right_every), "");
    EXPECT_STREQ(outcome_name(verdict.outcome), outcome_name(test.outcome)) << verdict.reason;
    EXPECT_NE(verdict[Region::blended].reason.find(test.cause), std::string::npos)
        << "expected a cause with: " << test.cause << "\ngiven: " << verdict[Region::blended].reason;
    const std::string table = measurement_text(verdict.measurements);
    EXPECT_EQ(table.empty(), test.table.empty()) << table;
    EXPECT_NE(table.find(test.table), std::string::npos)
        << "expected a table with: " << test.table << "\ngiven:\n" << table;
    for (Region region : {Region::clear, Region::background, Region::reference})
        EXPECT_EQ(int(verdict[region].outcome), int(RegionOutcome::right))
            << picture::region_name(region) << ": " << verdict[region].reason;
}

INSTANTIATE_TEST_SUITE_P(Faults, BlendUnitVerdict, ::testing::ValuesIn(blend_unit_cases),
                         [](const ::testing::TestParamInfo<BlendUnitCase> &info) {
                             return std::string(info.param.name);
                         });

namespace {

// The program's right frame presented turned or displaced by a faulty
// presentation.
using FrameChange = std::function<picture::Frame(const picture::Frame &)>;

picture::Frame turned(const picture::Frame &frame, bool rows, bool columns)
{
    picture::Frame out = frame;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            out.pixels[static_cast<std::size_t>(y) * frame.width + x] =
                frame.at(columns ? frame.width - 1 - x : x, rows ? frame.height - 1 - y : y);
    return out;
}

struct PlacementCase {
    const char *name;
    FrameChange change;
    int width, height;
    std::string cause;  // a part of the verdict's reason
    std::string table;  // a part of the measurements; "" for none
};

void PrintTo(const PlacementCase &test, std::ostream *out) { *out << test.name; }

const PlacementCase placement_cases[] = {
    {"right_frame", [](const picture::Frame &f) { return f; }, 300, 300,
     "GL_EXT_blend_subtract is offered", ""},
    {"upside_down", [](const picture::Frame &f) { return turned(f, true, false); }, 300, 300,
     "the whole picture is upside down: the frame was presented with its rows in reverse order",
     "    1             (8.12, 244.59)       (7.50, 55.00)"},
    {"mirrored", [](const picture::Frame &f) { return turned(f, false, true); }, 300, 300,
     "the whole picture is mirrored left to right", "    3             (244.59, 8.12)       (55.00, 7.50)"},
    {"half_round_not_square", [](const picture::Frame &f) { return turned(f, true, true); }, 400,
     250, "the whole picture is turned half round", "found"},
    {"twenty_pixels_down",
     [](const picture::Frame &f) {
         picture::Placement down;
         down.down = 20;
         return picture::expected_frame(f.width, f.height, Rendering{}, down);
     },
     300, 300, "the whole picture is displaced 20 pixels down: the driver's viewport transform",
     "    2           (244.59, 244.59)    (245.00, 265.00)"},
    {"noise",
     [](const picture::Frame &f) {
         picture::Frame noise = f;
         unsigned state = 12345;
         for (picture::Rgb &pixel : noise.pixels) {
             state = state * 1103515245u + 12345u;
             pixel = {static_cast<std::uint8_t>(state >> 24), static_cast<std::uint8_t>(state >> 16),
                      static_cast<std::uint8_t>(state >> 8)};
         }
         return noise;
     },
     300, 300, "matches none of the pictures the check knows",
     "what was drawn reaches the window's edge, which cuts its outline off"},
    {"square_drawn",
     [](const picture::Frame &f) {
         picture::Frame square = f;
         for (int y = 0; y < f.height; ++y)
             for (int x = 0; x < f.width; ++x)
                 square.pixels[static_cast<std::size_t>(y) * f.width + x] =
                     x >= 20 && x < 280 && y >= 20 && y < 280 ? picture::Rgb{0, 255, 0}
                                                              : picture::Rgb{};
         return square;
     },
     300, 300, "matches none of the pictures the check knows",
     "what was drawn has no outline of three straight edges"},
};

class PlacementVerdict : public ::testing::TestWithParam<PlacementCase> {};

}  // namespace

TEST_P(PlacementVerdict, NamesWhereThePictureFell)
{
    const PlacementCase &test = GetParam();
    const picture::Frame frame =
        test.change(picture::expected_frame(test.width, test.height, Rendering{}));
    const Verdict verdict = judge_check(driver(Answers::offers_reverse_subtract), frame, "");
    EXPECT_NE(verdict.reason.find(test.cause), std::string::npos)
        << "expected a reason with: " << test.cause << "\ngiven: " << verdict.reason;
    // The pixel grid's coarseness is no other projection.
    EXPECT_EQ(verdict.reason.find("field of view"), std::string::npos) << verdict.reason;
    const std::string table = measurement_text(verdict.measurements);
    EXPECT_EQ(verdict.measurements.placement.has_value(), !test.table.empty()) << table;
    EXPECT_NE(table.find(test.table), std::string::npos)
        << "expected a table with: " << test.table << "\ngiven:\n" << table;
}

INSTANTIATE_TEST_SUITE_P(Faults, PlacementVerdict, ::testing::ValuesIn(placement_cases),
                         [](const ::testing::TestParamInfo<PlacementCase> &info) {
                             return std::string(info.param.name);
                         });

namespace {

// The right frame with the pixels of `where` taken from another picture.
picture::Frame patched(const picture::Frame &right, const picture::Frame &other,
                       const std::function<bool(int x, int y)> &where)
{
    picture::Frame frame = right;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if (where(x, y))
                frame.pixels[static_cast<std::size_t>(y) * frame.width + x] = other.at(x, y);
    return frame;
}

struct FaultRegionCase {
    const char *name;
    std::function<picture::Frame()> frame;
    std::string reason;  // the verdict's reason begins so
};

void PrintTo(const FaultRegionCase &test, std::ostream *out) { *out << test.name; }

const FaultRegionCase fault_region_cases[] = {
    {"additive_right_of_a_column",
     [] {
         return patched(picture::expected_frame(300, 300, Rendering{}),
                        picture::expected_frame(300, 300, picture::program_rendering(BlendEquation::add)),
                        [](int x, int) { return x >= 175; });
     },
     "only at x >= 175: the blend unit computed red, green and blue: source plus framebuffer"},
    {"rectangle_never_rendered",
     [] {
         return patched(picture::expected_frame(300, 300, Rendering{}), picture::Frame{300, 300,
                        std::vector<picture::Rgb>(300 * 300), {}},
                        [](int x, int y) { return x >= 160 && x < 260 && y >= 20 && y < 120; });
     },
     "only in x 160..244, y 20..119: the pixels there show the clear colour 0 0 0: that part of "
     "the window was never rendered"},
    {"rows_below_never_rendered",
     [] {
         return patched(picture::expected_frame(300, 300, Rendering{}), picture::Frame{300, 300,
                        std::vector<picture::Rgb>(300 * 300), {}},
                        [](int, int y) { return y >= 200; });
     },
     "only at y >= 200: the pixels there show the clear colour 0 0 0"},
    // Wrong in the whole of a triangle, nothing is confined, whether a
    // model explains it or not.
    {"like_nothing_in_the_whole_triangle",
     [] {
         picture::Frame frame = picture::expected_frame(300, 300, Rendering{});
         scramble(frame, Region::blended);
         return frame;
     },
     "the blended triangle matches none of the pictures the check knows"},
    {"additive_everywhere",
     [] { return picture::expected_frame(300, 300, picture::program_rendering(BlendEquation::add)); },
     "the driver applied GL_FUNC_ADD"},
};

class FaultRegionVerdict : public ::testing::TestWithParam<FaultRegionCase> {};

}  // namespace

TEST_P(FaultRegionVerdict, NamesThePartOfTheWindowThatIsWrong)
{
    const FaultRegionCase &test = GetParam();
    const Verdict verdict = judge_check(driver(Answers::offers_reverse_subtract), test.frame(), "");
    EXPECT_EQ(verdict.reason.rfind(test.reason, 0), 0u)
        << "expected a reason beginning: " << test.reason << "\ngiven: " << verdict.reason;
    const bool confined = test.reason.rfind("only ", 0) == 0;
    EXPECT_EQ(verdict.measurements.fault_region.has_value(), confined);
    if (confined) {
        EXPECT_NE(measurement_text(verdict.measurements).find("Where the wrong pixels lie: "),
                  std::string::npos);
        // The part measured is the cause: the search's budget is no longer told.
        EXPECT_EQ(verdict.reason.find(search_cut_short_note), std::string::npos) << verdict.reason;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultRegionVerdict, ::testing::ValuesIn(fault_region_cases),
                         [](const ::testing::TestParamInfo<FaultRegionCase> &info) {
                             return std::string(info.param.name);
                         });

namespace {

// The program's frame with the background's stripes laid out otherwise:
// `width` texels wide, their edges `offset` texels on, along the texture's
// rows where `across`.
picture::Frame restriped(double width, double offset, bool across)
{
    picture::Frame frame = picture::expected_frame(300, 300, Rendering{});
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const picture::PixelScene scene = picture::scene_at(x, y, 300, 300);
            if (scene.region != Region::background)
                continue;
            const double at = (across ? scene.background_t : scene.background_s) * 16 - offset;
            const bool odd = static_cast<int>(std::floor(at / width)) & 1;
            frame.pixels[static_cast<std::size_t>(y) * 300 + x] =
                odd ? picture::Rgb{0, 255, 0} : picture::Rgb{128, 0, 0};
        }
    return frame;
}

struct StripeCase {
    const char *name;
    std::function<picture::Frame()> frame;
    std::string reason;  // a part of the verdict's reason
    std::string table;   // a part of the stripes' line; "" for none
};

void PrintTo(const StripeCase &test, std::ostream *out) { *out << test.name; }

const StripeCase stripe_cases[] = {
    {"half_a_texel_on", [] { return restriped(1, 0.5, false); },
     "the texture was sampled wrongly: the stripes' edges lie 0.5 texels right of the texture's "
     "(texture coordinates shifted: half a texel, texel centres taken for texel edges)",
     "edges 0.5 texel on"},
    {"twice_as_wide", [] { return restriped(2, 0, false); },
     "the texture was sampled wrongly: the stripes are twice as wide as the texture's texels",
     "2 texels wide"},
    {"across", [] { return restriped(1, 0, true); },
     "the stripes run along the texture's rows, across the triangle", "along the rows"},
    // Named by the model fit, which says it in GL's words; the stripes say
    // the same.
    {"bgra", [] {
         Rendering bgra;
         bgra.texel_order = picture::TexelOrder::bgra;
         return picture::expected_frame(300, 300, bgra);
     },
     "glTexImage2D took the texels' bytes as BGRA",
     "(channels swapped: red and blue carry each other's values)"},
    {"right", [] { return picture::expected_frame(300, 300, Rendering{}); },
     "GL_EXT_blend_subtract is offered", ""},
};

class StripeVerdict : public ::testing::TestWithParam<StripeCase> {};

}  // namespace

TEST_P(StripeVerdict, SaysHowTheStripesWereSampled)
{
    const StripeCase &test = GetParam();
    const Verdict verdict = judge_check(driver(Answers::offers_reverse_subtract), test.frame(), "");
    EXPECT_NE(verdict.reason.find(test.reason), std::string::npos)
        << "expected a reason with: " << test.reason << "\ngiven: " << verdict.reason;
    const std::string table = measurement_text(verdict.measurements);
    EXPECT_EQ(verdict.measurements.stripes.has_value(), !test.table.empty()) << table;
    EXPECT_NE(table.find(test.table), std::string::npos)
        << "expected a table with: " << test.table << "\ngiven:\n" << table;
}

INSTANTIATE_TEST_SUITE_P(Faults, StripeVerdict, ::testing::ValuesIn(stripe_cases),
                         [](const ::testing::TestParamInfo<StripeCase> &info) {
                             return std::string(info.param.name);
                         });
