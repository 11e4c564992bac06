/*
 * Runs the program on an X display for each test, observes it through an X connection and the
 * files it writes, and clears it away afterwards. SetUp chooses the display, connects to it and
 * names the output files. start_program then sets program_ and window_, which the picture, key and
 * ending helpers rely on, so it has to come before them. Derived fixtures change the server by
 * overriding display_for_tests, which SetUp calls.
 */
#include "support/program_fixture.h"

#include "support/window_closing.h"
#include "x_harness/deadline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace test_support {

const std::string &test_display_name()
{
    // Settled once, on the first call. The server is a static too, so it lasts until the process
    // exits, and it is not started at all when the variable names a display.
    static const std::string name = [] {
        if (const char *given = std::getenv("REVERSE_BLEND_TEST_DISPLAY"))
            return std::string(given);
        static x_harness::XvfbServer server;
        return server.display_name();
    }();
    return name;
}

std::string renderer_of(const std::string &gallium_driver)
{
    // virpipe is the client end of virgl, and its renderer says so.
    return gallium_driver == "virpipe" ? "virgl" : gallium_driver;
}

std::string requested_driver_missing(const picture::ProbeResult &probe,
                                     const std::string &display_name)
{
    const char *requested = std::getenv("GALLIUM_DRIVER");
    if (!requested)
        return {};
    if (!probe.driver)
        return "GALLIUM_DRIVER=" + std::string(requested) + " gives no GL on " + display_name +
               ": " + probe.failure;
    // rfind from position 0 tests for a prefix. With GALLIUM_DRIVER=virpipe the renderer must
    // begin with "virgl", so one that begins with "llvmpipe" yields the message.
    if (probe.driver->renderer.rfind(renderer_of(requested), 0) != 0)
        return "GALLIUM_DRIVER=" + std::string(requested) + " is not there: the renderer is " +
               probe.driver->renderer;
    return {};
}

std::string expected_report(const picture::DriverInfo &driver)
{
    return "Vellock's reverse subtractive blending test\n"
           "Mail: blend-test@example.org\n"
           "Homepage: https://example.org/reverse-blend/\n"
           "\n"
           "Vendor: " + driver.vendor + "\n"
           "Version: " + driver.version + "\n"
           "Renderer: " + driver.renderer + "\n";
}

}  // namespace test_support

namespace {

constexpr double window_timeout = 10.0;  // seconds, for the window to show
constexpr double frame_timeout = 10.0;   // and for a stable picture

}  // namespace

void ProgramTest::SetUp()
{
    display_name_ = display_for_tests();
    // A fatal failure here skips the test's body, but GoogleTest still calls TearDown, so
    // end_program has to cope with a null program_ and display_.
    ASSERT_FALSE(display_name_.empty()) << "no X display for the tests (is Xvfb installed?)";
    display_ = x_harness::open_display(display_name_);
    ASSERT_TRUE(display_) << "cannot open display " << display_name_;
    // A parameterised test's name holds a slash.
    std::string test_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test_name.begin(), test_name.end(), '/', '_');
    // The process id keeps apart the files of test processes that run side by side.
    const std::string file_base =
        ::testing::TempDir() + "reverse-blend-" + std::to_string(getpid()) + "-" + test_name;
    stdout_path_ = file_base + "-stdout";
    driver_log_path_ = file_base + "-driver-log";

    if (std::getenv("GALLIUM_DRIVER") && display_has_glx()) {
        // Called for its effect: it fills probe_, which the next line reads.
        driver();
        const std::string missing = test_support::requested_driver_missing(probe_, display_name_);
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }
}

void ProgramTest::TearDown()
{
    end_program();
    std::remove(stdout_path_.c_str());
    std::remove(driver_log_path_.c_str());
}

std::string ProgramTest::display_for_tests()
{
    return test_support::test_display_name();
}

std::string PrivateDisplayTest::display_for_tests()
{
    private_server_ = std::make_unique<x_harness::XvfbServer>(private_display_options());
    return private_server_->display_name();
}

void PrivateDisplayTest::stop_private_display()
{
    // Our own connection goes first: Xlib ends a process whose server is gone.
    display_.reset();
    // With display_ null, end_program in TearDown leaves out its wait for the window, which has no
    // connection left to ask on.
    private_server_->stop();
}

