/*
 * Starts programs on a private X server, puts windows on its display, and runs a tool whose output
 * is read back from a file. Programs and windows come up in their own time, so the waits here ask
 * the server again every 10 or 20 ms until the state is seen or a deadline passes. Desktop reports
 * trouble as text, so failure() has to be read before its display is used. ResizingWindowManager
 * and OtherWindow each work over a connection of their own. CheckToolRun launches its child on
 * construction, and finish() turns the ended child and its output file into a CheckRun.
 */
#include "support/desktop.h"

#include "support/test_programs.h"
#include "x_harness/window_owner.h"

#include "x_harness/deadline.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <chrono>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// A named selection decides alone; the root property is looked at only when no selection is given.
// Both are single queries, and Desktop's constructor does the repeating.
bool ready(Display *display, const DesktopProgram &program)
{
    if (!program.ready_selection.empty())
        return XGetSelectionOwner(display, XInternAtom(display, program.ready_selection.c_str(),
                                                       False)) != None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *value = nullptr;
    // A property that does not exist still gives Success, with type None, so both are tested. Only
    // existence matters: any type is accepted and at most one 32-bit unit is fetched.
    const bool set =
        XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, program.ready_root_property.c_str(), False), 0, 1,
                           False, AnyPropertyType, &type, &format, &count, &after,
                           &value) == Success &&
        type != None;
    // Xlib allocates the value, and it is the caller's to free whatever the verdict.
    if (value)
        XFree(value);
    return set;
}

// Whether a window manager now maps the windows asked for: openbox drops a
// window mapped while it is still starting, after it has announced itself.
// A probe window is mapped and, if not shown within half a second, tried
// again with a new one.
bool maps_windows(Display *display, double seconds)
{
    const auto deadline = x_harness::deadline_after(seconds);
    while (Clock::now() < deadline) {
        const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10,
                                                 10, 0, 0, 0);
        XMapWindow(display, probe);
        // Each probe gets its own half second inside the overall limit. With 10 s that is about 20
        // probes; the last may run past the limit, since the outer deadline is tested only between
        // probes.
        const auto retry = x_harness::deadline_after(0.5);
        bool shown = false;
        while (!shown && Clock::now() < retry) {
            XWindowAttributes attributes;
            // This query waits for the server's reply, which also sends the buffered map request.
            // IsViewable needs every ancestor mapped too, so a window manager's frame must be up
            // as well.
            shown = XGetWindowAttributes(display, probe, &attributes) &&
                    attributes.map_state == IsViewable;
            if (!shown)
                usleep(10000);
        }
        // The probe goes away whether it was shown or not, and the sync has the server handle that
        // before a new probe or the caller's own windows follow.
        XDestroyWindow(display, probe);
        XSync(display, False);
        if (shown)
            return true;
    }
    return false;
}

}  // namespace

// Checks, in order, that every program is installed, the server runs and the display opens, then
// starts the programs one by one. The first trouble sets failure_ and returns, leaving what was
// already started to the members' destructors. Those run in reverse order of declaration:
// programs_, then display_, then server_.
Desktop::Desktop(const std::vector<DesktopProgram> &programs, const std::string &directory,
                 const x_harness::XvfbOptions &server)
    : server_(server)
{
    // A name not found on PATH comes back as it was, without a slash.
    for (const DesktopProgram &program : programs)
        if (x_harness::find_on_path(program.command[0]).find('/') == std::string::npos) {
            // Set nowhere else, so missing_program() tells a machine without the program from a
            // program that failed to come up.
            missing_ = program.command[0];
            failure_ = program.command[0] + " is not installed";
            return;
        }
    if (!server_.started()) {
        failure_ = "no Xvfb could be started";
        return;
    }
    display_ = x_harness::open_display(server_.display_name());
    if (!display_) {
        failure_ = "cannot open display " + server_.display_name();
        return;
    }
    const std::string home = directory + "/home";
    mkdir(home.c_str(), 0755);
    // The order of the list matters: each program must be ready before the next is launched.
    for (const DesktopProgram &program : programs) {
        x_harness::LaunchOptions launch;
        launch.path = x_harness::find_on_path(program.command[0]);
        launch.arguments.assign(program.command.begin() + 1, program.command.end());
        launch.environment = {{"DISPLAY", server_.display_name()}, {"HOME", home},
                              {"XDG_CONFIG_HOME", home}, {"LD_PRELOAD", ""}};
        launch.stdout_path = directory + "/" + program.command[0] + ".log";
        launch.stderr_path = launch.stdout_path + ".err";
        programs_.push_back(std::make_unique<x_harness::ChildProcess>(launch));
        const auto deadline = x_harness::deadline_after(10.0);
        while (!ready(display_.get(), program)) {
            // A program that has exited ends the wait at once instead of using up the 10 s.
            if (!programs_.back()->running() || Clock::now() > deadline) {
                failure_ = program.command[0] + " did not get ready within 10 s (see " +
                           launch.stderr_path + ")";
                return;
            }
            usleep(20000);
        }
        if (!program.ready_root_property.empty() && !maps_windows(display_.get(), 10.0)) {
            failure_ = program.command[0] + " maps no window (see " + launch.stderr_path + ")";
            return;
        }
    }
}

