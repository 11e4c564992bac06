// reverse-blend-check's verdicts on the real program.  The tool is run as a
// child process, as a tester runs it, on a private Xvfb of each test's own
// (or, given no display, on the one it starts itself), with Mesa's software
// drivers; the wrong drivers that Mesa cannot be made into are the preloaded
// stand-in answers of driver_fixture, seen by the tool's own probe and by the
// program it starts alike.  Each test reads the tool's exit status, its
// region table and verdict line, and the files it writes.
#include "picture/driver_probe.h"
#include "picture/frame_image.h"
#include "support/keys_kept_away.h"
#include "support/png_reading.h"
#include "support/program_fixture.h"
#include "support/server_leftovers.h"
#include "support/test_programs.h"
#include "x_harness/child_process.h"
#include "x_harness/xvfb_server.h"

#include <algorithm>
#include <cstdlib>
#include <expat.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct RegionRow {
    long judged = -1, wrong = -1;
};

// What one run of the tool gave.
struct CheckOutput {
    std::optional<x_harness::Ending> ending;  // empty: still running after 60 s
    std::string text;

    std::string verdict_line() const
    {
        const std::size_t end = text.find_last_not_of('\n');
        const std::size_t start = text.rfind('\n', end);
        return text.substr(start == std::string::npos ? 0 : start + 1, end - start);
    }

    // The table's rows by region name, and "all".
    std::map<std::string, RegionRow> table() const
    {
        static const std::regex row(R"(^  (clear|background|blended|reference|all) +(\d+) +(\d+)$)");
        std::map<std::string, RegionRow> rows;
        std::istringstream lines(text);
        std::smatch match;
        for (std::string line; std::getline(lines, line);)
            if (std::regex_match(line, match, row))
                rows[match[1]] = {std::stol(match[2]), std::stol(match[3])};
        return rows;
    }

    // The first wrong pixel the output names, and its observed colour.
    std::optional<picture::PixelMismatch> first_probe() const
    {
        static const std::regex probe(
            R"(Probe color at \((\d+),(\d+)\)\n +Expected: (\d+) (\d+) (\d+)\n +Observed: (\d+) (\d+) (\d+))");
        std::smatch match;
        if (!std::regex_search(text, match, probe))
            return std::nullopt;
        auto byte = [&](int i) { return static_cast<std::uint8_t>(std::stoi(match[i])); };
        return picture::PixelMismatch{std::stoi(match[1]), std::stoi(match[2]),
                                     {byte(3), byte(4), byte(5)}, {byte(6), byte(7), byte(8)}};
    }

