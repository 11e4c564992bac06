// What a window's own state says of it, apart from its pixels: minimised,
// or a dialog of Wine's debugger that a crash put up.
#pragma once

#include "x_harness/x_display.h"

#include <sys/types.h>

namespace x_harness {

// Whether the window is minimised: its WM_STATE says Iconic, or, with no
// window manager to set one, its WM_HINTS ask to start so (a Wine program
// started minimised draws nothing into a window that stays mapped).
bool window_minimised(Display *display, Window window);

// Wine starts its debugger on a crash, and the debugger's "Program Error"
// window holds the crashed program until someone closes it.  Each such
// window (WM_CLASS "winedbg.exe") of a process descended from `ancestor` is
// asked to close (WM_DELETE_WINDOW), as its Close button would: the program
// then ends.  Whether there was one.
bool close_wine_crash_dialogs(Display *display, pid_t ancestor);

}  // namespace x_harness