ResizingWindowManager::ResizingWindowManager(const std::string &display_name, int width,
                                             int height)
    : display_(x_harness::open_display(display_name)), width_(width), height_(height)
{
    if (!display_)
        return;
    // Only one client may redirect the root's children: the window manager.
    managing_ = x_harness::request_accepted(display_.get(), [&] {
        XSelectInput(display_.get(), DefaultRootWindow(display_.get()),
                     SubstructureRedirectMask | SubstructureNotifyMask);
    });
    // Started last, once the fields run() reads are set; from here on the thread alone uses the
    // connection.
    if (managing_)
        thread_ = std::thread([this] { run(); });
}

ResizingWindowManager::~ResizingWindowManager()
{
    // The flag has to be set before the join, or run() would never leave its loop. An idle thread
    // sees it within about 50 ms, and the connection closes only after the join.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void ResizingWindowManager::run()
{
    Display *display = display_.get();
    while (!stop_) {
        // Events Xlib has already read no longer make the socket readable, so its queue is asked
        // first and poll() is used only when that is empty. The 50 ms limit lets stop_ be noticed.
        if (XPending(display) == 0) {
            pollfd ready = {ConnectionNumber(display), POLLIN, 0};
            poll(&ready, 1, 50);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapRequest) {
            // Resized before it is mapped, so that it first appears at the imposed size.
            XMoveResizeWindow(display, event.xmaprequest.window, 0, 0,
                              static_cast<unsigned>(width_), static_cast<unsigned>(height_));
            XMapWindow(display, event.xmaprequest.window);
        } else if (event.type == ConfigureRequest) {
            // What the client asked for is ignored: with 800x600 set here, a request for 300x200
            // at (50,50) still gives 800x600 at (0,0). Stacking and border width are not in the
            // mask and stay as they are.
            XWindowChanges changes = {};
            changes.x = 0;
            changes.y = 0;
            changes.width = width_;
            changes.height = height_;
            XConfigureWindow(display, event.xconfigurerequest.window,
                             CWX | CWY | CWWidth | CWHeight, &changes);
        }
        XFlush(display);
    }
}

OtherWindow::OtherWindow(const std::string &display_name, const std::string &title, int x, int y,
                         int width, int height, bool above)
    : display_(x_harness::open_display(display_name))
{
    // window_ stays 0 without a display, which makes wait_until_shown() return false and destroy()
    // do nothing.
    if (!display_)
        return;
    Display *display = display_.get();
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = 0x0000ff;
    window_ = XCreateWindow(display, DefaultRootWindow(display), x, y,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel,
                            &attributes);
    XStoreName(display, window_, title.c_str());
    XSizeHints hints = {};
    // Marks place and size as the user's choice, which window managers commonly honour over their
    // own placement.
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display, window_, &hints);
    if (above) {
        // Written straight into the property because the window is not mapped yet; once it is
        // mapped, a client has to ask the window manager by message.
        const Atom state = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
        XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM,
                        32, PropModeReplace, reinterpret_cast<const unsigned char *>(&state), 1);
        const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False),
                        XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&dialog), 1);
    }
    XMapRaised(display, window_);
    XFlush(display);
}

OtherWindow::~OtherWindow() { destroy(); }

bool OtherWindow::wait_until_shown(double seconds)
{
    const auto deadline = x_harness::deadline_after(seconds);
    while (window_ != 0) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_.get(), window_, &attributes) &&
            attributes.map_state == IsViewable)
            return true;
        if (Clock::now() > deadline)
            return false;
        usleep(20000);
    }
    return false;
}

