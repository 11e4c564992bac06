// reverse-blend-check on Wayland desktops, through XWayland: Weston 10 (its
// headless backend; it runs as root, as CI does) and mutter 43 (GNOME's,
// headless with a virtual monitor, under a D-Bus session of its own).  Each
// test starts the compositor, runs the check on it several times on Mesa's
// llvmpipe (the sound driver), and asserts a PASS every time with Escape
// going the way that desktop lets it: under Weston the X input focus stays on
// None, so it must be sent to the window directly; under mutter it is typed.
// Then the compositor is asked to end, and none of its X sockets or lock
// files may be left.  A compositor that is not installed, or does not start,
// makes its test skip.  On failure: the run, the check's output, the
// compositor's log.
#include "x_harness/headless_compositor.h"
#include "support/server_leftovers.h"
#include "x_harness/child_process.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int runs = 5;

struct CompositorCase {
    x_harness::CompositorKind kind;
    // How the check must say Escape went: the start of its line.  Under
    // Weston, the reason it was sent is left open: on a loaded machine
    // Weston may take the focus back only after the check has seen it stay,
    // and then the typed key is not acted on.
    const char *escape_line;
};

void PrintTo(const CompositorCase &test, std::ostream *out)
{
    *out << x_harness::compositor_name(test.kind);
}

const CompositorCase compositor_cases[] = {
    {x_harness::CompositorKind::weston,
     "Escape delivered: sent to the window directly (XSendEvent): "},
    {x_harness::CompositorKind::mutter,
     "Escape delivered: typed through XTest with the input focus on the window."},
};

struct CheckRun {
    x_harness::Ending ending;
    std::string text;
};

CheckRun run_check(const x_harness::HeadlessCompositor &compositor, const std::string &output)
{
    x_harness::LaunchOptions options;
    options.path = REVERSE_BLEND_CHECK;
    options.arguments = {"--display", compositor.display_name()};
    options.environment = {{"GALLIUM_DRIVER", "llvmpipe"}};
    if (!compositor.xauthority().empty())
        options.environment.emplace_back("XAUTHORITY", compositor.xauthority());
    options.stdout_path = output;
    x_harness::ChildProcess check(options);
    CheckRun run;
    run.ending = check.wait_for_end(60.0).value_or(x_harness::Ending{false, SIGKILL});
    run.text = x_harness::read_file(output).value_or("");
    return run;
}

}  // namespace

class WaylandCheck : public ::testing::TestWithParam<CompositorCase> {};

TEST_P(WaylandCheck, PassesEveryRunAndLeavesNothingBehind)
{
    const CompositorCase &test = GetParam();
    const char *name = x_harness::compositor_name(test.kind);
    const auto missing = x_harness::missing_compositor_programs(test.kind);
    if (!missing.empty())
        GTEST_SKIP() << name << " needs " << missing.front() << ", which is not installed";
    x_harness::HeadlessCompositor compositor({.kind = test.kind});
    if (!compositor.started())
        GTEST_SKIP() << name << " did not start; its log:\n" << compositor.log();

    const std::string output = ::testing::TempDir() + "wayland-check-" + name + "-" +
                               std::to_string(getpid()) + ".txt";
    for (int run = 1; run <= runs; ++run) {
        SCOPED_TRACE(std::string(name) + " run " + std::to_string(run) + " of " +
                     std::to_string(runs));
        const CheckRun check = run_check(compositor, output);
        EXPECT_TRUE(check.ending.exited_with(0))
            << "ended with " << x_harness::describe_ending(check.ending) << "; output:\n"
            << check.text << "\ncompositor log:\n"
            << compositor.log();
        EXPECT_NE(check.text.find("\nPASS: "), std::string::npos) << check.text;
        EXPECT_NE(check.text.find(std::string("\n") + test.escape_line), std::string::npos)
            << check.text;
    }
    unlink(output.c_str());

    const std::vector<std::string> displays = compositor.held_displays();
    EXPECT_TRUE(compositor.stop()) << name << " did not end within 10 s of SIGTERM";
    const timespec stopped = test_support::realtime_now();
    for (const std::string &display : displays)
        EXPECT_EQ(test_support::server_leftovers(display, stopped), std::vector<std::string>{})
            << name << " left these behind for " << display;
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandCheck, ::testing::ValuesIn(compositor_cases),
                         [](const ::testing::TestParamInfo<CompositorCase> &info) {
                             return std::string(x_harness::compositor_name(info.param.kind));
                         });

// --server xwayland: the check starts a headless Weston of its own, with its
// GL renderer, and runs on its XWayland whatever DISPLAY says; here the
// renderer is llvmpipe, as there is no GPU.  Nothing of it is left: no
// socket or lock file of its display, no runtime folder in TMPDIR, and
// Weston's XWayland is not taken for something the program left running.
TEST(WaylandServer, XwaylandOfItsOwnWestonPassesAndLeavesNothingBehind)
{
    const auto missing = x_harness::missing_compositor_programs(x_harness::CompositorKind::weston);
    if (!missing.empty())
        GTEST_SKIP() << "weston needs " << missing.front() << ", which is not installed";
    const std::string directory =
        ::testing::TempDir() + "wayland-server-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    const std::string output = directory + "/output.txt";
    x_harness::LaunchOptions options;
    options.path = REVERSE_BLEND_CHECK;
    options.arguments = {"--server", "xwayland"};
    options.environment = {{"GALLIUM_DRIVER", "llvmpipe"}, {"DISPLAY", ":9999"},
                           {"TMPDIR", directory}};
    options.stdout_path = output;
    x_harness::ChildProcess check(options);
    const x_harness::Ending ending = check.wait_for_end(60.0).value_or(x_harness::Ending{false, SIGKILL});
    const timespec ended = test_support::realtime_now();
    const std::string text = x_harness::read_file(output).value_or("");
    ASSERT_TRUE(ending.exited_with(0)) << x_harness::describe_ending(ending) << "; output:\n" << text;
    EXPECT_NE(text.find("\nPASS: "), std::string::npos) << text;

    const std::regex place_line(
        "^--server xwayland: running on the XWayland of a private headless Weston at (:[0-9]+); "
        "Weston's GL renderer: llvmpipe [^\n]*\\.\n");
    std::smatch place;
    ASSERT_TRUE(std::regex_search(text, place, place_line)) << text;
    EXPECT_NE(text.find("on display " + place[1].str() + ".\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Ended what the program left running"), std::string::npos) << text;
    EXPECT_EQ(text.find("This machine has a GPU"), std::string::npos) << text;

    EXPECT_EQ(test_support::server_leftovers(place[1].str(), ended), std::vector<std::string>{});
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        if (entry.path().filename() != "output.txt")
            left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{});
    std::filesystem::remove_all(directory);
}
