/*
 * Starts the tested program on an X display, waits for its window, and hands its picture, its
 * ending and its captured output to a test. SetUp opens the display and picks the output path,
 * start_program launches the child and sets window_, and stable_frame, wait_for_end and
 * stdout_text then work on that state, so a test calls start_program first. frame_matches stands
 * apart from the fixture and turns the oracle's verdict on a frame into a gtest result.
 */
#include "program_fixture.h"

#include "reverse_blend_verify/xvfb_server.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

const char *const window_title = "Reverse subtractive blending";

const std::string &test_display_name()
{
    // Settled at the first call and kept for the process. The server is a static inside the
    // lambda, so it starts only when the variable is unset, and then lives until the process
    // exits.
    static const std::string name = [] {
        if (const char *given = std::getenv("REVERSE_BLEND_TEST_DISPLAY"))
            return std::string(given);
        static verify::XvfbServer server;
        return server.display_name();
    }();
    return name;
}

void ProgramTest::SetUp()
{
    ASSERT_FALSE(test_display_name().empty()) << "no X display for the tests (is Xvfb installed?)";
    display_ = verify::open_display(test_display_name());
    ASSERT_TRUE(display_) << "cannot open display " << test_display_name();
    // The process id and the test's name keep apart the output of tests that run at the same time.
    stdout_path_ = ::testing::TempDir() + "reverse-blend-stdout-" + std::to_string(getpid()) +
                   "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

void ProgramTest::start_program(const ProgramStart &start)
{
    verify::LaunchOptions options;
    options.path = REVERSE_BLEND_PROGRAM;
    options.arguments = start.arguments;
    options.environment = start.environment;
    options.environment.emplace_back("DISPLAY", test_display_name());
    if (start.with_driver_fixture)
        options.environment.emplace_back("LD_PRELOAD", DRIVER_FIXTURE_LIBRARY);
    options.stdout_path = stdout_path_;
    program_ = std::make_unique<verify::ChildProcess>(options);
    ASSERT_TRUE(program_->started());

    const auto window = verify::find_window(display_.get(), window_title, 10.0);
    ASSERT_TRUE(window) << "no window titled \"" << window_title << "\" appeared";
    window_ = *window;
}

verify::Frame ProgramTest::stable_frame()
{
    const auto frame = verify::wait_for_stable_frame(display_.get(), window_, 10.0);
    EXPECT_TRUE(frame) << "the window showed no stable picture";
    return frame.value_or(verify::Frame{});
}

verify::Ending ProgramTest::wait_for_end(double seconds)
{
    const auto ending = program_->wait_for_end(seconds);
    EXPECT_TRUE(ending) << "the program was still running after " << seconds << " s";
    return ending.value_or(verify::Ending{});
}

std::string ProgramTest::stdout_text() const
{
    std::ifstream file(stdout_path_);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

::testing::AssertionResult frame_matches(const verify::Frame &frame,
                                         verify::BlendEquation equation, int step)
{
    const verify::FrameVerdict verdict = verify::judge_frame(frame, equation, step);
    // Asked before matches(): a frame with no judged pixel has no mismatch to show either, and
    // must not count as a match.
    if (verdict.judged() == 0)
        return ::testing::AssertionFailure()
               << "no pixel of the " << frame.width << "x" << frame.height << " frame was judged";
    if (verdict.matches())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the " << frame.width << "x" << frame.height << " frame is not the "
           << verify::equation_name(equation) << " picture:\n"
           << verify::describe_mismatches(verdict);
}
