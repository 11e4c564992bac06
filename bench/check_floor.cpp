// The least work any check of the program must do, for reverse-blend-check
// to be measured against: start the program, take its first frame at the
// first Damage after which the window is not black, type space through
// XTest and take the next frame, type Escape and wait for the program's
// exit.  Without --display it also starts and stops an Xvfb of its own, as
// a headless check does.  It judges nothing, watches no focus and assumes
// that no window manager is there: the first window made on the root is the
// program's.
//
// Usage: check_floor [--display DISPLAY] PROGRAM [ARGUMENT...]
// Prints "floor_ms=... status=..." (the program's exit status) and exits 0,
// or 1 with a message on standard error when a step did not come within
// 10 s.
#include "x_harness/child_process.h"
#include "x_harness/deadline.h"
#include "x_harness/x_display.h"
#include "x_harness/xvfb_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double step_timeout = 10.0;

[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what); }

bool all_black(const picture::Frame &frame)
{
    return std::all_of(frame.pixels.begin(), frame.pixels.end(),
                       [](picture::Rgb pixel) { return pixel == picture::Rgb{}; });
}

class Floor {
public:
    explicit Floor(Display *display) : display_(display)
    {
        int error_base;
        if (!XDamageQueryExtension(display_, &damage_base_, &error_base))
            fail("the server has no Damage extension");
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }

    // Waits for the program's window to be made and starts following its
    // drawing; a window made but not yet mapped cannot have been drawn into.
    void find_window(const std::string &what)
    {
        wait_for(what, [&](const XEvent &event) {
            if (event.type != CreateNotify || event.xcreatewindow.override_redirect)
                return false;
            window_ = event.xcreatewindow.window;
            XSelectInput(display_, window_, StructureNotifyMask);
            damage_ = XDamageCreate(display_, window_, XDamageReportNonEmpty);
            return true;
        });
    }

    // The frame read at the first Damage after which the window is not black.
    picture::Frame next_frame(const std::string &what)
    {
        std::optional<picture::Frame> frame;
        wait_for(what, [&](const XEvent &event) {
            if (event.type != damage_base_ + XDamageNotify)
                return false;
            XDamageSubtract(display_, damage_, 0, 0);
            frame = x_harness::read_window(display_, window_);
            return frame && !all_black(*frame);
        });
        return std::move(*frame);
    }

    void type(KeySym symbol)
    {
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XFlush(display_);
    }

private:
    template <typename Done>
    void wait_for(const std::string &what, Done done)
    {
        const auto deadline = x_harness::deadline_after(step_timeout);
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (done(event))
                    return;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                fail("no " + what + " within 10 s");
            pollfd ready = {ConnectionNumber(display_), POLLIN, 0};
            poll(&ready, 1, static_cast<int>(left.count()));
        }
    }

    Display *display_;
    int damage_base_ = 0;
    Window window_ = 0;
    Damage damage_ = 0;
};

int run(int argc, char **argv)
{
    std::string display_name;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--display") == 0) {
        display_name = argv[2];
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: check_floor [--display DISPLAY] PROGRAM [ARGUMENT...]\n");
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<x_harness::XvfbServer> server;
    if (display_name.empty()) {
        server = std::make_unique<x_harness::XvfbServer>();
        if (!server->started())
            fail("no Xvfb could be started");
        display_name = server->display_name();
    }
    int status = -1;
    {
        const x_harness::DisplayHandle display = x_harness::open_display(display_name);
        if (!display)
            fail("cannot open display " + display_name);
        Floor floor(display.get());
        x_harness::LaunchOptions launch;
        launch.path = argv[first];
        launch.arguments.assign(argv + first + 1, argv + argc);
        launch.environment = {{"DISPLAY", display_name}};
        x_harness::ChildProcess program(launch);
        if (!program.started())
            fail(std::string("cannot start ") + argv[first]);
        floor.find_window("window");
        floor.next_frame("first frame");
        floor.type(XK_space);
        floor.next_frame("frame redrawn on space");
        floor.type(XK_Escape);
        const auto ending = program.wait_for_end(step_timeout);
        if (!ending)
            fail("the program did not end on Escape within 10 s");
        status = ending->exited ? ending->status : 128 + ending->status;
    }
    if (server)
        server->stop();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    std::printf("floor_ms=%.1f status=%d\n", ms, status);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "check_floor: %s\n", error.what());
        return 1;
    }
}
