// What the program draws and prints when the driver answers oddly.
//
// The driver fixture, preloaded into the real program, stands in for the
// answers that Mesa will not give (an extension string of our choosing, a
// null string, a null entry point) and logs each lookup and call of
// glBlendEquationEXT and each buffer swap; everything else is the real Mesa
// driver on the test display.  Each case is named in a failure, and a wrong
// picture by the first wrong pixel of each region.
#include "support/program_fixture.h"
#include "x_harness/deadline.h"

#include <algorithm>
#include <chrono>
#include <thread>

using picture::BlendEquation;
using test_support::exited_with;
using test_support::frame_matches;

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

constexpr const char *equation_call = "glBlendEquationEXT 0x800b";  // GL_FUNC_REVERSE_SUBTRACT_EXT
constexpr const char *swap = "glXSwapBuffers";

bool is_lookup(const std::string &line)
{
    return line.rfind("glXGetProcAddress", 0) == 0;
}

struct ExtensionCase {
    const char *what;
    Environment environment;
    BlendEquation equation;
    long lookups;  // of glBlendEquationEXT
};

const ExtensionCase extension_cases[] = {
    {"the name only inside a longer extension name",
     {{"DRIVER_FIXTURE_EXTENSIONS",
       "GL_ARB_multitexture GL_EXT_blend_subtract_extended GL_EXT_texture_env_add"}},
     BlendEquation::reverse_subtract, 1},
    {"listed, but the entry-point lookup null",
     {{"DRIVER_FIXTURE_NO_ENTRY_POINT", "1"}}, BlendEquation::add, 1},
    {"no extension string at all",
     {{"DRIVER_FIXTURE_NULL_STRINGS", "extensions"}}, BlendEquation::add, 0},
};

}  // namespace

TEST_F(PictureTest, ExtensionAnswersDecideTheEquationAndReportNothing)
{
    ASSERT_TRUE(driver());
    for (const ExtensionCase &test : extension_cases) {
        SCOPED_TRACE(test.what);
        ASSERT_TRUE(start_program({.environment = test.environment, .with_driver_fixture = true}));
        picture::Frame frame;
        ASSERT_TRUE(stable_frame(&frame));
        EXPECT_TRUE(frame_matches(frame, test.equation));
        EXPECT_TRUE(exited_with(ending_on_escape(), 1));
        EXPECT_EQ(stdout_text(), test_support::expected_report(*driver()));

        const std::vector<std::string> log = driver_log();
        EXPECT_EQ(std::count_if(log.begin(), log.end(), is_lookup), test.lookups)
            << "lookups of glBlendEquationEXT";
        if (test.equation == BlendEquation::add) {
            EXPECT_EQ(driver_log_count(equation_call), 0) << "glBlendEquationEXT was called";
        }
    }
}

namespace {

struct ReportCase {
    const char *what;
    Environment environment;
    // The lines' texts; null: as the real driver says.
    const char *vendor, *version, *renderer;
};

const ReportCase report_cases[] = {
    {"null vendor", {{"DRIVER_FIXTURE_NULL_STRINGS", "vendor"}}, "(null)", nullptr, nullptr},
    {"null version", {{"DRIVER_FIXTURE_NULL_STRINGS", "version"}}, nullptr, "(null)", nullptr},
    {"null renderer", {{"DRIVER_FIXTURE_NULL_STRINGS", "renderer"}}, nullptr, nullptr, "(null)"},
    {"all three null",
     {{"DRIVER_FIXTURE_NULL_STRINGS", "vendor,version,renderer"}},
     "(null)", "(null)", "(null)"},
    {"printf conversions in the strings",
     {{"DRIVER_FIXTURE_VENDOR", "%n%s%x"},
      {"DRIVER_FIXTURE_VERSION", "%s%s%s%s%s%s%s%s"},
      {"DRIVER_FIXTURE_RENDERER", "100% %d%% %p"}},
     "%n%s%x", "%s%s%s%s%s%s%s%s", "100% %d%% %p"},
};

}  // namespace

TEST_F(ProgramTest, ReportPrintsTheDriverStringsAsTheyStand)
{
    ASSERT_TRUE(driver());
    for (const ReportCase &test : report_cases) {
        SCOPED_TRACE(test.what);
        picture::DriverInfo shown = *driver();
        shown.vendor = test.vendor ? test.vendor : shown.vendor;
        shown.version = test.version ? test.version : shown.version;
        shown.renderer = test.renderer ? test.renderer : shown.renderer;

        ASSERT_TRUE(start_program({.environment = test.environment, .with_driver_fixture = true}));
        ASSERT_TRUE(stable_frame());
        EXPECT_TRUE(exited_with(ending_on_escape(), 1));
        EXPECT_EQ(stdout_text(), test_support::expected_report(shown));
    }
}

TEST_F(ProgramTest, EquationIsSetAgainBeforeEveryFrame)
{
    constexpr int redraws = 5;
    ASSERT_TRUE(start_program({.with_driver_fixture = true}));
    ASSERT_TRUE(stable_frame());
    for (int key = 0; key < redraws; ++key) {
        const long frames = driver_log_count(swap);
        ASSERT_TRUE(x_harness::send_key(display_.get(), window_, "a"));
        const auto deadline = x_harness::deadline_after(5.0);
        while (driver_log_count(swap) == frames &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(driver_log_count(swap), frames) << "key " << key << " drew no frame";
    }
    EXPECT_TRUE(exited_with(ending_on_escape(), 1));

    // One lookup, then for each frame one reverse-subtract call before its
    // swap: L E S E S ...
    std::string sequence;
    for (const std::string &line : driver_log())
        sequence += is_lookup(line) ? 'L' : line == equation_call ? 'E' : line == swap ? 'S' : '?';
    const long frames = std::count(sequence.begin(), sequence.end(), 'S');
    EXPECT_GT(frames, redraws);
    std::string expected = "L";
    for (long frame = 0; frame < frames; ++frame)
        expected += "ES";
    EXPECT_EQ(sequence, expected) << "L: lookup, E: glBlendEquationEXT(GL_FUNC_REVERSE_SUBTRACT_EXT), "
                                     "S: buffer swap, ?: anything else";
}
