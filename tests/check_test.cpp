// reverse-blend-check's verdicts on the real program.  The tool is run as a
// child process, as a tester runs it, on a private Xvfb of each test's own
// (or, given no display, on the one it starts itself), with Mesa's software
// drivers; the wrong drivers that Mesa cannot be made into are the preloaded
// stand-in answers of driver_fixture, seen by the tool's own probe and by the
// program it starts alike, one driver fault at a time.  Each test reads the
// tool's exit status, its verdict line, and the files it writes: the JUnit
// report (the verdict, the cause it names, how each region went), the
// captured frame and the diff.
#include "json_reading.h"

#include "picture/driver_probe.h"
#include "picture/frame_image.h"
#include "support/frame_matching.h"
#include "support/junit_reading.h"
#include "support/keys_kept_away.h"
#include "support/program_fixture.h"
#include "support/server_leftovers.h"
#include "support/test_programs.h"
#include "x_harness/child_process.h"
#include "x_harness/xvfb_server.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// What one run of the tool gave.
struct CheckOutput {
    std::optional<x_harness::Ending> ending;  // empty: still running after 60 s
    std::string text;
    std::optional<test_support::JunitReport> junit;  // empty when none was written

    std::string verdict_line() const
    {
        const std::size_t end = text.find_last_not_of('\n');
        const std::size_t start = text.rfind('\n', end);
        return text.substr(start == std::string::npos ? 0 : start + 1, end - start);
    }

    // How each region of the picture and the exit on Escape went, by name.
    std::map<std::string, std::string> outcomes() const
    {
        return junit ? junit->outcomes() : std::map<std::string, std::string>{};
    }

    std::string property(const std::string &name) const
    {
        return junit ? junit->property(name) : "";
    }
};

class CheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        directory_ = ::testing::TempDir() + "reverse-blend-check-" + std::to_string(getpid()) +
                     "-" + name;
        mkdir(directory_.c_str(), 0755);
        // A private display for this test alone, so that tests run side by side;
        // its messages kept, for a failure that may be the server's.
        x_harness::XvfbOptions server;
        server.log_path = path("xvfb.log");
        server_ = std::make_unique<x_harness::XvfbServer>(server);
        ASSERT_TRUE(server_->started()) << "no Xvfb for the test";
        // The tool hands GALLIUM_DRIVER on to the driver it asks and to the
        // program: a driver that is not there would be an ERROR of every
        // case, not a test of it.
        if (std::getenv("GALLIUM_DRIVER")) {
            const std::string missing = test_support::requested_driver_missing(
                picture::probe_driver(display(), 10.0), display());
            if (!missing.empty())
                GTEST_SKIP() << missing;
        }
    }

    // A test that passed leaves nothing.  A failed one keeps its files for a
    // reader, says where they are, and what became of its server: one that
    // died (a crash names its signal in its messages) explains a lost
    // connection.
    void TearDown() override
    {
        if (!HasFailure()) {
            server_.reset();
            std::error_code ignored;
            std::filesystem::remove_all(directory_, ignored);
            return;
        }
        std::cerr << "The test's files are kept in " << directory_ << "\n";
        if (!server_ || !server_->started())
            return;
        const std::optional<x_harness::Ending> ending = server_->ending();
        std::cerr << "The test's Xvfb at " << display()
                  << (ending ? " ended with " + x_harness::describe_ending(*ending)
                             : std::string(" is still running"))
                  << "; its messages (" << path("xvfb.log") << "):\n"
                  << x_harness::read_file(path("xvfb.log")).value_or("(none)\n");
    }

    std::string path(const std::string &name) const { return directory_ + "/" + name; }

    const std::string &display() const { return server_->display_name(); }

    // Runs the tool with a JUnit report at path("report.xml"), unless the
    // arguments ask for one (an option may be given once).
    CheckOutput run_check(const std::vector<std::string> &arguments,
                          const Environment &environment = {}, bool with_driver_fixture = false)
    {
        x_harness::LaunchOptions options;
        options.path = REVERSE_BLEND_CHECK;
        if (std::find(arguments.begin(), arguments.end(), "--junit") == arguments.end())
            options.arguments = {"--junit", path("report.xml")};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        unlink(path("report.xml").c_str());
        options.environment = environment;
        // The tool hands its environment on to the program it runs.
        if (const std::string preload = test_support::test_preload(with_driver_fixture);
            !preload.empty())
            options.environment.emplace_back("LD_PRELOAD", preload);
        options.stdout_path = path("output.txt");
        x_harness::ChildProcess tool(options);
        EXPECT_TRUE(tool.started());
        CheckOutput output;
        output.ending = tool.wait_for_end(60.0);
        EXPECT_TRUE(output.ending) << "reverse-blend-check did not end within 60 s";
        output.text = x_harness::read_file(options.stdout_path).value_or("");
        output.junit = test_support::read_junit(path("report.xml"));
        return output;
    }

    std::string directory_;
    std::unique_ptr<x_harness::XvfbServer> server_;
};

::testing::AssertionResult exited_with(const CheckOutput &output, int status)
{
    ::testing::AssertionResult result = test_support::exited_with(output.ending, status);
    if (!result)
        result << "; output:\n" << output.text;
    return result;
}

const std::map<std::string, std::string> all_passed = {{"clear", ""}, {"background", ""},
    {"blended", ""}, {"reference", ""}, {"exit on Escape", ""}};

// The frame's wrong pixels, and only they, are magenta in the diff.
void expect_diff_marks_the_wrong_pixels(const picture::Frame &frame, const picture::Frame &diff)
{
    const picture::PixelCounts counts =
        picture::judge_frame(frame, picture::BlendEquation::reverse_subtract);
    ASSERT_GT(counts.wrong(), 0);
    const long marked = std::count(diff.pixels.begin(), diff.pixels.end(),
                                   picture::mismatch_colour);
    EXPECT_EQ(marked, counts.wrong());
    for (const picture::PixelMismatch &mismatch : counts.mismatches)
        ASSERT_EQ(diff.at(mismatch.x, mismatch.y), picture::mismatch_colour)
            << "wrong pixel (" << mismatch.x << "," << mismatch.y << ") not marked";
}

bool starts_with(const std::string &text, const std::string &start)
{
    return text.compare(0, start.size(), start) == 0;
}

struct VerdictCase {
    const char *driver;  // also the test's name
    Environment environment;
    bool with_driver_fixture;
    const char *renderer;  // the renderer the case needs, or "" for any
    int status;
    const char *verdict;   // the verdict line's beginning
    std::vector<std::string> wrong_regions;
    // The driver talks to a vtest server: only the runs of scripts/test.sh
    // that start one (GALLIUM_DRIVER is this driver there) may use it.
    bool needs_its_run = false;
    // A further cause the verdict names after the first, where a driver may
    // name others between them (virgl samples GL_CLAMP as GL_CLAMP_TO_EDGE).
    const char *also_named = "";
};

void PrintTo(const VerdictCase &test, std::ostream *out) { *out << test.driver; }

const std::vector<std::string> every_region = {"clear", "background", "blended", "reference"};
const std::vector<std::string> textured_regions = {"background", "blended", "reference"};

