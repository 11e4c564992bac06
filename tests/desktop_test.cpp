// reverse-blend-check on real desktops.  Each test starts a private Xvfb with
// Debian's window managers and compositors on it, as a tester's desktop has
// them: openbox (stacking, reparenting, decorated), openbox with the picom
// compositor, i3 (tiling, started with a config file of ours so that its
// first-start dialog stays away), herbstluftwm (tiling, its screen split with
// a second window), or a window manager of our own that resizes every window
// as it maps it.  It runs the tool there as a tester would, several times,
// with the real program and Mesa's driver, and reads its exit status and
// output.
//
// What must hold: the sound driver PASSes every run; a frame shown before the
// window's size settled (a tiling window manager's resize) is reported as a
// frame of an older size, never blamed on the driver; a covered window is
// never judged; the tool judges and closes only its own program's window, so
// that a second program of the same title and a second check on the same
// display are left alone.  A desktop program the machine lacks makes its test
// skipped, never passed.  On failure the test names the desktop and the run
// and shows the tool's whole output.
#include "support/desktop.h"
#include "support/test_programs.h"

#include "x_harness/child_process.h"
#include "x_harness/window_owner.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using test_support::CheckRun;
using test_support::CheckToolRun;
using test_support::Desktop;
using test_support::DesktopProgram;

