// Keys typed into a window on a connection that a stop signal cuts: the
// delivery ends with what became of it, never with a crash inside Xlib.
// GoogleTest first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include "x_harness/x_connection.h"
#include "x_harness/x_display.h"
#include "x_harness/xvfb_server.h"

#include <X11/Xlib.h>

namespace {

// A mapped window of the test's own on a private server.
class KeyDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.started()) << "no Xvfb for the test";
        display_ = x_harness::open_display(server_.display_name());
        ASSERT_TRUE(display_);
        Display *display = display_.get();
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0,
                                      0);
        XSelectInput(display, window_, KeyPressMask);
        XMapWindow(display, window_);
        XSync(display, False);
    }

    x_harness::XvfbServer server_;
    x_harness::DisplayHandle display_;
    Window window_ = None;
};

// XTest's device takes the keyboard over as it types, and Xlib fetches its
// key map again at the next lookup: on a cut connection it had no answer.
TEST_F(KeyDeliveryTest, AKeyAfterTheConnectionIsCutIsUndeliveredWithoutACrash)
{
    const x_harness::KeyDelivery space =
        x_harness::deliver_key(display_.get(), window_, "space", nullptr, 1.0, false);
    ASSERT_EQ(space.route, x_harness::KeyRoute::typed) << space.account;
    // As the check's stop handler does.
    x_harness::cut_all_connections();
    const x_harness::KeyDelivery escape =
        x_harness::deliver_key(display_.get(), window_, "Escape", nullptr, 1.0, false);
    EXPECT_EQ(escape.route, x_harness::KeyRoute::undelivered);
    EXPECT_EQ(escape.account, "the connection to the display was lost");
}

}  // namespace