// The sound drivers at several window sizes, then one driver fault at a
// time, each with the cause the verdict must name.
const VerdictCase verdict_cases[] = {
    {"llvmpipe", {{"GALLIUM_DRIVER", "llvmpipe"}}, false, "llvmpipe", 0,
     "PASS: GL_EXT_blend_subtract is offered and the blended triangle is the background minus "
     "the source",
     {}},
    {"softpipe", {{"GALLIUM_DRIVER", "softpipe"}}, false, "softpipe", 0, "PASS: ", {}},
    {"virpipe", {{"GALLIUM_DRIVER", "virpipe"}}, false, "virgl", 0, "PASS: ", {}, true},
    {"llvmpipe_301x301", {{"GALLIUM_DRIVER", "llvmpipe"}, {"DRIVER_FIXTURE_WINDOW_SIZE", "301x301"}},
     true, "llvmpipe", 0, "PASS: ", {}},
    {"llvmpipe_640x480", {{"GALLIUM_DRIVER", "llvmpipe"}, {"DRIVER_FIXTURE_WINDOW_SIZE", "640x480"}},
     true, "llvmpipe", 0, "PASS: ", {}},
    {"softpipe_123x457", {{"GALLIUM_DRIVER", "softpipe"}, {"DRIVER_FIXTURE_WINDOW_SIZE", "123x457"}},
     true, "softpipe", 0, "PASS: ", {}},
    {"softpipe_640x480", {{"GALLIUM_DRIVER", "softpipe"}, {"DRIVER_FIXTURE_WINDOW_SIZE", "640x480"}},
     true, "softpipe", 0, "PASS: ", {}},
    {"extension_hidden", {{"DRIVER_FIXTURE_EXTENSIONS", "GL_ARB_multitexture GL_EXT_texture_env_add"}},
     true, "", 77, "SKIP: GL_EXT_blend_subtract is not offered, and the additive fallback is drawn correctly", {}},
    {"entry_point_missing", {{"DRIVER_FIXTURE_NO_ENTRY_POINT", "1"}}, true, "", 77,
     "SKIP: GL_EXT_blend_subtract is listed but glBlendEquationEXT is not found", {}},
    {"equation_ignored", {{"DRIVER_FIXTURE_EQUATION", "ignore"}}, true, "", 1,
     "FAIL: the driver applied GL_FUNC_ADD: source plus framebuffer: "
     "glBlendEquationEXT(GL_FUNC_REVERSE_SUBTRACT_EXT) had no effect",
     {"blended"}},
    {"equation_the_wrong_way_round", {{"DRIVER_FIXTURE_EQUATION", "subtract"}}, true, "", 1,
     "FAIL: the driver applied GL_FUNC_SUBTRACT: source minus framebuffer", {"blended"}},
    {"equation_min", {{"DRIVER_FIXTURE_EQUATION", "min"}}, true, "", 1,
     "FAIL: the driver applied GL_MIN: the smaller of source and framebuffer", {"blended"}},
    {"equation_max", {{"DRIVER_FIXTURE_EQUATION", "max"}}, true, "", 1,
     "FAIL: the driver applied GL_MAX: the larger of source and framebuffer", {"blended"}},
    {"source_alpha_factor", {{"DRIVER_FIXTURE_BLEND_FUNC", "src_alpha,one"}}, true, "", 1,
     "FAIL: the driver blended with the factors (GL_SRC_ALPHA, GL_ONE) where "
     "glBlendFunc(GL_ONE, GL_ONE) was set",
     {"blended"}},
    {"blending_never_on", {{"DRIVER_FIXTURE_IGNORE_ENABLE", "blend"}}, true, "", 1,
     "FAIL: blending never switched on: the blended triangle is drawn unblended", {"blended"}},
    {"blending_left_on", {{"DRIVER_FIXTURE_IGNORE_DISABLE", "blend"}}, true, "", 1,
     "FAIL: blending stayed on after glDisable(GL_BLEND): the reference triangle is blended",
     {"reference"}},
    {"linear_filtering", {{"DRIVER_FIXTURE_TEXTURE_FILTER", "linear"}}, true, "", 1,
     "FAIL: linear texture filtering where GL_NEAREST was set", textured_regions},
    {"texture_replaces_the_colour", {{"DRIVER_FIXTURE_TEXTURE_ENV", "replace"}}, true, "", 1,
     "FAIL: GL_REPLACE texturing where GL_MODULATE was set", {"blended", "reference"}},
    {"texture_decal", {{"DRIVER_FIXTURE_TEXTURE_ENV", "decal"}}, true, "", 1,
     "FAIL: GL_DECAL texturing where glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, "
     "GL_MODULATE) was set", textured_regions},
    {"texture_blend", {{"DRIVER_FIXTURE_TEXTURE_ENV", "blend"}}, true, "", 1,
     "FAIL: GL_BLEND texturing where glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, "
     "GL_MODULATE) was set", textured_regions},
    {"texture_add", {{"DRIVER_FIXTURE_TEXTURE_ENV", "add"}}, true, "", 1,
     "FAIL: GL_ADD texturing where glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, "
     "GL_MODULATE) was set", textured_regions},
    {"texels_bgra", {{"DRIVER_FIXTURE_TEXEL_ORDER", "bgra"}}, true, "", 1,
     "FAIL: glTexImage2D took the texels' bytes as BGRA where they were given as GL_RGBA: red "
     "and blue swapped", textured_regions},
    {"texels_argb", {{"DRIVER_FIXTURE_TEXEL_ORDER", "argb"}}, true, "", 1,
     "FAIL: glTexImage2D took the texels' bytes as ARGB", textured_regions},
    {"texels_abgr", {{"DRIVER_FIXTURE_TEXEL_ORDER", "abgr"}}, true, "", 1,
     "FAIL: glTexImage2D took the texels' bytes as ABGR", textured_regions},
    {"texture_luminance", {{"DRIVER_FIXTURE_TEXTURE_COMPONENTS", "luminance"}}, true, "", 1,
     "FAIL: the texture kept only luminance where glTexImage2D asked for 4 components",
     textured_regions},
    {"image_a_texel_late", {{"DRIVER_FIXTURE_TEXEL_OFFSET", "1"}}, true, "", 1,
     "FAIL: glTexImage2D read its image 1 texel after its start", textured_regions},
    {"image_a_texel_early", {{"DRIVER_FIXTURE_TEXEL_OFFSET", "-1"}}, true, "", 1,
     "FAIL: glTexImage2D read its image 1 texel before its start", textured_regions},
    {"clamped_to_the_edge", {{"DRIVER_FIXTURE_TEXTURE_FILTER", "linear"},
                             {"DRIVER_FIXTURE_TEXTURE_WRAP", "clamp_to_edge"}}, true, "", 1,
     "FAIL: linear texture filtering where GL_NEAREST was set (and GL_CLAMP sampled as "
     "GL_CLAMP_TO_EDGE)", textured_regions},
    {"texels_bgra_filtered_linearly", {{"DRIVER_FIXTURE_TEXEL_ORDER", "bgra"},
                                       {"DRIVER_FIXTURE_TEXTURE_FILTER", "linear"}}, true, "", 1,
     "FAIL: linear texture filtering where GL_NEAREST was set", textured_regions, false,
     "; glTexImage2D took the texels' bytes as BGRA"},
    {"field_of_view_a_degree_narrower", {{"DRIVER_FIXTURE_FIELD_OF_VIEW", "144"}}, true, "", 1,
     "FAIL: the picture is seen through a field of view of 144 degrees where "
     "gluPerspective(145, 1, 0.01, 1000) was set", every_region},
    // Smaller, the triangles leave the clear region as it was.
    {"field_of_view_wider", {{"DRIVER_FIXTURE_FIELD_OF_VIEW", "146.5"}}, true, "", 1,
     "FAIL: the picture is seen through a field of view of 146.5 degrees", textured_regions},
    // Carried onto a grey clear colour the background shows; onto black,
    // reverse subtraction leaves the whole window black.
    {"blending_carried_into_the_next_frame",
     {{"DRIVER_FIXTURE_IGNORE_DISABLE", "blend_across_frames"}, {"DRIVER_FIXTURE_CLEAR_COLOR", "64,64,64"}},
     true, "", 1,
     "FAIL: the driver cleared to 64 64 64, not to glClearColor's 0 0 0; blending carried into "
     "the next frame: the glDisable(GL_BLEND) before the background triangle had no effect",
     every_region},
    {"texturing_never_on", {{"DRIVER_FIXTURE_IGNORE_ENABLE", "texture_2d"}}, true, "", 1,
     "FAIL: texturing never switched on: the triangles show their plain colours",
     textured_regions},
    {"wrong_clear_colour", {{"DRIVER_FIXTURE_CLEAR_COLOR", "64,0,64"}}, true, "", 1,
     "FAIL: the driver cleared to 64 0 64, not to glClearColor's 0 0 0", {"clear"}},
    {"one_pixel_right", {{"DRIVER_FIXTURE_VIEWPORT_SHIFT", "1,0"}}, true, "", 1,
     "FAIL: the whole picture is displaced 1 pixel right: the driver's viewport transform",
     every_region},
    {"one_pixel_left", {{"DRIVER_FIXTURE_VIEWPORT_SHIFT", "-1,0"}}, true, "", 1,
     "FAIL: the whole picture is displaced 1 pixel left", every_region},
    {"one_pixel_up", {{"DRIVER_FIXTURE_VIEWPORT_SHIFT", "0,-1"}}, true, "", 1,
     "FAIL: the whole picture is displaced 1 pixel up", every_region},
    // Moved down, the blended triangle's pixels next to its hypotenuse show
    // what lay a pixel above them: centres exactly on it, which llvmpipe
    // draws (a tie GL leaves open), so that triangle has no wrong pixel.
    {"one_pixel_down", {{"DRIVER_FIXTURE_VIEWPORT_SHIFT", "0,1"}}, true, "llvmpipe", 1,
     "FAIL: the whole picture is displaced 1 pixel down", {"clear", "background", "reference"}},
    {"viewport_two_pixels_off", {{"DRIVER_FIXTURE_VIEWPORT_SHIFT", "2,-1"}}, true, "", 1,
     "FAIL: the whole picture is displaced 2 pixels right and 1 pixel up", every_region},
    // The first frame drawn with the previous frame's equation, GL's default:
    // wrong where the redrawn one is right, and no resize to excuse it.
    {"equation_one_frame_late", {{"DRIVER_FIXTURE_EQUATION", "late"}}, true, "", 1,
     "FAIL: the first frame was drawn with GL_FUNC_ADD, the redrawn one right: the blend "
     "equation took effect one frame late",
     {"first frame"}},
    // The equation right for the start-up frames and lost after them: the
    // line tells that story, and does not say the call had no effect.
    {"equation_lost_after_the_first_frame", {{"DRIVER_FIXTURE_EQUATION", "lost"}}, true, "", 1,
     "FAIL: the first frame was right and the redrawn one is wrong: a state lost after the "
     "first frame",
     {"blended"}, false, "the driver applied GL_FUNC_ADD: source plus framebuffer"},
    // Blending on for good: the redrawn frame's background is blended onto
    // the clear colour and comes out black, a frame that was presented.
    {"blending_left_on_into_the_next_frame",
     {{"DRIVER_FIXTURE_IGNORE_DISABLE", "blend_across_frames"}}, true, "", 1,
     "FAIL: blending carried into the next frame: the glDisable(GL_BLEND) before the background "
     "triangle had no effect, and the background is blended onto the clear colour; blending "
     "stayed on after glDisable(GL_BLEND): the reference triangle is blended",
     textured_regions},
    {"frame_of_the_first_size",
     {{"DRIVER_FIXTURE_WINDOW_SIZE", "400x400"}, {"DRIVER_FIXTURE_STALE_SIZE", "300x300"}}, true,
     "", 1,
     "FAIL: the frame is the 400x400 picture clipped to an older window size, 300x300: the "
     "driver presented a frame of the old size, not a blending fault",
     every_region},
};

}  // namespace

