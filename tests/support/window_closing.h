// What a window manager and the X server do to the program's window from
// outside: closing it as the user would, and its going away.
#pragma once

#include "x_harness/x_display.h"

namespace test_support {

// Asks the window's client to close it, as a window manager does when the
// user closes the frame: a WM_PROTOCOLS client message carrying
// WM_DELETE_WINDOW.
bool send_window_close(Display *display, Window window);

// Waits up to `seconds` for the window to be destroyed (its client gone, say).
bool wait_for_window_gone(Display *display, Window window, double seconds);

}  // namespace test_support
