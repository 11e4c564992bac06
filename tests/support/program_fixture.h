// Runs the real program on an X display for one test, and gives the test
// what a person at that display would see and do.
//
// CTest tells the kinds of test apart by their fixture's name (see
// tests/CMakeLists.txt), and the fixture makes the name true:
//   ProgramTest, PictureTest        on the shared test display, taking turns
//                                   (the window always opens at (0, 0));
//   ...PrivateDisplayTest,          on an X server of the test's own, which
//   ...PrivateDisplayPictureTest    the fixture starts before the test and
//                                   ends after it; these run side by side;
//   ...PictureTest                  labelled "picture": run again on each
//                                   software driver.
// The fixtures are outside namespace test_support for that reason.
#pragma once

#include "picture/driver_probe.h"
#include "picture/frame_oracle.h"
#include "support/frame_matching.h"
#include "support/test_programs.h"
#include "x_harness/child_process.h"
#include "x_harness/x_display.h"
#include "x_harness/xvfb_server.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// The display the tests run on: the one scripts/test.sh started, named in
// REVERSE_BLEND_TEST_DISPLAY, or else a private Xvfb of this test binary's
// own.  Never the user's DISPLAY.
const std::string &test_display_name();

// How the renderer string of the driver that GALLIUM_DRIVER names begins.
std::string renderer_of(const std::string &gallium_driver);

// Why the driver that GALLIUM_DRIVER names is not what `probe` found on the
// display (it gave no GL, or another renderer answered); empty when it is,
// or when none is named.  A test of that driver is skipped then.
std::string requested_driver_missing(const picture::ProbeResult &probe,
                                     const std::string &display_name);

// The six-line console report the program must print for this driver.
std::string expected_report(const picture::DriverInfo &driver);

}  // namespace test_support

// How to start the program, by named fields:
//   start_program({.environment = {{"NAME", "value"}}, .with_driver_fixture = true})
struct ProgramStart {
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> arguments;
    // Preload the stand-in driver answers, with its call log at
    // driver_log_path_.
    bool with_driver_fixture = false;
    // Standard output is this descriptor (a pipe, a terminal) instead of the
    // file at stdout_path_, or closed.
    int stdout_fd = -1;
    bool stdout_closed = false;
    // Whether start_program waits for the window; false for a program that
    // is to end without showing one.
    bool wait_for_window = true;
};

// Tests on the shared display.  When GALLIUM_DRIVER names a driver and the
// display's GL is another one, the test is skipped: it would not test the
// driver asked for.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the program, ending one started before, and waits for its window
    // while the program runs.  Use as ASSERT_TRUE(start_program(...)): a
    // failed start then ends the test at once, with one failure that says
    // what happened.
    [[nodiscard]] ::testing::AssertionResult start_program(const ProgramStart &start = {});
    // Kills the program and waits for its window to go.
    void end_program();

    // What GL the program finds on this test's display; empty without GLX.
    const std::optional<picture::DriverInfo> &driver();

    // Waits for the window's picture to be drawn and stable, and puts it in
    // `frame` when one is given.  Use as ASSERT_TRUE(stable_frame(...)): a
    // failure (none within 10 s, or the program ended first) ends the test.
    [[nodiscard]] ::testing::AssertionResult stable_frame(picture::Frame *frame = nullptr);
    // Waits for the window to show the equation's picture at its current
    // size (the program redraws after a resize in its own time); judges every
    // step-th pixel.
    ::testing::AssertionResult picture_settles_to(picture::BlendEquation equation,
                                                  int step = 1);
    // Success while the program runs; else says how it ended.
    ::testing::AssertionResult still_running();

    // How the program ended; empty when it was still running after `seconds`.
    std::optional<x_harness::Ending> wait_for_end(double seconds = 10.0);
    // Presses Escape in the window and waits for the program to end.
    std::optional<x_harness::Ending> ending_on_escape();

    std::string stdout_text() const;
    // The driver fixture's call log, one entry a line.
    std::vector<std::string> driver_log() const;
    // How many of its lines read `line`.
    long driver_log_count(const std::string &line) const;

    // Declared first, so that it outlives the connection and the program.
    std::unique_ptr<x_harness::XvfbServer> private_server_;
    std::string display_name_;
    x_harness::DisplayHandle display_;
    std::unique_ptr<x_harness::ChildProcess> program_;
    Window window_ = 0;
    std::string stdout_path_;
    std::string driver_log_path_;
    // What start_program runs, when not the program itself: Wine and the
    // Windows build, say.  The sanitizer runtime is not preloaded into it.
    std::vector<std::string> command_;

private:
    // The name of the display this fixture's tests run on; empty when there
    // is none.
    virtual std::string display_for_tests();
    // False for a display made without GLX, where no driver can be checked.
    virtual bool display_has_glx() const { return true; }

    picture::ProbeResult probe_;
    bool driver_probed_ = false;
};

// The picture tests on the shared display.
class PictureTest : public ProgramTest {};

// Tests on an X server of their own, started for each test.  A fixture for
// another kind of server derives from this one, names the server's options
// and keeps "PrivateDisplayTest" (or "PrivateDisplayPictureTest") at the end
// of its name.
class PrivateDisplayTest : public ProgramTest {
protected:
    // Ends the private server under the running program, as a crash would.
    void stop_private_display();

private:
    virtual x_harness::XvfbOptions private_display_options() const { return {}; }
    std::string display_for_tests() override;
};

// A server without the GLX extension.
class NoGlxPrivateDisplayTest : public PrivateDisplayTest {
    x_harness::XvfbOptions private_display_options() const override
    {
        return {.extra_arguments = {"-extension", "GLX"}};
    }
    bool display_has_glx() const override { return false; }
};

// Picture tests on a screen large enough for the window to grow to
// screen_size x screen_size and still be read back whole.
class LargePrivateDisplayPictureTest : public PrivateDisplayTest {
protected:
    static constexpr int screen_size = 4096;

private:
    x_harness::XvfbOptions private_display_options() const override
    {
        return {.screen_width = screen_size, .screen_height = screen_size};
    }
};