class CheckVerdict : public CheckTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(CheckVerdict, OnTheRealProgram)
{
    const VerdictCase &test = GetParam();
    const char *suite_driver = std::getenv("GALLIUM_DRIVER");
    if (test.needs_its_run && (!suite_driver || suite_driver != std::string(test.driver)))
        GTEST_SKIP() << test.driver << " runs only where GALLIUM_DRIVER=" << test.driver
                     << " (scripts/test.sh starts its server for those runs)";
    const CheckOutput output =
        run_check({"--display", display()}, test.environment, test.with_driver_fixture);
    ASSERT_TRUE(output.junit) << "no JUnit report; output:\n" << output.text;
    if (output.property("renderer").find(test.renderer) == std::string::npos)
        GTEST_SKIP() << "the renderer is " << output.property("renderer") << ", not "
                     << test.renderer << " (" << output.verdict_line() << ")";
    EXPECT_TRUE(exited_with(output, test.status));
    EXPECT_TRUE(starts_with(output.verdict_line(), test.verdict)) << output.verdict_line();
    const std::string named = starts_with(test.verdict, "FAIL: ") ? test.verdict + 6 : "";
    EXPECT_TRUE(starts_with(output.property("cause"), named))
        << "cause: " << output.property("cause");
    EXPECT_NE(output.property("cause").find(test.also_named), std::string::npos)
        << "cause: " << output.property("cause");

    std::map<std::string, std::string> expected = all_passed;
    for (const std::string &region : test.wrong_regions)
        expected[region] = "failure";
    if (test.status == 77)
        expected["blended"] = "skipped";
    EXPECT_EQ(output.outcomes(), expected) << output.text;
    EXPECT_NE(output.text.find("Escape: the program ended with exit status 1."),
              std::string::npos)
        << output.text;
    EXPECT_NE(output.text.find("The program's console report:\n"
                               "  Vellock's reverse subtractive blending test\n"),
              std::string::npos)
        << output.text;
}

INSTANTIATE_TEST_SUITE_P(Drivers, CheckVerdict, ::testing::ValuesIn(verdict_cases),
                         [](const ::testing::TestParamInfo<VerdictCase> &info) {
                             return std::string(info.param.driver);
                         });

// Faults of the blend unit's own arithmetic, played by driver_fixture on
// the real driver from the pixels' own source and framebuffer: the cause
// names the function, and the blend unit's table stands in the report above
// the verdict line, in the blended case of the JUnit report and on the page.
struct MeasuredFault {
    const char *name;
    Environment environment;
    int status;
    const char *cause;     // a part of the verdict line
    const char *measured;  // a part of the measurements; "" for none
};

void PrintTo(const MeasuredFault &test, std::ostream *out) { *out << test.name; }

