// The program end to end on a real X server and Mesa driver: its window, its
// picture held pixel by pixel against the computed oracle, its keys, its exit
// status and its console report.
#include "support/program_fixture.h"

#include <chrono>
#include <thread>

using picture::BlendEquation;
using test_support::exited_with;
using test_support::frame_matches;

// The reverse-subtract picture expected in the next test rests on this: with a driver that does
// not offer the equation, another picture would be the right one.
TEST_F(PictureTest, DriverOffersReverseSubtraction)
{
    ASSERT_TRUE(driver()) << "no GLX on " << test_support::test_display_name();
    EXPECT_EQ(driver()->expected_equation(), BlendEquation::reverse_subtract)
        << "renderer " << driver()->renderer << " does not offer GL_EXT_blend_subtract";
}

TEST_F(PictureTest, FirstFrameIsTheReverseSubtractPicture)
{
    ASSERT_TRUE(start_program());
    picture::Frame frame;
    ASSERT_TRUE(stable_frame(&frame));
    EXPECT_TRUE(frame_matches(frame, BlendEquation::reverse_subtract));
}

TEST_F(ProgramTest, WindowHasItsTitlePositionAndSize)
{
    ASSERT_TRUE(start_program());
    EXPECT_EQ(x_harness::window_title(display_.get(), window_), x_harness::program_window_title);
    const auto geometry = x_harness::window_geometry(display_.get(), window_);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->x, 0);
    EXPECT_EQ(geometry->y, 0);
    EXPECT_EQ(geometry->width, 300);
    EXPECT_EQ(geometry->height, 300);
}

TEST_F(ProgramTest, KeysOtherThanEscapeRedrawTheSamePicture)
{
    ASSERT_TRUE(start_program());
    picture::Frame first;
    ASSERT_TRUE(stable_frame(&first));
    for (const char *key : {"a", "space", "Return", "q", "1"}) {
        ASSERT_TRUE(x_harness::send_key(display_.get(), window_, key)) << key;
        // Gives the program time to act on the key. Without the pause, still_running and the next
        // frame could tell of the moment before the key arrived.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(still_running()) << "after key " << key;
        picture::Frame again;
        ASSERT_TRUE(stable_frame(&again)) << "after key " << key;
        // Compared with the frame from before the first key, so a change that builds up over
        // several keys shows too.
        EXPECT_TRUE(again == first) << "the picture changed after key " << key;
    }
}

TEST_F(ProgramTest, EscapeEndsWithStatusOne)
{
    ASSERT_TRUE(start_program());
    // Escape is sent once a picture has stood, so the status belongs to a program that was up and
    // drawing.
    ASSERT_TRUE(stable_frame());
    EXPECT_TRUE(exited_with(ending_on_escape(), 1));
}

TEST_F(ProgramTest, ReportInAFileHoldsBannerAndDriverStrings)
{
    ASSERT_TRUE(driver());
    ASSERT_TRUE(start_program());
    ASSERT_TRUE(stable_frame());
    // The end is awaited before the file is read, since output going to a file may stay in the
    // program's buffer until it exits.
    EXPECT_TRUE(ending_on_escape()) << "the program was still running 10 s after Escape";
    EXPECT_EQ(stdout_text(), test_support::expected_report(*driver()));
}

TEST_F(PictureTest, WithoutTheExtensionTheTriangleIsAdded)
{
    // The list given to the driver fixture leaves out GL_EXT_blend_subtract, so the picture to
    // expect is the one with the triangle added.
    ASSERT_TRUE(start_program({.environment = {{"DRIVER_FIXTURE_EXTENSIONS",
                                                "GL_ARB_multitexture GL_EXT_texture_env_add"}},
                               .with_driver_fixture = true}));
    picture::Frame frame;
    ASSERT_TRUE(stable_frame(&frame));
    EXPECT_TRUE(frame_matches(frame, BlendEquation::add));
}
