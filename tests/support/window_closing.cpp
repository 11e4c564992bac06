/*
 * Both functions make their Xlib calls through request_accepted: the sender returns its answer,
 * while the wait polls until an attribute query is refused, which it takes for the window being
 * gone.
 */
#include "support/window_closing.h"

#include "x_harness/deadline.h"

#include <X11/Xlib.h>
#include <chrono>
#include <thread>

namespace test_support {

bool send_window_close(Display *display, Window window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    return x_harness::request_accepted(
        display, [&] { XSendEvent(display, window, False, NoEventMask, &event); });
}

bool wait_for_window_gone(Display *display, Window window, double seconds)
{
    const auto deadline = x_harness::deadline_after(seconds);
    for (;;) {
        XWindowAttributes attributes;
        if (!x_harness::request_accepted(
                display, [&] { XGetWindowAttributes(display, window, &attributes); }))
            return true;
        // Checked after the query, so even zero seconds give the window one look.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace test_support
