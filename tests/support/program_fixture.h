// Runs the real program on an X display for one test, and gives the test
// what a person at that display would see and do.
#pragma once

#include "picture/driver_probe.h"
#include "picture/frame_oracle.h"
#include "support/frame_matching.h"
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

// The six-line console report the program must print for this driver.
std::string expected_report(const picture::DriverInfo &driver);

}  // namespace test_support

// The fixtures are outside the namespace: their names are the CTest filters
// in tests/CMakeLists.txt.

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
};

// Tests on the shared display.  Tests that need a server of their own (one
// without GLX, a larger screen, one to kill) call use_private_display() first.
// When GALLIUM_DRIVER names a driver and the display's GL is another one, the
// test is skipped: it would not test the driver asked for.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void use_private_display(const x_harness::XvfbOptions &options);
    // Ends the private server under the running program, as a crash would.
    void stop_private_display();

    // Starts the program without waiting for anything.
    void launch_program(const ProgramStart &start = {});
    // Starts the program and waits for its window; fails the test if none
    // shows.
    void start_program(const ProgramStart &start = {});
    // Kills the program and waits for its window to go.
    void end_program();

    // What GL the program finds on this test's display; empty without GLX.
    const std::optional<picture::DriverInfo> &driver();

    // The window's picture once it is drawn and stable.
    picture::Frame stable_frame();
    // Waits for the window to show the equation's picture at its current
    // size (the program redraws after a resize in its own time); judges every
    // step-th pixel.
    ::testing::AssertionResult picture_settles_to(picture::BlendEquation equation, int step = 1);

    x_harness::Ending wait_for_end(double seconds = 10.0);
    // Presses Escape in the window and waits for the program to end.
    x_harness::Ending end_with_escape();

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
    // What launch_program runs, when not the program itself: Wine and the
    // Windows build, say.  The sanitizer runtime is not preloaded into it.
    std::vector<std::string> command_;

private:
    std::optional<picture::DriverInfo> driver_;
    std::string driver_failure_;  // why there is no driver_
    bool driver_probed_ = false;
};

// The picture tests, labelled "picture" and run on each software driver.
class PictureTest : public ProgramTest {};
// Tests on an X server of their own; they need not wait for the shared one.
class PrivateDisplayTest : public ProgramTest {};
class PrivateDisplayPictureTest : public ProgramTest {};