// Clearing window_ makes a second call harmless, so the destructor may follow an explicit
// destroy().
void OtherWindow::destroy()
{
    if (window_ == 0)
        return;
    XDestroyWindow(display_.get(), window_);
    XSync(display_.get(), False);
    window_ = 0;
}

void destroy_window(Display *display, Window window)
{
    XDestroyWindow(display, window);
    XSync(display, False);
}

bool wait_until_client_holds(Display *display, pid_t pid, const std::string &resource_type,
                             double seconds)
{
    const Atom type = XInternAtom(display, resource_type.c_str(), False);
    const auto deadline = x_harness::deadline_after(seconds);
    for (;;) {
        int count = 0;
        XResClient *clients = nullptr;
        bool held = false;
        // These two answer in Xlib's way: non-zero when they succeeded.
        if (XResQueryClients(display, &count, &clients)) {
            // A process may have several connections, so the search goes on past those of `pid`
            // that lack the resource.
            for (int i = 0; i < count && !held; ++i) {
                // A resource id of the client's own names it to the server.
                if (x_harness::window_client_pid(display, clients[i].resource_base) != pid)
                    continue;
                int types = 0;
                XResType *held_types = nullptr;
                if (!XResQueryClientResources(display, clients[i].resource_base, &types,
                                              &held_types))
                    continue;
                for (int j = 0; j < types; ++j)
                    held = held || (held_types[j].resource_type == type && held_types[j].count > 0);
                XFree(held_types);
            }
            XFree(clients);
        }
        if (held)
            return true;
        if (Clock::now() > deadline)
            return false;
        usleep(10000);
    }
}

namespace {

// Searches depth first, because a window manager may have put the client's window inside a frame
// of its own. A title on a window that is not viewable does not count, but its children are still
// searched.
bool shows_title_in_tree(Display *display, Window parent, const std::string &title)
{
    Window root, grandparent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &grandparent, &children, &count))
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        found = x_harness::shown_title(display, children[i]) == title &&
                XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable;
        found = found || shows_title_in_tree(display, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

}  // namespace

bool wait_for_shown_title(Display *display, const std::string &title, double seconds)
{
    const auto deadline = x_harness::deadline_after(seconds);
    while (!shows_title_in_tree(display, DefaultRootWindow(display), title)) {
        if (Clock::now() > deadline)
            return false;
        usleep(20000);
    }
    return true;
}

void move_window(Display *display, Window window, int x, int y)
{
    XMoveWindow(display, window, x, y);
    // The sync means the server has handled the request, not that a window manager has already
    // acted on it.
    XSync(display, False);
}

std::string CheckRun::verdict_line() const
{
    // The last line that is not empty: for "a\nok\n\n" the end is index 3 and the newline before
    // it index 1, so two characters from index 2 give "ok".
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return {};
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

std::string CheckRun::line_starting(const std::string &start) const
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, start.size(), start) == 0)
            return line;
    return {};
}

CheckToolRun::CheckToolRun(const std::string &tool, const std::vector<std::string> &arguments,
                           const std::string &output_path,
                           std::vector<std::pair<std::string, std::string>> environment,
                           bool with_driver_fixture)
    : output_path_(output_path), started_(Clock::now())
{
    const std::string preload = test_preload(with_driver_fixture);
    if (!preload.empty())
        environment.emplace_back("LD_PRELOAD", preload);
    x_harness::LaunchOptions launch;
    launch.path = tool;
    launch.arguments = arguments;
    launch.environment = environment;
    launch.stdout_path = output_path;
    process_ = std::make_unique<x_harness::ChildProcess>(launch);
}

CheckRun CheckToolRun::finish(double seconds)
{
    CheckRun run;
    const auto ending = process_->wait_for_end(seconds);
    if (!ending)
        process_->kill_now();
    // A run that had to be killed reads as ended by SIGKILL.
    run.ending = ending.value_or(x_harness::Ending{false, 9});
    // Counted from the construction of CheckToolRun, so time the caller spent before finish() is
    // included.
    run.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    // An output file that cannot be read gives empty text, for which verdict_line() and
    // line_starting() return empty strings.
    run.text = x_harness::read_file(output_path_).value_or("");
    return run;
}

}  // namespace test_support
