// Runs the real program on a private X display for one test, and gives the
// test what a person at that display would see and do.
#pragma once

#include "reverse_blend_verify/child_process.h"
#include "reverse_blend_verify/frame_oracle.h"
#include "reverse_blend_verify/x_display.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern const char *const window_title;

// The display the tests run on: the one scripts/test.sh started, named in
// REVERSE_BLEND_TEST_DISPLAY, or else a private Xvfb of this test binary's
// own.  Never the user's DISPLAY.
const std::string &test_display_name();

struct ProgramStart {
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> arguments;
    bool with_driver_fixture = false;  // preload the stand-in driver answers
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Starts the program and waits for its window; fails the test if none
    // shows.
    void start_program(const ProgramStart &start = {});

    // The window's picture once it is drawn and stable.
    verify::Frame stable_frame();

    verify::Ending wait_for_end(double seconds = 10.0);

    std::string stdout_text() const;

    verify::DisplayHandle display_;
    std::unique_ptr<verify::ChildProcess> program_;
    Window window_ = 0;
    std::string stdout_path_;
};

// Holds the frame against the oracle; on failure says where, what was
// expected and what was observed.
::testing::AssertionResult frame_matches(const verify::Frame &frame,
                                         verify::BlendEquation equation, int step = 1);