const MeasuredFault measured_faults[] = {
    {"wrapping", {{"DRIVER_FIXTURE_BLEND_ARITHMETIC", "wrap"}}, 1,
     "FAIL: the blend unit computed red, green and blue: framebuffer minus source, wrapping "
     "round below 0 where it should clamp",
     "    red          64            0         0          192 "},
    {"equation_on_red_alone", {{"DRIVER_FIXTURE_BLEND_ARITHMETIC", "red_only"}}, 1,
     "FAIL: the blend unit computed green and blue: source plus framebuffer, or the larger of "
     "source and framebuffer (this picture cannot tell them apart); red: framebuffer minus "
     "source, as due",
     "    green       128          255       127          255 "},
    {"four_codes_off", {{"DRIVER_FIXTURE_BLEND_ARITHMETIC", "offset:4"}}, 1,
     "FAIL: the blend unit computed red, green and blue: framebuffer minus source, off by +4 "
     "of 255",
     "    blue          0            0         0            4 "},
    {"two_codes_off", {{"DRIVER_FIXTURE_BLEND_ARITHMETIC", "offset:2"}}, 0, "PASS: ", ""},
    {"four_bit_blend_unit", {{"DRIVER_FIXTURE_BLEND_ARITHMETIC", "bits:4"}}, 1,
     "FAIL: the blend unit computed red, green and blue: framebuffer minus source in a blend "
     "unit of 4 bits",
     "    green       128          255       127          119 "},
    {"five_bit_blend_unit", {{"DRIVER_FIXTURE_BLEND_ARITHMETIC", "bits:5"}}, 1,
     "FAIL: the blend unit computed red, green and blue: framebuffer minus source in a blend "
     "unit of 5 bits", "    green       128          255       127          123 "},
    {"six_bit_blend_unit", {{"DRIVER_FIXTURE_BLEND_ARITHMETIC", "bits:6"}}, 0, "PASS: ", ""},
    {"blending_in_linear_space", {{"DRIVER_FIXTURE_BLEND_ARITHMETIC", "srgb"}}, 1,
     "framebuffer minus source in linear space: the colours taken from sRGB and back",
     "    red          64          128        64          113 "},
    {"absolute_difference", {{"DRIVER_FIXTURE_BLEND_ARITHMETIC", "difference"}}, 1,
     "the absolute difference of source and framebuffer",
     "    red          64            0         0           64 "},
    {"blended_twice", {{"DRIVER_FIXTURE_BLEND_ARITHMETIC", "twice"}}, 1,
     "framebuffer minus twice the source (the blended triangle drawn twice",
     "    green       128          255       127            0 "},
    {"upside_down", {{"DRIVER_FIXTURE_PRESENT", "upside_down"}}, 1,
     "FAIL: the whole picture is upside down: the frame was presented with its rows in reverse "
     "order",
     "    1             (8.12, 244.59)       (7.50, 55.00)"},
    {"mirrored", {{"DRIVER_FIXTURE_PRESENT", "mirrored"}}, 1,
     "FAIL: the whole picture is mirrored left to right: the frame was presented with its "
     "columns in reverse order",
     "    2           (244.59, 244.59)     (55.00, 245.00)"},
    // A quarter pixel each way and half a pixel right cross the same pixel
    // centres: the outline cannot tell them apart, and says so.
    {"quarter_pixel_offset", {{"DRIVER_FIXTURE_SUBPIXEL_OFFSET", "0.25,0.25"}}, 1,
     "FAIL: the whole picture lies a fraction of a pixel off where it should (right plus down: ",
     "by a sub-pixel offset, not the projection"},
    {"half_pixel_offset", {{"DRIVER_FIXTURE_SUBPIXEL_OFFSET", "0.5,0"}}, 1,
     "FAIL: the whole picture lies a fraction of a pixel off where it should",
     "lies a fraction of a pixel off where it should (right plus down"},
    {"twenty_pixels_down", {{"DRIVER_FIXTURE_VIEWPORT_SHIFT", "0,20"}}, 1,
     "FAIL: the whole picture is displaced 20 pixels down: the driver's viewport transform",
     "    2           (244.59, 244.59)    (245.00, 265.00)"},
    {"additive_right_of_a_column",
     {{"DRIVER_FIXTURE_BLEND_ARITHMETIC", "add"}, {"DRIVER_FIXTURE_BLEND_FROM_X", "175"}}, 1,
     "FAIL: only at x >= 175: the blend unit computed red, green and blue: source plus "
     "framebuffer",
     "Where the wrong pixels lie: only at x "},
    {"rectangle_never_rendered", {{"DRIVER_FIXTURE_UNRENDERED", "160,20,100,100"}}, 1,
     "FAIL: only in x 160..244, y 20..119: the pixels there show the clear colour 0 0 0: that "
     "part of the window was never rendered",
     "Where the wrong pixels lie: only in x 160..244, y 20..119"},
    {"right_half_never_rendered", {{"DRIVER_FIXTURE_UNRENDERED", "150,0,150,300"}}, 1,
     "FAIL: only at x >= 150: the pixels there show the clear colour 0 0 0",
     "Where the wrong pixels lie: only at x "},
    {"half_a_texel_on", {{"DRIVER_FIXTURE_TEXCOORD", "shift:0.5"}}, 1,
     "FAIL: the texture was sampled wrongly: the stripes' edges lie 0.5 texels left of the "
     "texture's (texture coordinates shifted: half a texel, texel centres taken for texel edges)",
     "along the columns, 1 texel wide, edges -0.5 texel on"},
    {"stripes_twice_as_wide", {{"DRIVER_FIXTURE_TEXCOORD", "scale:0.5"}}, 1,
     "FAIL: the texture was sampled wrongly: the stripes are twice as wide as the texture's "
     "texels",
     "along the columns, 2 texels wide, edges 0 texel on"},
    {"texture_transposed", {{"DRIVER_FIXTURE_TEXTURE_TRANSPOSED", "1"}}, 1,
     "FAIL: the texture was sampled wrongly: the stripes run along the texture's rows, across "
     "the triangle: the image was taken transposed",
     "along the rows, 1 texel wide, edges 0 texel on"},
};

class MeasuredFaultTest : public CheckTest, public ::testing::WithParamInterface<MeasuredFault> {};

TEST_P(MeasuredFaultTest, TheCauseAndItsMeasurementName)
{
    const MeasuredFault &test = GetParam();
    const CheckOutput output =
        run_check({"--display", display(), "--html", path("page.html")}, test.environment, true);
    ASSERT_TRUE(output.junit) << "no JUnit report; output:\n" << output.text;
    EXPECT_TRUE(exited_with(output, test.status));
    const std::string line = output.verdict_line();
    EXPECT_NE(line.find(test.cause), std::string::npos) << line;
    const std::string measured = test.measured;
    const std::string page = x_harness::read_file(path("page.html")).value_or("");
    if (measured.empty()) {
        for (const char *heading : {"The blend unit's answers", "Where the picture fell"})
            EXPECT_EQ(output.text.find(heading), std::string::npos) << output.text;
        EXPECT_EQ(page.find("id=\"measurements\""), std::string::npos);
        return;
    }
    const std::size_t table = output.text.find(measured);
    ASSERT_NE(table, std::string::npos) << output.text;
    EXPECT_LT(table, output.text.rfind(line));
    std::string junit_details;
    for (const auto &[name, junit_case] : output.junit->cases)
        junit_details += junit_case.details;
    EXPECT_NE(junit_details.find(measured), std::string::npos) << junit_details;
    EXPECT_NE(page.find(measured), std::string::npos) << page;
}

INSTANTIATE_TEST_SUITE_P(BlendUnit, MeasuredFaultTest, ::testing::ValuesIn(measured_faults),
                         [](const ::testing::TestParamInfo<MeasuredFault> &info) {
                             return std::string(info.param.name);
                         });

// On the check's own Xvfb no window manager can resize the window: a wrong
// first frame is never excused as one of an older size there.
TEST_F(CheckTest, OnItsOwnDisplayAFirstFrameOneFrameLateFails)
{
    const CheckOutput output = run_check({}, {{"DRIVER_FIXTURE_EQUATION", "late"}}, true);
    EXPECT_TRUE(exited_with(output, 1));
    EXPECT_TRUE(starts_with(output.verdict_line(),
                            "FAIL: the first frame was drawn with GL_FUNC_ADD, the redrawn one "
                            "right: the blend equation took effect one frame late; the redrawn "
                            "frame alone: PASS"))
        << output.text;
}

