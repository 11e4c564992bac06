// Desktops for the tests of reverse-blend-check: a private Xvfb with Debian's
// window managers and compositors on it, a window manager of our own that
// resizes every window as it maps it, windows that cover the program's, and
// runs of the tool on that display.
#pragma once

#include "x_harness/child_process.h"
#include "x_harness/x_display.h"
#include "x_harness/xvfb_server.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// One program of a desktop: a window manager or a compositor, and how to
// tell it is ready: it set the named property on the root window (a window
// manager "_NET_SUPPORTING_WM_CHECK") and then maps a window asked for, or it
// owns the named selection (a compositor "_NET_WM_CM_S0").
struct DesktopProgram {
    std::vector<std::string> command;  // the first word is looked up on PATH
    std::string ready_root_property;
    std::string ready_selection;
};

// An Xvfb and the desktop's programs on it, each with HOME in a scratch
// directory of its own so that no user configuration is read.
class Desktop {
public:
    // `directory`: for HOME and the programs' logs.
    Desktop(const std::vector<DesktopProgram> &programs, const std::string &directory,
            const x_harness::XvfbOptions &server = {});

    // Empty when the desktop is up; else why not (a program missing from the
    // machine, one that did not get ready within 10 s).
    const std::string &failure() const { return failure_; }
    // A program of the desktop that this machine lacks, if any.
    const std::string &missing_program() const { return missing_; }
    const std::string &display_name() const { return server_.display_name(); }
    Display *display() const { return display_.get(); }

private:
    x_harness::XvfbServer server_;
    x_harness::DisplayHandle display_;
    std::vector<std::unique_ptr<x_harness::ChildProcess>> programs_;
    std::string failure_, missing_;
};

// A window manager of our own, in a thread with a connection of its own: it
// maps every window asked for at (0,0) and `width`x`height`, resizing it as
// it maps it, as a tiling window manager does, and holds it at that size.
class ResizingWindowManager {
public:
    ResizingWindowManager(const std::string &display_name, int width, int height);
    ~ResizingWindowManager();
    // False when another window manager holds the display.
    bool managing() const { return managing_; }

private:
    void run();

    x_harness::DisplayHandle display_;
    int width_, height_;
    bool managing_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A window of one colour of our own, placed at (x,y) as asked; when `above`,
// of the dialog type and in the "above" state, so that window managers keep
// it over the others (i3 floats it over its tiles).
class OtherWindow {
public:
    OtherWindow(const std::string &display_name, const std::string &title, int x, int y,
                int width, int height, bool above);
    ~OtherWindow();
    // Waits up to `seconds` for it to be shown.
    bool wait_until_shown(double seconds);
    // Takes it off the display at once.
    void destroy();

private:
    x_harness::DisplayHandle display_;
    Window window_ = 0;
};

// Destroys `window` from our own connection, as another client would: no
// close request, the window is simply gone.
void destroy_window(Display *display, Window window);

// Waits up to `seconds` until an X client of process `pid` holds a resource
// of the named type ("DamageExt": it follows what is drawn into a window), as
// the X-Resource extension counts them.
bool wait_until_client_holds(Display *display, pid_t pid, const std::string &resource_type,
                             double seconds);

// Waits up to `seconds` for a window that shows `title` (x_harness's
// shown_title) to be mapped, anywhere in the tree.
bool wait_for_shown_title(Display *display, const std::string &title, double seconds);

// Moves `window` to (x, y) of the screen, as its client would ask: a window
// manager moves its frame.
void move_window(Display *display, Window window, int x, int y);

// What one run of reverse-blend-check gave.
struct CheckRun {
    x_harness::Ending ending;
    std::string text;
    double seconds = 0;  // how long it took

    std::string verdict_line() const;
    // The first line of its output that begins with `start`; empty if none.
    std::string line_starting(const std::string &start) const;
};

// reverse-blend-check at `tool` started with `arguments`, its output to
// `output_path`; preloaded with the sanitizer runtime in a sanitized build,
// and with the driver fixture when asked for (it hands both on to the
// program).
class CheckToolRun {
public:
    CheckToolRun(const std::string &tool, const std::vector<std::string> &arguments,
                 const std::string &output_path,
                 std::vector<std::pair<std::string, std::string>> environment = {},
                 bool with_driver_fixture = false);
    // Waits up to `seconds` for it to end (and kills it if it does not).
    CheckRun finish(double seconds = 90.0);
    pid_t pid() const { return process_->pid(); }

private:
    std::string output_path_;
    std::chrono::steady_clock::time_point started_;
    std::unique_ptr<x_harness::ChildProcess> process_;
};

}  // namespace test_support