    std::string renderer() const
    {
        std::smatch match;
        static const std::regex line(R"(  Renderer: ([^\n]*))");
        return std::regex_search(text, match, line) ? match[1].str() : "";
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
        // A private display for this test alone, so that tests run side by side.
        server_ = std::make_unique<x_harness::XvfbServer>();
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

    std::string path(const std::string &name) const { return directory_ + "/" + name; }

    const std::string &display() const { return server_->display_name(); }

    CheckOutput run_check(const std::vector<std::string> &arguments,
                          const Environment &environment = {}, bool with_driver_fixture = false)
    {
        x_harness::LaunchOptions options;
        options.path = REVERSE_BLEND_CHECK;
        options.arguments = arguments;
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

// The test cases of a JUnit report by name, each with the element that says
// how it went ("failure", "skipped", "error"), or "" when it passed; empty
// when the file is missing or not well-formed XML.
std::optional<std::map<std::string, std::string>> junit_cases(const std::string &path)
{
    struct Cases {
        std::map<std::string, std::string> outcomes;
        std::string current;
    } cases;
    const std::optional<std::string> text = x_harness::read_file(path);
    if (!text)
        return std::nullopt;

    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &cases);
    XML_SetStartElementHandler(parser, [](void *data, const XML_Char *name,
                                          const XML_Char **attributes) {
        Cases &cases = *static_cast<Cases *>(data);
        const std::string element = name;
        if (element == "testcase") {
            for (int i = 0; attributes[i]; i += 2)
                if (std::string(attributes[i]) == "name")
                    cases.current = attributes[i + 1];
            cases.outcomes[cases.current] = "";
        } else if (element == "failure" || element == "skipped" || element == "error") {
            cases.outcomes[cases.current] = element;
        }
    });
    const bool parsed =
        XML_Parse(parser, text->data(), static_cast<int>(text->size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!parsed)
        return std::nullopt;
    return cases.outcomes;
}

// The table the tool printed holds the counts of judging `frame` afresh.
void expect_table_is_the_verdict_on(const CheckOutput &output, const picture::Frame &frame,
                                    picture::BlendEquation equation)
{
    const picture::PixelCounts counts = picture::judge_frame(frame, equation);
    const std::map<std::string, RegionRow> table = output.table();
    for (int i = 0; i < picture::region_count; ++i) {
        const char *region = picture::region_name(static_cast<picture::Region>(i));
        ASSERT_EQ(table.count(region), 1u) << region << " in\n" << output.text;
        EXPECT_EQ(table.at(region).judged, counts.regions[i].judged) << region;
        EXPECT_EQ(table.at(region).wrong, counts.regions[i].wrong) << region;
    }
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
};

void PrintTo(const VerdictCase &test, std::ostream *out) { *out << test.driver; }

const VerdictCase verdict_cases[] = {
    {"llvmpipe", {{"GALLIUM_DRIVER", "llvmpipe"}}, false, "llvmpipe", 0,
     "PASS: GL_EXT_blend_subtract is offered and the blended triangle is the background minus "
     "the source",
     {}},
    {"softpipe", {{"GALLIUM_DRIVER", "softpipe"}}, false, "softpipe", 0, "PASS: ", {}},
    {"virpipe", {{"GALLIUM_DRIVER", "virpipe"}}, false, "virgl", 0, "PASS: ", {}, true},
    {"extension_hidden", {{"DRIVER_FIXTURE_EXTENSIONS", "GL_ARB_multitexture GL_EXT_texture_env_add"}},
     true, "", 77, "SKIP: GL_EXT_blend_subtract is not offered, and the additive fallback is drawn correctly", {}},
    {"entry_point_missing", {{"DRIVER_FIXTURE_NO_ENTRY_POINT", "1"}}, true, "", 77,
     "SKIP: GL_EXT_blend_subtract is listed but glBlendEquationEXT is not found", {}},
    {"equation_ignored", {{"DRIVER_FIXTURE_EQUATION", "ignore"}}, true, "", 1,
     "FAIL: GL_EXT_blend_subtract is offered, but the blended triangle came out additive",
     {"blended"}},
    {"equation_the_wrong_way_round", {{"DRIVER_FIXTURE_EQUATION", "subtract"}}, true, "", 1,
     "FAIL: GL_EXT_blend_subtract is offered, but the blended triangle is neither the background "
     "minus the source nor their sum",
     {"blended"}},
    {"texture_replaces_the_colour", {{"DRIVER_FIXTURE_TEXTURE_ENV", "replace"}}, true, "", 1,
     "FAIL: texturing fault: the reference triangle is wrong though drawn without blending",
     {"blended", "reference"}},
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
    if (output.renderer().find(test.renderer) == std::string::npos)
        GTEST_SKIP() << "the renderer is " << output.renderer() << ", not " << test.renderer
                     << " (" << output.verdict_line() << ")";
    EXPECT_TRUE(exited_with(output, test.status));
    EXPECT_TRUE(starts_with(output.verdict_line(), test.verdict)) << output.verdict_line();

    const std::map<std::string, RegionRow> table = output.table();
    for (const char *region : {"clear", "background", "blended", "reference"}) {
        ASSERT_EQ(table.count(region), 1u) << "no row for " << region << " in\n" << output.text;
        const RegionRow row = table.at(region);
        EXPECT_GT(row.judged, 0) << region;
        const bool wrong = std::find(test.wrong_regions.begin(), test.wrong_regions.end(),
                                     region) != test.wrong_regions.end();
        EXPECT_EQ(row.wrong > 0, wrong) << region << ": " << row.wrong << " wrong\n"
                                        << output.text;
    }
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

TEST_F(CheckTest, WithoutADisplayItRunsOnItsOwnAndWritesThePictureItJudged)
{
    const CheckOutput output = run_check(
        {"--png", path("frame.png"), "--diff", path("diff.png"), "--junit", path("report.xml")},
        {{"DISPLAY", ""}});
    const timespec ended = test_support::realtime_now();
    ASSERT_TRUE(exited_with(output, 0));
    std::smatch display;
    ASSERT_TRUE(std::regex_search(output.text, display,
                                  std::regex("No display set: running on a private Xvfb at "
                                             "(:[0-9]+)\\.\n")))
        << output.text;
    // Asked to end, the server removes its socket (and lock file) itself.
    EXPECT_EQ(test_support::server_leftovers(display[1], ended), std::vector<std::string>{});
    EXPECT_NE(output.text.find("Captured frame written to " + path("frame.png")),
              std::string::npos);

    const auto frame = test_support::read_png(path("frame.png"));
    ASSERT_TRUE(frame) << "frame.png does not decode";
    EXPECT_EQ(frame->width, 300);
    EXPECT_EQ(frame->height, 300);
    expect_table_is_the_verdict_on(output, *frame, picture::BlendEquation::reverse_subtract);
    EXPECT_NE(access(path("diff.png").c_str(), F_OK), 0) << "a diff was written for a PASS";

    const std::map<std::string, std::string> passed = {{"clear", ""}, {"background", ""},
        {"blended", ""}, {"reference", ""}, {"exit on Escape", ""}};
    EXPECT_EQ(junit_cases(path("report.xml")), passed);
}

TEST_F(CheckTest, OnAFailureTheFilesShowTheWrongPixels)
{
    const CheckOutput output = run_check(
        {"--display", display(), "--png", path("frame.png"), "--diff", path("diff.png"),
         "--junit", path("report.xml")},
        {{"DRIVER_FIXTURE_EQUATION", "ignore"}}, true);
    ASSERT_TRUE(exited_with(output, 1));

    const auto frame = test_support::read_png(path("frame.png"));
    ASSERT_TRUE(frame) << "frame.png does not decode";
    expect_table_is_the_verdict_on(output, *frame, picture::BlendEquation::reverse_subtract);
    const auto probe = output.first_probe();
    ASSERT_TRUE(probe) << output.text;
    EXPECT_EQ(frame->at(probe->x, probe->y), probe->observed);
    EXPECT_EQ(picture::expected_pixel(probe->x, probe->y, frame->width, frame->height,
                                     picture::BlendEquation::reverse_subtract)
                  .colour,
              probe->expected);

    const auto diff = test_support::read_png(path("diff.png"));
    ASSERT_TRUE(diff) << "diff.png does not decode";
    const long marked = std::count(diff->pixels.begin(), diff->pixels.end(),
                                   picture::mismatch_colour);
    EXPECT_EQ(marked, output.table()["all"].wrong);
    EXPECT_EQ(diff->at(probe->x, probe->y), picture::mismatch_colour);

    const std::map<std::string, std::string> blended_failed = {{"clear", ""},
        {"background", ""}, {"blended", "failure"}, {"reference", ""}, {"exit on Escape", ""}};
    EXPECT_EQ(junit_cases(path("report.xml")), blended_failed);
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
         "the program ended with signal 11"},
        {"no such screen", {"--display", missing_screen}, "cannot open display " + missing_screen},
        {"no GLX", {"--display", no_glx.display_name()},
         "display " + no_glx.display_name() + " has no GLX or no RGB double-buffered visual"},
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
        EXPECT_EQ(junit_cases(path("report.xml")), errored);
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
    EXPECT_EQ(output.table()["all"].wrong, 0) << output.text;
    const std::map<std::string, std::string> escape_failed = {{"clear", ""}, {"background", ""},
        {"blended", ""}, {"reference", ""}, {"exit on Escape", "failure"}};
    EXPECT_EQ(junit_cases(path("report.xml")), escape_failed);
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
        EXPECT_EQ(output.table()["all"].wrong, 0) << output.text;
        EXPECT_NE(output.text.find("The program's console report:\n" + test.report_line + "\n"),
                  std::string::npos)
            << output.text;
        const auto junit = junit_cases(path("report.xml"));
        ASSERT_TRUE(junit);
        EXPECT_EQ(junit->at("exit on Escape"), test.junit_escape);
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
        EXPECT_EQ(junit_cases(path("report.xml")), errored);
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
    EXPECT_TRUE(output.table().empty()) << "pixels were judged:\n" << output.text;
    const auto frame = test_support::read_png(path("frame.png"));
    ASSERT_TRUE(frame) << "frame.png does not decode";
    EXPECT_EQ(std::count(frame->pixels.begin(), frame->pixels.end(), picture::Rgb{}),
              static_cast<long>(frame->pixels.size()));
    const std::map<std::string, std::string> failed = {{"run", "failure"}};
    EXPECT_EQ(junit_cases(path("report.xml")), failed);
}
