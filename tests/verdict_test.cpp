// The check's verdict on frames made here, without a driver: the oracle's
// picture drawn as a faulty driver draws it (one fault at a time, or two),
// or with pixels no known fault gives.  Each case of the table gives the
// driver's answers, the fault, the outcome the verdict must reach, a part of
// the reason it must give and how each region must come out; on failure the
// case's name and the verdict's whole reason are printed.  Then the region
// table and the JUnit report written from such verdicts.
#include "report.h"
#include "verdict.h"

#include "picture/pixel_text.h"
#include "support/junit_reading.h"

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using picture::BlendEquation;
using picture::Placement;
using picture::Region;
using picture::Rendering;

namespace {

enum class Answers { offers_reverse_subtract, lists_no_extension, lists_no_entry_point };

picture::DriverInfo driver(Answers answers)
{
    picture::DriverInfo info;
    info.lists_blend_subtract = answers != Answers::lists_no_extension;
    info.has_blend_equation_entry = answers == Answers::offers_reverse_subtract;
    return info;
}

// The picture of a width x height window as `rendering` draws it at
// `placement`, pixels the oracle does not judge included.
picture::Frame painted_frame(int width, int height, const Rendering &rendering,
                             const Placement &placement = {})
{
    picture::Frame frame{width, height, {}};
    frame.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.pixels.push_back(
                picture::expected_pixel(x, y, width, height, rendering, placement).colour);
    return frame;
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
    // Between the steps the search takes: the nearest step explains most of
    // the wrong pixels, not all.
    {"field of view off by less than a step", Answers::offers_reverse_subtract,
     [](Rendering &r) { r.field_of_view = 144.3; }, {}, 300, 300, {}, Outcome::fail,
     "nearest: the picture is seen through a field of view of 144.5 degrees where "
     "gluPerspective(145, 1, 0.01, 1000) was set", "WWWW"},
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
    picture::Frame frame = painted_frame(test.width, test.height, rendering, test.placement);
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
        ASSERT_TRUE(write_junit(path, verdict, {":0", std::nullopt}));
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
// one the verdict is on: one of the older size is put down to that, named
// with the size it was clipped to, and leaves the verdict alone; a driver
// fault shows in both and is no stale frame.
TEST(Verdict, FirstFrameBesideTheRedrawnOne)
{
    const Rendering program = picture::program_rendering(BlendEquation::reverse_subtract);
    Rendering additive = program;
    additive.equation = BlendEquation::add;
    const picture::Frame right = painted_frame(900, 700, program);
    const picture::Frame wrong = painted_frame(900, 700, additive);
    const struct {
        const char *name;
        picture::Frame first, redrawn;
        Outcome outcome;
        bool stale;
        std::vector<std::string> note;  // parts of the first frame's note; none: no note
    } cases[] = {
        {"both right", right, right, Outcome::pass, false, {}},
        {"first of the older size", painted_frame(900, 700, program, {0, 0, 300, 300}), right,
         Outcome::pass, true,
         {"wrong where the redrawn frame is right", "in the 900x700 frame",
          "clipped to an older window size, 300x300", "covered only 320x320",
          stale_first_frame_cause}},
        {"equation ignored in both", wrong, wrong, Outcome::fail, false, {"wrong as well"}},
        {"right first, wrong redrawn", right, wrong, Outcome::fail, false,
         {"right, where the redrawn frame is wrong"}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        Verdict verdict = judge_check(driver(Answers::offers_reverse_subtract), test.redrawn, "");
        judge_first_frame(verdict, test.first,
                          "what was drawn into the 900x700 window covered only 320x320 of it");
        EXPECT_STREQ(outcome_name(verdict.outcome), outcome_name(test.outcome));
        EXPECT_EQ(verdict.stale_first_frame, test.stale);
        ASSERT_TRUE(verdict.first_frame_counts);
        EXPECT_EQ(verdict.first_frame_counts->wrong() > 0, test.first.pixels != right.pixels);
        EXPECT_EQ(verdict.first_frame_note.empty(), test.note.empty())
            << "note: " << verdict.first_frame_note;
        for (const std::string &part : test.note)
            EXPECT_NE(verdict.first_frame_note.find(part), std::string::npos)
                << "expected a note with: " << part << "\ngiven: " << verdict.first_frame_note;
    }
}