// A driver that presents the first frame and nothing after it: the key
// reached the window, which the program redraws on, and nothing was drawn.
// That is the driver's presentation failing, a FAIL that says so (never an
// ERROR about a key not acted on), with the frame the window did show
// written: the right first frame.
TEST_F(CheckTest, AWindowThatPresentsOnlyItsFirstFrameIsAPresentationFault)
{
    const CheckOutput output =
        run_check({"--display", display(), "--png", path("frame.png")},
                  {{"DRIVER_FIXTURE_SWAP", "first-only"}}, true);
    EXPECT_TRUE(exited_with(output, 1));
    EXPECT_TRUE(starts_with(output.verdict_line(),
                            "FAIL: the window presented its first frame and nothing in the 12 s "
                            "after the key space, which the program redraws on: the driver's "
                            "presentation stopped after the first frame"))
        << output.text;
    EXPECT_EQ(output.verdict_line().find("; the first frame: "), std::string::npos)
        << "the first frame is right:\n" << output.text;
    const auto frame = picture::read_png(path("frame.png"));
    ASSERT_TRUE(frame) << "frame.png does not decode";
    EXPECT_TRUE(test_support::frame_matches(*frame, picture::BlendEquation::reverse_subtract));
}

// A sound driver passes on screens of 16 (5/6/5), 24 and 30 (10/10/10) bits,
// judged in the bits the window's visual has.  On 5/6/5 the red of 128 is
// read as 132, its nearest code 16 of 31, 4 off: within one code, not within
// 3 of 255.  Each screen is an Xvfb of that depth; the drivers are the
// suite's (llvmpipe, softpipe).
struct ScreenCase {
    int depth;
    const char *bits_line;
};

void PrintTo(const ScreenCase &test, std::ostream *out) { *out << "depth " << test.depth; }

class ScreenOfDepth : public CheckTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ScreenOfDepth, ASoundDriverPasses)
{
    const ScreenCase &test = GetParam();
    x_harness::XvfbOptions options;
    options.depth = test.depth;
    options.log_path = path("xvfb-" + std::to_string(test.depth) + ".log");
    const x_harness::XvfbServer server(options);
    ASSERT_TRUE(server.started());
    const CheckOutput output = run_check({"--display", server.display_name()});
    EXPECT_TRUE(exited_with(output, 0));
    EXPECT_TRUE(starts_with(output.verdict_line(), "PASS: ")) << output.verdict_line();
    EXPECT_EQ(output.outcomes(), all_passed) << output.text;
    EXPECT_NE(output.text.find(test.bits_line), std::string::npos) << output.text;
}

const ScreenCase screen_cases[] = {
    {16, "Colour buffer: 5/6/5 bits (red/green/blue); each channel judged within one of its "
         "codes.\n"},
    {24, "Colour buffer: 8/8/8 bits (red/green/blue); each channel judged within 3 of 255.\n"},
    {30, "Colour buffer: 10/10/10 bits (red/green/blue); each channel judged within 3 of "
         "255.\n"},
};

INSTANTIATE_TEST_SUITE_P(Screens, ScreenOfDepth, ::testing::ValuesIn(screen_cases),
                         [](const ::testing::TestParamInfo<ScreenCase> &info) {
                             return "depth_" + std::to_string(info.param.depth);
                         });

TEST_F(CheckTest, WithoutADisplayItRunsOnItsOwnAndWritesThePictureItJudged)
{
    const CheckOutput output = run_check(
        {"--png", path("frame.png"), "--diff", path("diff.png"), "--junit", path("report.xml")},
        {{"DISPLAY", ""}});
    const timespec ended = test_support::realtime_now();
    ASSERT_TRUE(exited_with(output, 0));
    const std::string display = output.property("display");
    EXPECT_NE(output.text.find("No display set: running on a private Xvfb at " + display + ".\n"),
              std::string::npos)
        << output.text;
    // Asked to end, the server removes its socket (and lock file) itself.
    EXPECT_EQ(test_support::server_leftovers(display, ended), std::vector<std::string>{});
    EXPECT_NE(output.text.find("Captured frame written to " + path("frame.png")),
              std::string::npos);

    const auto frame = picture::read_png(path("frame.png"));
    ASSERT_TRUE(frame) << "frame.png does not decode";
    EXPECT_EQ(frame->width, 300);
    EXPECT_EQ(frame->height, 300);
    EXPECT_TRUE(test_support::frame_matches(*frame, picture::BlendEquation::reverse_subtract));
    EXPECT_NE(access(path("diff.png").c_str(), F_OK), 0) << "a diff was written for a PASS";
    EXPECT_EQ(output.outcomes(), all_passed);
}

// A headless run on a machine with a GPU says that Xvfb does not test it.  The
// device directory is a stand-in of the test's own (REVERSE_BLEND_DRI_DIRECTORY):
// a name is all the check looks at.
struct RenderNodeCase {
    const char *name;
    bool directory_exists;
    std::vector<std::string> devices;  // the files made in the stand-in directory
    bool on_given_display;             // --display, instead of a private Xvfb
    // The devices named in the message, in order, DIR for the directory;
    // empty: no message at all.
    std::string named;
};

void PrintTo(const RenderNodeCase &test, std::ostream *out) { *out << test.name; }

class RenderNodes : public CheckTest, public ::testing::WithParamInterface<RenderNodeCase> {};

TEST_P(RenderNodes, APrivateXvfbSaysTheGpuIsNotTested)
{
    const RenderNodeCase &test = GetParam();
    const std::string devices = path("dri");
    if (test.directory_exists) {
        mkdir(devices.c_str(), 0755);
        for (const std::string &device : test.devices)
            std::ofstream(devices + "/" + device).put('\n');
    }
    std::vector<std::string> arguments = {"--json", path("record.json")};
    if (test.on_given_display)
        arguments.insert(arguments.end(), {"--display", display()});
    const CheckOutput output =
        run_check(arguments, {{"DISPLAY", ""}, {"REVERSE_BLEND_DRI_DIRECTORY", devices}});
    ASSERT_TRUE(exited_with(output, 0));
    const std::string record = x_harness::read_file(path("record.json")).value_or("");
    const std::string message = "This machine has a GPU (render node ";
    if (std::string(test.named).empty()) {
        EXPECT_EQ(output.text.find(message), std::string::npos) << output.text;
        EXPECT_EQ(record.find(message), std::string::npos) << record;
        return;
    }
    std::string named = test.named;
    for (std::size_t at; (at = named.find("DIR")) != std::string::npos;)
        named.replace(at, 3, devices);
    const std::string said = message + named +
                             "), but Xvfb draws GL with Mesa's software rasteriser: this run "
                             "does not test the GPU.  To test it, run with --server xwayland "
                             "(a private headless Weston on the render node, with XWayland), "
                             "or with --display naming the GPU's X display.";
    EXPECT_NE(output.text.find("\n" + said + "\n"), std::string::npos) << output.text;
    // The record keeps it among the notes of the run's first step.
    EXPECT_NE(record.find("\"step\": \"prepare\",\n      \"text\": \"" + said + "\""),
              std::string::npos)
        << record;
}

