// Talking to the X server the program draws on: finding its window, reading
// the picture back, typing keys and resizing, as a person at that display
// would.
#pragma once

#include "picture/frame.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Xlib's own types, named without its header so that its macros (None,
// Bool, Status...) stay out of the code that uses this library.
struct _XDisplay;
using Display = _XDisplay;
using Window = unsigned long;

namespace x_harness {

// The title the reverse-blend program gives its window.
inline const char *const program_window_title = "Reverse subtractive blending";

struct DisplayCloser {
    void operator()(Display *display) const;
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Opens the named display; empty when it cannot be opened, or when the
// server does not answer within 10 s.  It also installs, for the whole
// process and every display in it, an X error handler that only records the
// error: Xlib's own handler ends the process, and a window that has just gone
// (the program ended, say) is an everyday answer here, so the calls below
// report errors by their results instead.  A lost connection likewise leaves
// the calls failing rather than ending the process (see x_connection.h).
DisplayHandle open_display(const std::string &name);

struct WindowGeometry {
    int x = 0, y = 0;  // relative to the root window
    int width = 0, height = 0;
};

// Follows the windows made on the screen from now on (their CreateNotify
// events), so that the size each was made with is known after a window
// manager has resized it.
class WindowCreations {
public:
    explicit WindowCreations(Display *display);
    // The size `window` was made with, when it was made since this began.
    std::optional<WindowGeometry> created(Window window);
    // The windows made on the root since this began, oldest first, each
    // with the size it was made with.
    const std::vector<std::pair<Window, WindowGeometry>> &made();

private:
    // Takes the creations queued so far off the queue, leaving the rest.
    void take_creations();

    Display *display_;
    std::vector<std::pair<Window, WindowGeometry>> creations_;
};

// Waits up to `timeout_ms` for anything from the server (an event, say, of
// the root window's substructure), which it leaves queued for whoever
// takes it.
void wait_for_news(Display *display, int timeout_ms);

// From now on a change of the window's properties (its title set, say) is
// news for wait_for_news.
void follow_property_changes(Display *display, Window window);

// Every mapped window titled `title` now; with `mapped_only` false, those not
// (or not yet) mapped as well.
std::vector<Window> find_windows(Display *display, const std::string &title,
                                 bool mapped_only = true);

// Waits up to `seconds` for a mapped window titled `title` that is not one of
// `ignored` (windows of the same title that were there before).
std::optional<Window> find_window(Display *display, const std::string &title, double seconds,
                                  const std::vector<Window> &ignored = {});

// Where the window is and how large; empty when the server knows no such
// window (it is gone).
std::optional<WindowGeometry> window_geometry(Display *display, Window window);
// Its WM_NAME; empty when it has none or is gone.
std::optional<std::string> window_title(Display *display, Window window);
// The title a desktop shows for the window: its _NET_WM_NAME (UTF-8), else
// its WM_NAME.  Some clients (i3's first-start dialog) set only the former.
std::optional<std::string> shown_title(Display *display, Window window);

// The window's contents now; empty when the window is gone or unmapped.
std::optional<picture::Frame> read_window(Display *display, Window window);

// Waits up to `seconds` for a frame of the window's current size that is not
// all black and reads the same twice in a row, and returns it.
std::optional<picture::Frame> wait_for_stable_frame(Display *display, Window window,
                                                    double seconds);

// Presses and releases the key through XTest, into the window under the
// pointer, which is moved to the middle of `window` first.
bool send_key(Display *display, Window window, const std::string &key_name);

// Which way a key went to a window.
enum class KeyRoute {
    typed,        // through XTest, with the input focus on the window
    sent,         // as key events sent to the window itself (XSendEvent)
    undelivered,  // neither way
};

struct KeyDelivery {
    KeyRoute route = KeyRoute::undelivered;
    // Which way and why, for a reader: "sent to the window directly
    // (XSendEvent): the input focus stayed on None".
    std::string account;
};

// Gives `window` the input focus and, once the focus is seen to stay there,
// presses and releases the key through XTest as a person would.  Where the
// focus does not stay (a window manager that keeps it elsewhere: Weston's
// under XWayland puts it back to None at once), or where `acted_on`, polled,
// is not true within `seconds` of the typed key, the key is sent to the
// window directly, which GLUT acts on as well; so it is at once on a server
// without the XTest extension.  Without `acted_on`, a typed key counts as
// delivered, and so it does when sending it as well fails.
// Undelivered: the key map has no such key, or the focus could not be had
// and the window is gone or no client takes key events on it.  Without
// `focus_contested` (a private server of the caller's own, which no window
// manager or other client knows of), the focus is read back at once rather
// than watched for 150 ms.
KeyDelivery deliver_key(Display *display, Window window, const std::string &key_name,
                        const std::function<bool()> &acted_on = {}, double seconds = 2.0,
                        bool focus_contested = true);

// Asks the server to resize the window.  False when the server refused (the
// window is gone, a size of 0); true says only that the request was taken:
// the new size shows in window_geometry, and the program's redraw at that
// size comes in its own time.
bool resize_window(Display *display, Window window, int width, int height);

// Runs the Xlib calls in `request` and says whether the server accepted them
// all: false when any of them drew an X error.
bool request_accepted(Display *display, const std::function<void()> &request);

}  // namespace x_harness
