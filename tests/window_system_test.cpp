// What the window system may do to the running program: no GLX at all,
// resizes down to one pixel and up to 4096, a flood of keys, a long idle
// spell, a close from the window manager and the X server going away.
//
// The picture after a resize is held against the oracle at the new size; the
// rest is read from the outside as a user would see it: whether the program
// still runs, how it ended, what it printed, and from /proc its CPU time and
// resident memory.
#include "support/program_fixture.h"
#include "support/window_closing.h"

#include <chrono>
#include <iterator>
#include <thread>

using picture::BlendEquation;
using test_support::ended_by_exit;
using test_support::exited_with;

namespace {

void pause_for(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

TEST_F(NoGlxPrivateDisplayTest, WithoutGlxItEndsWithStatusOneAndPrintsNothing)
{
    ASSERT_TRUE(start_program({.wait_for_window = false}));
    EXPECT_TRUE(exited_with(wait_for_end(), 1));
    EXPECT_EQ(stdout_text(), "");
}

namespace {

struct Size {
    int width, height;
};

struct ResizeCase {
    const char *what;
    std::vector<Size> sizes;  // in turn; the picture is judged at the last
};

const ResizeCase resize_cases[] = {
    {"non-square, stretched to fill", {{600, 300}}},
    {"taller than wide", {{200, 450}}},
    {"one pixel, then back to 300x300", {{1, 1}, {300, 300}}},
};

}  // namespace

TEST_F(PictureTest, ResizedWindowShowsThePictureStretchedToFillIt)
{
    for (const ResizeCase &test : resize_cases) {
        SCOPED_TRACE(test.what);
        ASSERT_TRUE(start_program());
        ASSERT_TRUE(stable_frame());
        for (const Size size : test.sizes) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
            ASSERT_TRUE(x_harness::resize_window(display_.get(), window_, size.width, size.height));
            pause_for(0.2);
            ASSERT_TRUE(still_running());
            const auto geometry = x_harness::window_geometry(display_.get(), window_);
            ASSERT_TRUE(geometry);
            EXPECT_EQ(geometry->width, size.width);
            EXPECT_EQ(geometry->height, size.height);
        }
        EXPECT_TRUE(picture_settles_to(BlendEquation::reverse_subtract));
    }
}

TEST_F(LargePrivateDisplayPictureTest, VeryLargeWindowStillMatchesTheOracle)
{
    ASSERT_TRUE(start_program());
    ASSERT_TRUE(stable_frame());
    ASSERT_TRUE(x_harness::resize_window(display_.get(), window_, screen_size, screen_size));
    // A grid of every third pixel in each direction: about 1.9 million pixels.
    EXPECT_TRUE(picture_settles_to(BlendEquation::reverse_subtract, 3));
}

TEST_F(ProgramTest, AFloodOfKeysLeavesItRunningWithTheSamePictureAndMemory)
{
    // Character keys and special keys, which reach no handler, alike.
    const char *const keys[] = {"a", "z", "0", "space", "Return", "Tab", "BackSpace",
                                "Delete", "F1", "Left", "Shift_L", "q"};
    const auto flood = [&](int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(x_harness::send_key(display_.get(), window_, keys[i % std::size(keys)]));
        pause_for(0.5);  // for the program to work through the queue
    };
    ASSERT_TRUE(start_program());
    picture::Frame first;
    ASSERT_TRUE(stable_frame(&first));
    // Mesa and GLUT make their allocations for drawing on the first frames.
    flood(50);
    const auto before = program_->resident_kib();
    flood(400);
    ASSERT_TRUE(still_running());
    picture::Frame after_flood;
    ASSERT_TRUE(stable_frame(&after_flood));
    EXPECT_TRUE(after_flood == first) << "the picture changed in the flood";
    const auto after = program_->resident_kib();
    ASSERT_TRUE(before && after);
#ifndef __SANITIZE_ADDRESS__
    // Under AddressSanitizer freed memory is held back in quarantine, so
    // resident memory grows anyway; there, leaks are LeakSanitizer's to find
    // at the exit below.
    constexpr long allowed_growth_kib = 256;
    EXPECT_LE(*after - *before, allowed_growth_kib)
        << "resident memory went from " << *before << " KiB to " << *after << " KiB in 400 keys";
#endif
    EXPECT_TRUE(exited_with(ending_on_escape(), 1));
}

TEST_F(ProgramTest, LeftIdleItDrawsNothingAndUsesNoCpu)
{
    constexpr double idle_seconds = 3.0;
    const auto frames_drawn = [&] { return driver_log_count("glXSwapBuffers"); };
    // The driver fixture logs every buffer swap.
    ASSERT_TRUE(start_program({.with_driver_fixture = true}));
    ASSERT_TRUE(stable_frame());
    pause_for(0.5);  // the frames GLUT asks for on first showing
    const long frames_before = frames_drawn();
    const auto cpu_before = program_->cpu_seconds();
    pause_for(idle_seconds);
    const long frames_after = frames_drawn();
    const auto cpu_after = program_->cpu_seconds();

    ASSERT_TRUE(cpu_before && cpu_after);
    EXPECT_GT(frames_before, 0) << "the fixture logged no frame at all";
    EXPECT_EQ(frames_after, frames_before) << "frames drawn while idle";
    // A few clock ticks at most: the kernel's accounting is coarse.
    EXPECT_LE(*cpu_after - *cpu_before, 0.03)
        << "CPU seconds used in " << idle_seconds << " s of idling";
}

TEST_F(ProgramTest, CloseFromTheWindowManagerEndsItWithoutACrash)
{
    ASSERT_TRUE(start_program());
    ASSERT_TRUE(stable_frame());
    ASSERT_TRUE(test_support::send_window_close(display_.get(), window_));
    // How it ends is GLUT's own choice; that it ends, and not by a signal,
    // is what holds.
    EXPECT_TRUE(ended_by_exit(wait_for_end(5.0)));
}

TEST_F(PrivateDisplayTest, ServerGoingAwayEndsItWithinSeconds)
{
    ASSERT_TRUE(start_program());
    ASSERT_TRUE(stable_frame());
    stop_private_display();
    EXPECT_TRUE(ended_by_exit(wait_for_end(5.0)));
}