const RenderNodeCase render_node_cases[] = {
    {"OneNode", true, {"card0", "renderD128"}, false, "DIR/renderD128"},
    {"TwoNodesInOrder", true, {"renderD129", "card1", "renderD128"}, false,
     "DIR/renderD128, DIR/renderD129"},
    {"CardWithoutRenderNode", true, {"card0"}, false, ""},
    {"NoDirectory", false, {}, false, ""},
    {"DisplayGiven", true, {"renderD128"}, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Devices, RenderNodes, ::testing::ValuesIn(render_node_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CheckTest, OnAFailureTheFilesShowTheWrongPixels)
{
    const CheckOutput output = run_check(
        {"--display", display(), "--png", path("frame.png"), "--diff", path("diff.png"),
         "--junit", path("report.xml"), "--html", path("page.html")},
        {{"DRIVER_FIXTURE_EQUATION", "ignore"}}, true);
    ASSERT_TRUE(exited_with(output, 1));
    // The failing case shows the pictures where CI shows them; the page is
    // there, its verdict line the console's.
    ASSERT_TRUE(output.junit);
    // The diff first, both relative to the report's own directory.
    EXPECT_EQ(output.junit->cases.at("blended").system_out,
              "[[ATTACHMENT|diff.png]]\n[[ATTACHMENT|frame.png]]\n");
    EXPECT_EQ(output.junit->cases.at("clear").system_out, "");
    EXPECT_NE(output.text.find("HTML page written to " + path("page.html")), std::string::npos);
    const std::string page = x_harness::read_file(path("page.html")).value_or("");
    EXPECT_NE(page.find(">" + output.verdict_line() + "</p>"), std::string::npos)
        << output.verdict_line();

    const auto frame = picture::read_png(path("frame.png"));
    ASSERT_TRUE(frame) << "frame.png does not decode";
    const auto diff = picture::read_png(path("diff.png"));
    ASSERT_TRUE(diff) << "diff.png does not decode";
    expect_diff_marks_the_wrong_pixels(*frame, *diff);

    std::map<std::string, std::string> blended_failed = all_passed;
    blended_failed["blended"] = "failure";
    EXPECT_EQ(output.outcomes(), blended_failed);
}

// One run, every report of it: the JSON record, the console, the JUnit
// report and the page tell the same run, field for field.
TEST_F(CheckTest, EveryReportOfOneRunTellsTheSameRun)
{
    const CheckOutput output = run_check(
        {"--png", path("frame.png"), "--diff", path("diff.png"), "--junit", path("report.xml"),
         "--html", path("page.html"), "--json", path("record.json")},
        {{"DISPLAY", ""}, {"DRIVER_FIXTURE_EQUATION", "ignore"}}, true);
    ASSERT_TRUE(exited_with(output, 1)) << output.text;
    const auto read = read_json(path("record.json"));
    ASSERT_TRUE(read) << "record.json is not valid JSON";
    const JsonValue &json = *read;
    ASSERT_TRUE(output.junit);
    const std::string page = x_harness::read_file(path("page.html")).value_or("");
    const auto said = [&](const std::string &text) {
        return output.text.find(text) != std::string::npos;
    };

    EXPECT_EQ(json["format"].number, 1);
    EXPECT_EQ(json["exit_status"].number, 1);
    EXPECT_EQ(json["verdict"]["status"].string, "FAIL");
    EXPECT_EQ(json["verdict"]["line"].string, output.verdict_line());
    EXPECT_NE(page.find(">" + output.verdict_line() + "</p>"), std::string::npos);
    EXPECT_EQ(output.property("verdict"), "FAIL");
    EXPECT_EQ(output.property("reason"), json["verdict"]["reason"].string);
    ASSERT_FALSE(json["verdict"]["causes"].array.empty());
    EXPECT_EQ(output.property("cause"), json["verdict"]["causes"].array[0].string);

    const std::string renderer = json["driver"]["renderer"].string;
    EXPECT_FALSE(renderer.empty());
    EXPECT_EQ(output.property("renderer"), renderer);
    EXPECT_TRUE(said("  Renderer: " + renderer + "\n")) << output.text;
    EXPECT_EQ(output.property("version"), json["driver"]["version"].string);
    const std::string place = json["place"]["name"].string;
    EXPECT_EQ(output.property("display"), place);
    EXPECT_TRUE(json["place"]["private"].boolean);
    // Named after its renderer and place, a private server by its kind: its
    // display number changes from run to run.
    EXPECT_EQ(json["name"].string, renderer + " on a private Xvfb");
    EXPECT_EQ(output.junit->suite_attributes.at("name"), json["name"].string);
    EXPECT_NE(page.find(json["name"].string), std::string::npos);

    // What the back end said is in the record, and on the console as a line.
    ASSERT_FALSE(json["notes"].array.empty());
    EXPECT_EQ(json["notes"].array[0]["text"].string,
              "No display set: running on a private Xvfb at " + place + ".");
    for (const JsonValue &note : json["notes"].array)
        EXPECT_TRUE(said(note["text"].string + "\n")) << note["text"].string;

    const JsonValue &bits = json["colour_bits"];
    EXPECT_TRUE(said("Colour buffer: " + std::to_string(int(bits["red"].number)) + "/" +
                     std::to_string(int(bits["green"].number)) + "/" +
                     std::to_string(int(bits["blue"].number)) + " bits"));
    EXPECT_EQ(json["frames"]["redrawn"]["width"].number, 300);
    EXPECT_EQ(json["escape"]["ending"]["exit_status"].number, 1);
    EXPECT_NE(json["escape"]["account"].string, "");
    EXPECT_TRUE(said("Escape delivered: " + json["escape"]["account"].string + ".\n"));
    EXPECT_TRUE(said("The program's console report:\n" + json["program_report"].string));
    EXPECT_NE(json["program_report"].string.find("Renderer: " + renderer), std::string::npos);
    const JsonValue &blended = json["verdict"]["regions"].array.at(2);
    EXPECT_EQ(blended["name"].string, "blended");
    EXPECT_EQ(blended["outcome"].string, "wrong");
    EXPECT_GT(blended["wrong"].number, 0);

    // Every file but the record itself, in the order written, each said.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"frame", path("frame.png")},
        {"diff", path("diff.png")},
        {"junit", path("report.xml")},
        {"html", path("page.html")}};
    ASSERT_EQ(json["files"].array.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(json["files"].array[i]["kind"].string, files[i].first);
        EXPECT_EQ(json["files"].array[i]["path"].string, files[i].second);
        EXPECT_TRUE(json["files"].array[i]["written"].boolean);
        EXPECT_TRUE(said(" written to " + files[i].second + "\n")) << files[i].second;
    }
    EXPECT_TRUE(said("JSON record written to " + path("record.json") + "\n"));
}

struct ExpectCase {
    const char *name;
    std::string list;           // the --expect file
    Environment fault;          // the driver fixture's, if any
    int status;
    std::string said;           // a line of the output, from its start
    std::string verdict_start;  // the verdict line's
};

void PrintTo(const ExpectCase &test, std::ostream *out) { *out << test.name; }

class CheckExpecting : public CheckTest, public ::testing::WithParamInterface<ExpectCase> {};

// A lab's list of expected results on the real program: a known failure
// exits 0 and says it was expected; a changed cause, a fix and a new failure
// exit 1 and say what changed; the verdict line still starts with the
// status.
TEST_P(CheckExpecting, MeetsItsExpectationOrSaysWhatChanged)
{
    const ExpectCase &test = GetParam();
    std::ofstream(path("expected.txt")) << test.list;
    const CheckOutput output = run_check(
        {"--display", display(), "--expect", path("expected.txt")}, test.fault, true);
    EXPECT_TRUE(exited_with(output, test.status));
    EXPECT_NE(output.text.find("\n" + test.said), std::string::npos) << output.text;
    EXPECT_TRUE(starts_with(output.verdict_line(), test.verdict_start)) << output.verdict_line();
}

const ExpectCase expect_cases[] = {
    {"AKnownFailure", "# the lab's known failures\n*,FAIL,GL_FUNC_ADD\n",
     {{"DRIVER_FIXTURE_EQUATION", "ignore"}}, 0, "expected FAIL: the driver applied GL_FUNC_ADD",
     "FAIL, as expected (" },
    {"AChangedCause", "*,FAIL,the window stayed black\n", {{"DRIVER_FIXTURE_EQUATION", "ignore"}},
     1, "changed cause: FAIL, FAIL with \"the window stayed black\" was expected",
     "FAIL, but FAIL with \"the window stayed black\" was expected ("},
    {"AFix", "*,FAIL,GL_FUNC_ADD\n", {}, 1,
     "unexpected PASS: PASS, FAIL with \"GL_FUNC_ADD\" was expected", "PASS, but FAIL with"},
    {"ANewFailure", "no such renderer,FAIL\n", {{"DRIVER_FIXTURE_EQUATION", "ignore"}}, 1,
     "new FAIL: FAIL, PASS was expected (not listed)", "FAIL, but PASS was expected (not listed)"},
};

INSTANTIATE_TEST_SUITE_P(Expectations, CheckExpecting, ::testing::ValuesIn(expect_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A list that cannot be read is refused before anything runs.
TEST_F(CheckTest, AnExpectationListThatCannotBeReadIsRefused)
{
    std::ofstream(path("expected.txt")) << "zink*,FAIL\nllvmpipe*,PASSED\n";
    const CheckOutput output =
        run_check({"--display", display(), "--expect", path("expected.txt")});
    EXPECT_TRUE(exited_with(output, 2));
    EXPECT_FALSE(output.junit) << "it ran";
}

// A program that runs the real one, with the driver ignoring the blend
// equation in every `every`-th start (counted across the runs, which go side
// by side), its pid noted in DIR/pids.
std::string flaky_program_script(const std::string &directory, int every)
{
    return "#!/bin/sh\n"
           "echo $$ >> '" + directory + "/pids'\n"
           "exec 9>>'" + directory + "/count.lock'\n"
           "flock 9\n"
           "n=$(( $(cat '" + directory + "/count' 2>/dev/null || echo 0) + 1 ))\n"
           "echo $n > '" + directory + "/count'\n"
           "exec 9>&-\n"
           "[ $((n % " + std::to_string(every) + ")) -eq 0 ] && export DRIVER_FIXTURE_EQUATION=ignore\n"
           "exec '" REVERSE_BLEND_PROGRAM "' \"$@\"\n";
}

void write_script(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

// Whether process `pid` still runs (a zombie does not).
bool process_runs(const std::string &pid)
{
    const std::string stat = x_harness::read_file("/proc/" + pid + "/stat").value_or("");
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// Run side by side headless, a failure in some runs is counted, its cause
// named as always the same, and marked flaky in the JUnit report; the
// pictures are those of the first failing run, the JSON holds every run.
TEST_F(CheckTest, RepeatedRunsCountAFlakyFailure)
{
    write_script(path("program"), flaky_program_script(directory_, 3));
    const CheckOutput output = run_check(
        {"--program", path("program"), "--repeat", "6", "--png", path("frame.png"), "--json",
         path("record.json"), "--junit", path("report.xml")},
        {{"DISPLAY", ""}}, true);
    EXPECT_TRUE(exited_with(output, 1));
    EXPECT_TRUE(starts_with(output.verdict_line(),
                            "FAIL in 2 of 6 runs (PASS in 4), always: the driver applied "
                            "GL_FUNC_ADD"))
        << output.text;
    ASSERT_TRUE(output.junit);
    const test_support::JunitCase &blended = output.junit->cases.at("blended");
    EXPECT_EQ(blended.outcome, "");
    ASSERT_EQ(blended.reruns.size(), 2u);
    EXPECT_EQ(blended.reruns[0].first, "flakyFailure");
    EXPECT_EQ(output.junit->cases.at("repeat").outcome, "failure");
    EXPECT_EQ(output.property("flaky"), "yes");
    const auto json = read_json(path("record.json"));
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["repeat"]["counts"]["FAIL"].number, 2);
    EXPECT_EQ((*json)["repeat"]["counts"]["PASS"].number, 4);
    EXPECT_GT((*json)["repeat"]["lanes"].number, 1) << "headless runs go side by side";
    ASSERT_EQ((*json)["runs"].array.size(), 6u);
    const JsonValue &chosen =
        (*json)["runs"].array.at(static_cast<std::size_t>((*json)["repeat"]["representative"].number) - 1);
    EXPECT_EQ(chosen["verdict"]["status"].string, "FAIL");
    const auto frame = picture::read_png(path("frame.png"));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(test_support::frame_matches(*frame, picture::BlendEquation::add))
        << "the picture is a failing run's";
}

// A stop while the runs go stops every one of them, each ending what it
// started, and the check ends by that signal, at once.
TEST_F(CheckTest, AStopDuringRepeatedRunsEndsEveryRun)
{
    write_script(path("program"), "#!/bin/sh\necho $$ >> '" + directory_ +
                                      "/pids'\nexec sleep 30\n");
    x_harness::LaunchOptions options;
    options.path = REVERSE_BLEND_CHECK;
    options.arguments = {"--program", path("program"), "--repeat", "4"};
    options.environment = {{"DISPLAY", ""}};
    options.stdout_path = path("output.txt");
    x_harness::ChildProcess tool(options);
    ASSERT_TRUE(tool.started());
    // Until every run's program has started.
    for (int wait = 0; wait < 100; ++wait) {
        std::istringstream pids(x_harness::read_file(path("pids")).value_or(""));
        int started = 0;
        for (std::string pid; pids >> pid;)
            ++started;
        if (started >= 4)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto asked = std::chrono::steady_clock::now();
    tool.ask_to_end();
    const auto ending = tool.wait_for_end(20.0);
    ASSERT_TRUE(ending) << "still running 20 s after SIGTERM";
    EXPECT_FALSE(ending->exited) << x_harness::describe_ending(*ending);
    EXPECT_EQ(ending->status, SIGTERM);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 8.0);
    std::istringstream pids(x_harness::read_file(path("pids")).value_or(""));
    int programs = 0;
    for (std::string pid; pids >> pid; ++programs)
        EXPECT_FALSE(process_runs(pid)) << "a run's program is left running: pid " << pid;
    EXPECT_EQ(programs, 4);
}

TEST_F(CheckTest, WhatCannotBeJudgedEndsWithStatusTwoAndItsReason)
{
    const std::string crashing = path("crashing-program");
    std::ofstream(crashing) << "#!/bin/sh\nkill -SEGV $$\n";
    chmod(crashing.c_str(), 0755);
    // A screen that the display does not have: the server is there, but no
    // display can be had from it.
    const std::string missing_screen = display() + ".7";
    x_harness::XvfbOptions without_glx;
    without_glx.extra_arguments = {"-extension", "GLX"};
    const x_harness::XvfbServer no_glx(without_glx);
    ASSERT_TRUE(no_glx.started());
    const struct {
        const char *what;
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {"no program", {"--program", "/nonexistent/reverse-blend"},
         "no program to run at /nonexistent/reverse-blend"},
        {"a bare name on no PATH directory", {"--program", "no-such-reverse-blend"},
         "no program to run at no-such-reverse-blend"},
        {"program ends at once", {"--program", "/bin/false"},
         "the program ended with exit status 1 before showing a window"},
        {"program crashes", {"--program", crashing},
         "the program was killed by SIGSEGV before showing a window"},
        {"no such screen", {"--display", missing_screen}, "cannot open display " + missing_screen},
        {"no GLX", {"--display", no_glx.display_name()},
         "display " + no_glx.display_name() +
             " has no GLX extension (the server was started without it, or could not set it "
             "up)"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<std::string> arguments = test.arguments;
        if (test.arguments[0] != "--display")
            arguments.insert(arguments.end(), {"--display", display()});
        arguments.insert(arguments.end(), {"--junit", path("report.xml")});
        const CheckOutput output = run_check(arguments);
        EXPECT_TRUE(exited_with(output, 2));
        EXPECT_TRUE(starts_with(output.verdict_line(), "ERROR: could not judge: " + test.reason))
            << output.verdict_line();
        const std::map<std::string, std::string> errored = {{"run", "error"}};
        EXPECT_EQ(output.outcomes(), errored);
    }
}

// `--program wine -- reverse-blend.exe`: a name without a slash is looked
// for on PATH, as a shell does.
TEST_F(CheckTest, AProgramNamedWithoutASlashIsFoundOnPath)
{
    const std::string program = REVERSE_BLEND_PROGRAM;
    const std::string directory = program.substr(0, program.rfind('/'));
    const char *path = std::getenv("PATH");
    const CheckOutput output =
        run_check({"--display", display(), "--program", "reverse-blend"},
                  {{"PATH", "/nonexistent:" + directory + ":" + (path ? path : "")}});
    EXPECT_TRUE(exited_with(output, 0));
    EXPECT_NE(output.text.find("Checking " + program + " on display"), std::string::npos)
        << output.text;
}

TEST_F(CheckTest, AnEndingOtherThanStatusOneOnEscapeIsAFailure)
{
    // The real program, whose status on Escape a wrapper turns into 0.
    const std::string wrapper = path("ends-with-zero");
    std::ofstream(wrapper) << "#!/bin/sh\n'" REVERSE_BLEND_PROGRAM "' \"$@\"\nexit 0\n";
    chmod(wrapper.c_str(), 0755);
    const CheckOutput output =
        run_check({"--display", display(), "--program", wrapper, "--junit", path("report.xml")});
    EXPECT_TRUE(exited_with(output, 1));
    EXPECT_EQ(output.verdict_line(),
              "FAIL: the program ended with exit status 0 after Escape, not with exit status 1");
    std::map<std::string, std::string> escape_failed = all_passed;
    escape_failed["exit on Escape"] = "failure";
    EXPECT_EQ(output.outcomes(), escape_failed);
}

TEST_F(CheckTest, VersionIsTheProjectsAndRunsNothing)
{
    // Given with a program that does not exist, which a run would report.
    const CheckOutput output = run_check({"--program", "/nonexistent/reverse-blend", "--version"});
    EXPECT_TRUE(exited_with(output, 0));
    EXPECT_EQ(output.text, "reverse-blend-check " REVERSE_BLEND_VERSION "\n");
}

// Escape on desktops that keep keys from the window.  focus_keeper plays a
// window manager that puts the input focus back to None (as Weston's does
// under XWayland) and a client that holds the keyboard grabbed; a key map
// without Escape leaves no way to deliver it at all, which is the check's
// ERROR, never the program's FAIL.  Each case on a display of its own; the
// output says which way Escape went, and what became of the program's report.
TEST_F(CheckTest, EscapeReachesTheWindowOrTheCheckSaysItCouldNot)
{
    const struct {
        const char *what;
        const char *keeper;  // focus_keeper's mode, or "" for none
        bool escape_in_key_map;
        int status;
        std::string escape_line;
        std::string verdict;
        std::string junit_escape;  // the JUnit case "exit on Escape"
        std::string report_line;   // a line the console report must hold
    } cases[] = {
        {"nothing in the way", "", true, 0,
         "Escape delivered: typed through XTest with the input focus on the window.", "PASS: ",
         "", "  Vellock's reverse subtractive blending test"},
        {"focus kept on None", "none", true, 0,
         "Escape delivered: sent to the window directly (XSendEvent): the input focus stayed on "
         "None.",
         "PASS: ", "", "  Vellock's reverse subtractive blending test"},
        {"keyboard grabbed by another client", "grab", true, 0,
         "Escape delivered: sent to the window directly (XSendEvent): typed through XTest with "
         "the input focus on the window, it was not acted on within 2 s.",
         "PASS: ", "", "  Vellock's reverse subtractive blending test"},
        {"no Escape in the key map", "", false, 2,
         "Escape not delivered: the key map has no Escape key.",
         "ERROR: Escape could not be delivered to the window", "error",
         "  (none: the check had to end the program, and the report it still held in its buffer "
         "was lost with it)"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.what);
        const x_harness::XvfbServer server;
        ASSERT_TRUE(server.started());
        std::unique_ptr<x_harness::ChildProcess> keeper;
        if (*test.keeper) {
            keeper = test_support::start_focus_keeper(test.keeper, server.display_name(),
                                                      path("keeper.txt"));
            ASSERT_TRUE(keeper) << "focus_keeper " << test.keeper << " did not get ready";
        }
        if (!test.escape_in_key_map) {
            ASSERT_TRUE(test_support::remove_from_key_map(server.display_name(), "Escape"));
        }

        const CheckOutput output =
            run_check({"--display", server.display_name(), "--junit", path("report.xml")});
        EXPECT_TRUE(exited_with(output, test.status));
        EXPECT_NE(output.text.find("\n" + test.escape_line + "\n"), std::string::npos)
            << output.text;
        EXPECT_TRUE(starts_with(output.verdict_line(), test.verdict)) << output.verdict_line();
        std::map<std::string, std::string> regions_right = output.outcomes();
        regions_right.erase("exit on Escape");
        std::map<std::string, std::string> expected_right = all_passed;
        expected_right.erase("exit on Escape");
        EXPECT_EQ(regions_right, expected_right) << output.text;
        EXPECT_NE(output.text.find("The program's console report:\n" + test.report_line + "\n"),
                  std::string::npos)
            << output.text;
        EXPECT_EQ(output.outcomes()["exit on Escape"], test.junit_escape);
    }
}

// The driver is asked in a child process of the tool: a driver that aborts,
// crashes or hangs while being asked ends that child, and the tool says so
// and which question it was on, with its own exit status 2.  The stand-in
// driver dies in glGetString or glXCreateContext, in the tool's probe and in
// the program alike.
TEST_F(CheckTest, ADriverThatDiesWhileBeingAskedIsReportedNotFatal)
{
    const struct {
        const char *death;  // DRIVER_FIXTURE_DIE
        const char *reason;
    } cases[] = {
        {"get_string:abort", "the driver aborted (SIGABRT) while being asked for its strings"},
        {"create_context:segv", "the driver crashed (SIGSEGV) while making a GL context"},
        {"get_string:hang", "the driver did not answer within 10 s while being asked for its "
                            "strings"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.death);
        const CheckOutput output =
            run_check({"--display", display(), "--junit", path("report.xml")},
                      {{"DRIVER_FIXTURE_DIE", test.death}}, true);
        EXPECT_TRUE(exited_with(output, 2));
        EXPECT_EQ(output.verdict_line(), std::string("ERROR: could not judge: ") + test.reason);
        const std::map<std::string, std::string> errored = {{"run", "error"}};
        EXPECT_EQ(output.outcomes(), errored);
    }
}

// A driver that takes the frames and never shows them: the stand-in's buffer
// swaps do nothing, so the window stays black.  That is the driver's
// presentation failing, a FAIL named as such, not a clearing or texturing
// fault and not a picture that never settled; the black frame is written.
TEST_F(CheckTest, AWindowThatStaysBlackIsAPresentationFault)
{
    const CheckOutput output =
        run_check({"--display", display(), "--png", path("frame.png"), "--junit",
                   path("report.xml")},
                  {{"DRIVER_FIXTURE_SWAP", "none"}}, true);
    EXPECT_TRUE(exited_with(output, 1));
    EXPECT_TRUE(starts_with(output.verdict_line(),
                            "FAIL: the window stayed black: nothing was presented"))
        << output.verdict_line();
    EXPECT_EQ(output.text.find("  region         judged    wrong\n"), std::string::npos)
        << "pixels were judged:\n" << output.text;
    const auto frame = picture::read_png(path("frame.png"));
    ASSERT_TRUE(frame) << "frame.png does not decode";
    EXPECT_EQ(std::count(frame->pixels.begin(), frame->pixels.end(), picture::Rgb{}),
              static_cast<long>(frame->pixels.size()));
    const std::map<std::string, std::string> failed = {{"run", "failure"}};
    EXPECT_EQ(output.outcomes(), failed);
    EXPECT_EQ(output.property("cause"), output.verdict_line().substr(6));
}