::testing::AssertionResult ProgramTest::start_program(const ProgramStart &start)
{
    // The old window must be gone before the search below, which goes by title and could otherwise
    // find it instead of the new one.
    end_program();
    x_harness::LaunchOptions options;
    options.path = REVERSE_BLEND_PROGRAM;
    options.arguments = start.arguments;
    options.environment = start.environment;
    options.environment.emplace_back("DISPLAY", display_name_);
    // command_ takes the place of the program, and what follows its first word goes before the
    // test's own arguments: {"runner", "file"} with the argument "x" runs as runner file x.
    if (!command_.empty()) {
        options.path = command_.front();
        options.arguments.insert(options.arguments.begin(), command_.begin() + 1, command_.end());
    }
    if (start.with_driver_fixture) {
        options.environment.emplace_back("DRIVER_FIXTURE_LOG", driver_log_path_);
        // Remove the log of an earlier start in the same test, so that driver_log_count counts
        // this run alone.
        std::remove(driver_log_path_.c_str());
    }
    if (const std::string preload =
            test_support::test_preload(start.with_driver_fixture, command_.empty());
        !preload.empty())
        options.environment.emplace_back("LD_PRELOAD", preload);
    options.stdout_path = stdout_path_;
    options.stdout_fd = start.stdout_fd;
    options.stdout_closed = start.stdout_closed;
    program_ = std::make_unique<x_harness::ChildProcess>(options);
    if (!program_->started())
        return ::testing::AssertionFailure() << "cannot start " << options.path;
    if (!start.wait_for_window)
        return ::testing::AssertionSuccess();

    const auto window = x_harness::while_running(*program_, window_timeout, [&] {
        return x_harness::find_window(display_.get(), x_harness::program_window_title, 0.1);
    });
    if (window) {
        window_ = *window;
        return ::testing::AssertionSuccess();
    }
    // A wait of 0 seconds only asks, so that the message can tell a program that ended from one
    // that runs on without a window.
    if (const auto ending = program_->wait_for_end(0.0))
        return ::testing::AssertionFailure() << "the program ended with "
                                             << x_harness::describe_ending(*ending)
                                             << " before showing a window";
    return ::testing::AssertionFailure() << "no window titled \"" << x_harness::program_window_title
                                         << "\" appeared within " << window_timeout << " s";
}

void ProgramTest::end_program()
{
    if (program_)
        program_->kill_now();
    // A window of the program just ended may linger a moment in the server,
    // where the next test would find it under the same title.
    if (display_ && window_ != 0) {
        // EXPECT rather than ASSERT, so that window_ is still reset below when the wait fails.
        EXPECT_TRUE(test_support::wait_for_window_gone(display_.get(), window_, 10.0))
            << "the window outlived its program";
    }
    window_ = 0;
}

const std::optional<picture::DriverInfo> &ProgramTest::driver()
{
    // A separate flag, because a probe that found no driver is an answer as well and is not to be
    // repeated.
    if (!driver_probed_) {
        probe_ = picture::probe_driver(display_name_, 10.0);
        driver_probed_ = true;
    }
    return probe_.driver;
}

::testing::AssertionResult ProgramTest::stable_frame(picture::Frame *frame)
{
    auto stable = x_harness::while_running(*program_, frame_timeout, [&] {
        return x_harness::wait_for_stable_frame(display_.get(), window_, 0.5);
    });
    if (!stable) {
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "the window showed no stable picture within " << frame_timeout << " s";
        if (const auto ending = program_->wait_for_end(0.0))
            failure << " (the program ended with " << x_harness::describe_ending(*ending) << ")";
        return failure;
    }
    // A caller that only wants to wait for the picture passes null.
    if (frame)
        *frame = std::move(*stable);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ProgramTest::picture_settles_to(picture::BlendEquation equation,
                                                           int step)
{
    // After a resize the old picture may still be stable, so a mismatch is final only once 20 s
    // have passed, and the last mismatch is what the caller sees. The clock is checked only after
    // a comparison, so at least one frame is judged. Each wait for a frame has a limit of its own:
    // one begun at 19 s may last until about 29 s.
    const auto deadline = x_harness::deadline_after(20.0);
    for (;;) {
        const auto frame =
            x_harness::wait_for_stable_frame(display_.get(), window_, frame_timeout);
        if (!frame)
            return ::testing::AssertionFailure() << "the window showed no stable picture";
        ::testing::AssertionResult result = test_support::frame_matches(*frame, equation, step);
        if (result || std::chrono::steady_clock::now() > deadline)
            return result;
    }
}

::testing::AssertionResult ProgramTest::still_running()
{
    if (const auto ending = program_->wait_for_end(0.0))
        return ::testing::AssertionFailure()
               << "the program ended with " << x_harness::describe_ending(*ending);
    return ::testing::AssertionSuccess();
}

std::optional<x_harness::Ending> ProgramTest::wait_for_end(double seconds)
{
    return program_->wait_for_end(seconds);
}

std::optional<x_harness::Ending> ProgramTest::ending_on_escape()
{
    if (!x_harness::send_key(display_.get(), window_, "Escape")) {
        // The empty result alone would read as a program that ignored Escape, so the real cause is
        // recorded here.
        ADD_FAILURE() << "Escape could not be typed into the window";
        return std::nullopt;
    }
    return wait_for_end();
}

std::string ProgramTest::stdout_text() const
{
    return x_harness::read_file(stdout_path_).value_or("");
}

std::vector<std::string> ProgramTest::driver_log() const
{
    // A log that cannot be read gives no lines, and so a count of 0.
    std::istringstream text(x_harness::read_file(driver_log_path_).value_or(""));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

long ProgramTest::driver_log_count(const std::string &line) const
{
    const std::vector<std::string> log = driver_log();
    // Whole lines are compared, so an entry that merely contains the text does not count. The file
    // is read anew for each call, so the count can grow while the program runs.
    return std::count(log.begin(), log.end(), line);
}