namespace {

// The note the tool gives a first frame of an older window size.
const char *const stale_cause =
    "the driver presented a frame of an older window size: not a blending fault";

// The desktops, by name.  "own_resizing" is ours: no package needed.
enum class Kind {
    bare, openbox, openbox_picom, i3, i3_first_start, herbstluftwm_split, own_resizing
};

// The dialog i3 opens over everything when it starts without a config file.
const char *const i3_dialog_title = "i3: first configuration";

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        directory_ = ::testing::TempDir() + "reverse-blend-desktop-" + std::to_string(getpid()) +
                     "-" + name;
        mkdir(directory_.c_str(), 0755);
    }

    // A test that passed leaves nothing; a failed one keeps its files for a
    // reader and says where they are.
    void TearDown() override
    {
        if (HasFailure()) {
            std::cerr << "The test's files are kept in " << directory_ << "\n";
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    std::string path(const std::string &name) const { return directory_ + "/" + name; }

    // Starts the desktop; the test is skipped when the machine lacks one of
    // its programs, and fails when it does not come up.
    void start(Kind kind, const x_harness::XvfbOptions &server = {})
    {
        std::vector<DesktopProgram> programs;
        const std::string managing = "_NET_SUPPORTING_WM_CHECK";
        const DesktopProgram openbox = {{"openbox"}, managing, ""};
        switch (kind) {
        case Kind::bare:
        case Kind::own_resizing:
            break;
        case Kind::openbox:
            programs = {openbox};
            break;
        case Kind::openbox_picom:
            programs = {openbox, {{"picom", "--backend", "xrender"}, "", "_NET_WM_CM_S0"}};
            break;
        case Kind::i3:
            std::ofstream(path("i3.config")) << "# i3 config file (v4)\n"
                                                "font pango:monospace 8\n";
            programs = {{{"i3", "-c", path("i3.config")}, managing, ""}};
            break;
        case Kind::i3_first_start:
            // Its own config file in /etc, which starts the dialog.
            programs = {{{"i3"}, managing, ""}};
            break;
        case Kind::herbstluftwm_split: {
            // Our own (empty) autostart: no panel, no key bindings.
            const std::string autostart = path("herbstluftwm-autostart");
            std::ofstream(autostart) << "#!/bin/sh\n";
            chmod(autostart.c_str(), 0755);
            programs = {{{"herbstluftwm", "--autostart", autostart}, managing, ""}};
            break;
        }
        }
        desktop_ = std::make_unique<Desktop>(programs, directory_, server);
        if (!desktop_->missing_program().empty())
            GTEST_SKIP() << desktop_->missing_program() << " is not installed";
        ASSERT_EQ(desktop_->failure(), "");
        if (kind == Kind::own_resizing) {
            resizing_ = std::make_unique<test_support::ResizingWindowManager>(
                desktop_->display_name(), 900, 700);
            ASSERT_TRUE(resizing_->managing());
        }
        if (kind == Kind::i3_first_start) {
            ASSERT_TRUE(test_support::wait_for_shown_title(desktop_->display(), i3_dialog_title,
                                                           10.0))
                << "i3 showed no first-start dialog";
        }
        if (kind == Kind::herbstluftwm_split) {
            // A second window beside the program's: the screen is split.
            others_.push_back(std::make_unique<test_support::OtherWindow>(
                desktop_->display_name(), "Second window", 0, 0, 400, 300, false));
            ASSERT_TRUE(others_.back()->wait_until_shown(10.0));
        }
    }

    CheckToolRun start_check(const std::string &name,
                             std::vector<std::pair<std::string, std::string>> environment = {},
                             std::vector<std::string> arguments = {},
                             bool with_driver_fixture = false)
    {
        arguments.insert(arguments.begin(), {"--display", desktop_->display_name()});
        return CheckToolRun(REVERSE_BLEND_CHECK, arguments, path(name + ".txt"),
                            std::move(environment), with_driver_fixture);
    }

    CheckRun check(const std::string &name, std::vector<std::string> arguments = {})
    {
        return start_check(name, {}, std::move(arguments)).finish();
    }

    std::string directory_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<test_support::ResizingWindowManager> resizing_;
    std::vector<std::unique_ptr<test_support::OtherWindow>> others_;
};

::testing::AssertionResult ended_with(const CheckRun &run, int status)
{
    if (run.ending.exited && run.ending.status == status)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected exit status " << status << ", got "
                                         << x_harness::describe_ending(run.ending)
                                         << "; output:\n" << run.text;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The value of a property of the JUnit report, "" when it has none.
std::string junit_property(const std::string &report_path, const std::string &name)
{
    std::ifstream file(report_path);
    std::ostringstream text;
    text << file.rdbuf();
    const std::string start = "<property name=\"" + name + "\" value=\"";
    const std::size_t at = text.str().find(start);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + start.size();
    return text.str().substr(from, text.str().find('"', from) - from);
}

struct DesktopCase {
    const char *name;
    Kind kind;
    // The size the window has when judged: 300x300 where the window manager
    // keeps the program's, 0 where it tiles (anything but 300x300).
    int width, height;
};

void PrintTo(const DesktopCase &test, std::ostream *out) { *out << test.name; }

const DesktopCase desktop_cases[] = {
    {"openbox", Kind::openbox, 300, 300},
    {"openbox_picom", Kind::openbox_picom, 300, 300},
    {"i3", Kind::i3, 0, 0},
    {"herbstluftwm_split", Kind::herbstluftwm_split, 0, 0},
    {"own_resizing", Kind::own_resizing, 900, 700},
};

constexpr int runs_per_desktop = 5;

}  // namespace

class EveryRun : public DesktopTest, public ::testing::WithParamInterface<DesktopCase> {};

// Several runs on one desktop, as a tester runs the check again and again:
// each PASSes, judged at the size the window manager gave, and a first frame
// that was wrong is put down to its older size, never to the driver.
TEST_P(EveryRun, PassesWithTheSoundDriver)
{
    const DesktopCase &test = GetParam();
    start(test.kind);
    if (IsSkipped() || HasFatalFailure())
        return;
    int stale = 0;
    for (int run_number = 1; run_number <= runs_per_desktop; ++run_number) {
        SCOPED_TRACE(std::string(test.name) + ", run " + std::to_string(run_number));
        const std::string report = path("report-" + std::to_string(run_number) + ".xml");
        const CheckRun run = check("run-" + std::to_string(run_number), {"--junit", report});
        ASSERT_TRUE(ended_with(run, 0));
        EXPECT_EQ(run.verdict_line(), "PASS: GL_EXT_blend_subtract is offered and the blended "
                                      "triangle is the background minus the source");

        // Judged at the size the window manager gave.
        const bool at_300 = contains(run.text, " 300x300 frame redrawn on the key");
        if (test.width == 0)
            EXPECT_FALSE(at_300) << "not tiled:\n" << run.text;
        else
            EXPECT_TRUE(contains(run.text, " " + std::to_string(test.width) + "x" +
                                               std::to_string(test.height) +
                                               " frame redrawn on the key"))
                << run.text;

        const std::string first = run.line_starting("First frame: ");
        const std::string property = junit_property(report, "first frame");
        if (first.empty()) {
            EXPECT_EQ(property, "right, as the redrawn frame is");
            continue;
        }
        ++stale;
        EXPECT_TRUE(contains(first, "wrong where the redrawn frame is right")) << first;
        EXPECT_TRUE(contains(first, stale_cause)) << first;
        EXPECT_EQ("First frame: " + property, first) << "the JUnit report says otherwise";
    }
    RecordProperty("stale_first_frames", stale);
}

INSTANTIATE_TEST_SUITE_P(Desktops, EveryRun, ::testing::ValuesIn(desktop_cases),
                         [](const ::testing::TestParamInfo<DesktopCase> &info) {
                             return std::string(info.param.name);
                         });

// A window manager that resizes the window as it maps it makes every first
// frame one of the older size; a driver that ignores the blend equation must
// still FAIL on the redrawn frame, the first frame noted as wrong as well.
TEST_F(DesktopTest, AStaleFirstFrameHidesNoDriverFault)
{
    start(Kind::own_resizing);
    ASSERT_FALSE(HasFatalFailure());
    const CheckRun run =
        start_check("run", {{"DRIVER_FIXTURE_EQUATION", "ignore"}}, {}, true).finish();
    ASSERT_TRUE(ended_with(run, 1));
    EXPECT_TRUE(contains(run.verdict_line(), "FAIL: the driver applied GL_FUNC_ADD"))
        << run.verdict_line();
    const std::string first = run.line_starting("First frame: ");
    EXPECT_TRUE(contains(first, "wrong as well")) << run.text;
    EXPECT_FALSE(contains(first, stale_cause)) << first;
}

class EveryStartUpFrame : public DesktopTest, public ::testing::WithParamInterface<DesktopCase> {
protected:
    // Five runs with the driver fixture's DRIVER_FIXTURE_EQUATION.
    void judge_runs(const char *equation_fault);
};

// Every frame the program presents at start-up is judged: an equation that
// takes effect only once the program redraws on a key (the driver fixture
// keeps GL_FUNC_ADD until then) FAILs wherever a start-up frame shows the
// blended triangle, however many GLUT draws there (under herbstluftwm often
// two, the settled one not the first).  A tiling window manager may leave
// only a frame of the older size, which holds no blended triangle: that one
// is named, never passed over in silence.
void EveryStartUpFrame::judge_runs(const char *equation_fault)
{
    const DesktopCase &test = GetParam();
    start(test.kind);
    if (IsSkipped() || HasFatalFailure())
        return;
    int failed = 0;
    for (int run_number = 1; run_number <= runs_per_desktop; ++run_number) {
        SCOPED_TRACE(std::string(test.name) + ", run " + std::to_string(run_number));
        const CheckRun run = start_check("run-" + std::to_string(run_number),
                                         {{"DRIVER_FIXTURE_EQUATION", equation_fault}}, {}, true)
                                 .finish();
        if (run.ending.exited && run.ending.status == 1) {
            ++failed;
            EXPECT_TRUE(contains(run.verdict_line(), "GL_FUNC_ADD")) << run.text;
            continue;
        }
        ASSERT_TRUE(ended_with(run, 0));
        // Passed over, never in silence: drawn over before it could be read
        // (two frames within a moment), or, where a tiling window manager
        // resized the window, of an older size or wrong as such frames are.
        EXPECT_TRUE(contains(run.text, "\nNot judged: ") ||
                    (test.width == 0 &&
                     (contains(run.line_starting("First frame: "), stale_cause) ||
                      contains(run.text, "\nNot held against the driver: "))))
            << "a start-up frame went unjudged:\n" << run.text;
    }
    RecordProperty("failed_runs", failed);
}

TEST_P(EveryStartUpFrame, IsJudged) { judge_runs("late"); }

// GLUT draws a second start-up frame at once, right, after a first drawn
// with GL_FUNC_ADD: the check follows the window from the moment it is
// made, so the first is seen even where the settled frame is the second.
TEST_P(EveryStartUpFrame, TheWrongFirstOfTwoIsJudged) { judge_runs("first-frame"); }

// Where the window keeps its size every start-up frame shows the fault.
const DesktopCase start_up_cases[] = {
    {"bare", Kind::bare, 300, 300},
    {"openbox", Kind::openbox, 300, 300},
    {"openbox_picom", Kind::openbox_picom, 300, 300},
    {"i3", Kind::i3, 0, 0},
    {"herbstluftwm_split", Kind::herbstluftwm_split, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Desktops, EveryStartUpFrame, ::testing::ValuesIn(start_up_cases),
                         [](const ::testing::TestParamInfo<DesktopCase> &info) {
                             return std::string(info.param.name);
                         });

struct CoveringCase {
    const char *name;
    Kind kind;
    bool leaves;  // the covering window goes away 2 s into the check
};

void PrintTo(const CoveringCase &test, std::ostream *out) { *out << test.name; }

class Covered : public DesktopTest, public ::testing::WithParamInterface<CoveringCase> {};

// A window over the program's: its pixels are never judged as the driver's.
// The tool waits for it to go, and when it stays gives ERROR naming it.
TEST_P(Covered, IsNeverJudged)
{
    const CoveringCase &test = GetParam();
    start(test.kind);
    if (IsSkipped() || HasFatalFailure())
        return;
    test_support::OtherWindow covering(desktop_->display_name(), "Covering window", 20, 40, 500,
                                       400, true);
    ASSERT_TRUE(covering.wait_until_shown(10.0));
    CheckToolRun tool = start_check("run");
    if (test.leaves) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        covering.destroy();
    }
    const CheckRun run = tool.finish();
    EXPECT_FALSE(contains(run.text, "FAIL")) << run.text;
    if (test.leaves) {
        EXPECT_TRUE(ended_with(run, 0));
        EXPECT_GT(run.seconds, 2.0) << "judged before the covering window went";
        return;
    }
    EXPECT_TRUE(ended_with(run, 2));
    EXPECT_TRUE(contains(run.verdict_line(), "ERROR: could not judge: no settled picture within "
                                             "10 s: the window is covered by window 0x"))
        << run.verdict_line();
    EXPECT_TRUE(contains(run.verdict_line(), "\"Covering window\"")) << run.verdict_line();
}

const CoveringCase covering_cases[] = {
    {"openbox_stays", Kind::openbox, false},
    {"openbox_leaves", Kind::openbox, true},
    {"i3_stays", Kind::i3, false},
    {"i3_leaves", Kind::i3, true},
};

INSTANTIATE_TEST_SUITE_P(Desktops, Covered, ::testing::ValuesIn(covering_cases),
                         [](const ::testing::TestParamInfo<CoveringCase> &info) {
                             return std::string(info.param.name);
                         });

// i3 started without a config file of ours floats its first-start dialog over
// everything: the program's window is covered, an ERROR names the dialog,
// never a FAIL, and no key of the check's goes to the dialog, which stays.
TEST_F(DesktopTest, IThreesFirstStartDialogIsNamedNotJudged)
{
    start(Kind::i3_first_start);
    if (IsSkipped() || HasFatalFailure())
        return;
    const CheckRun run = check("run");
    EXPECT_TRUE(ended_with(run, 2));
    EXPECT_FALSE(contains(run.text, "FAIL")) << run.text;
    EXPECT_TRUE(contains(run.verdict_line(), "the window is covered by window 0x"))
        << run.verdict_line();
    EXPECT_TRUE(contains(run.verdict_line(), std::string("\"") + i3_dialog_title + "\""))
        << run.verdict_line();
    EXPECT_TRUE(test_support::wait_for_shown_title(desktop_->display(), i3_dialog_title, 0.0))
        << "the dialog went";
}

struct SharedCase {
    const char *name;
    Kind kind;
};

void PrintTo(const SharedCase &test, std::ostream *out) { *out << test.name; }

const SharedCase shared_cases[] = {
    {"bare", Kind::bare}, {"openbox", Kind::openbox}, {"i3", Kind::i3}};

class SharedDisplay : public DesktopTest, public ::testing::WithParamInterface<SharedCase> {};

// A second program of the same title, started at the same moment as the
// check and drawing a wrong picture (its driver ignores the equation): the
// check judges its own program's window, and sends Escape to it alone.  The
// program places its window at (0,0) itself; the test moves the other one
// aside as soon as it shows (the check waits while it covers its own).
TEST_P(SharedDisplay, AnotherProgramOfTheSameTitleIsLeftAlone)
{
    start(GetParam().kind);
    if (IsSkipped() || HasFatalFailure())
        return;
    x_harness::LaunchOptions other;
    other.path = REVERSE_BLEND_PROGRAM;
    other.environment = {{"DISPLAY", desktop_->display_name()},
                         {"LD_PRELOAD", test_support::test_preload(true)},
                         {"DRIVER_FIXTURE_EQUATION", "ignore"}};
    x_harness::ChildProcess other_program(other);
    CheckToolRun tool = start_check("run");
    const auto other_window = x_harness::find_window_of_process(
        desktop_->display(), x_harness::program_window_title, other_program.pid(), 10.0);
    ASSERT_TRUE(other_window) << "the other program showed no window";
    test_support::move_window(desktop_->display(), *other_window, 600, 0);
    const CheckRun run = tool.finish();
    EXPECT_TRUE(ended_with(run, 0));
    EXPECT_TRUE(contains(run.text, "Escape: the program ended with exit status 1.")) << run.text;
    EXPECT_FALSE(contains(run.text, "Which window is the program's:")) << run.text;
    EXPECT_TRUE(other_program.running()) << "the other program was closed";
}

// Two checks at once on one display: each judges its own program and both
// PASS.  Where the windows open at one place, one waits for the other's to go.
TEST_P(SharedDisplay, TwoChecksAtOnceBothPass)
{
    start(GetParam().kind);
    if (IsSkipped() || HasFatalFailure())
        return;
    CheckToolRun first = start_check("first");
    CheckToolRun second = start_check("second");
    for (CheckToolRun *tool : {&first, &second}) {
        const CheckRun run = tool->finish();
        EXPECT_TRUE(ended_with(run, 0));
        EXPECT_TRUE(contains(run.text, "Escape: the program ended with exit status 1."))
            << run.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, SharedDisplay, ::testing::ValuesIn(shared_cases),
                         [](const ::testing::TestParamInfo<SharedCase> &info) {
                             return std::string(info.param.name);
                         });

// A server without X-Resource cannot say whose a window is, one without
// Damage when something was drawn: the tool falls back, says so, and still
// judges right.
TEST_F(DesktopTest, WithoutTheServersExtensionsItFallsBackAndSaysSo)
{
    const struct {
        const char *extension;
        const char *line;
    } cases[] = {
        {"X-Resource", "Which window is the program's: the X server has no X-Resource "
                       "extension; taking the first new window titled \"Reverse subtractive "
                       "blending\", which may be another program's."},
        {"DAMAGE", "The X server has no Damage extension: a frame counts as drawn once two "
                   "reads 50 ms apart agree."},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.extension);
        x_harness::XvfbOptions server;
        server.extra_arguments = {"-extension", test.extension};
        start(Kind::bare, server);
        ASSERT_FALSE(HasFatalFailure());
        const CheckRun run = check(std::string("run-") + test.extension);
        EXPECT_TRUE(ended_with(run, 0));
        EXPECT_EQ(run.line_starting(test.line), test.line) << run.text;
    }
}

// A window destroyed by another client (not a close request) leaves the
// program running without a window; the check ends with ERROR, and soon.
TEST_F(DesktopTest, AWindowDestroyedByAnotherClientEndsTheCheck)
{
    // Under a window manager, where the check waits 300 ms for the window to
    // settle: where none is, it reads the frame at once, and its whole run
    // may be over before the window goes.
    start(Kind::openbox);
    if (IsSkipped() || HasFatalFailure())
        return;
    CheckToolRun tool = start_check("run");
    const auto window =
        x_harness::find_window(desktop_->display(), x_harness::program_window_title, 20.0);
    ASSERT_TRUE(window) << "no window of the program showed";
    // Once the check follows the window (it holds a Damage object), well
    // inside the 300 ms it waits for the window to settle.
    ASSERT_TRUE(test_support::wait_until_client_holds(desktop_->display(), tool.pid(), "DamageExt",
                                                      20.0))
        << "the check never followed the window";
    test_support::destroy_window(desktop_->display(), *window);
    const CheckRun run = tool.finish(30.0);
    EXPECT_TRUE(ended_with(run, 2));
    EXPECT_TRUE(contains(run.verdict_line(), "the window was destroyed")) << run.text;
}
