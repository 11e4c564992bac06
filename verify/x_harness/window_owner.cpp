/*
 * Ties a window to a program in two steps: the X server gives the process id of the client behind
 * a resource, and the parent ids in /proc tell whether that process is in the program's tree. The
 * ids mean something only if the server counts processes as we do, which why_window_owners_unknown
 * tries on a pixmap of our own; the lookups do not repeat that test. find_window_of_process joins
 * both steps in a loop.
 */
#include "x_harness/window_owner.h"

#include "run_clock/run_clock.h"
#include "x_harness/x_connection.h"
#include "x_harness/x_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace x_harness {

namespace {

// The parent of `pid` from /proc/PID/stat, whose second field (the command
// name, in parentheses) may itself hold spaces and parentheses.
std::optional<pid_t> parent_of(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat))
        return std::nullopt;
    // The last parenthesis ends the name whatever the name holds: "42 (a) b) S 7 1" leaves " S 7
    // 1", so the state is S and the parent 7.
    const std::size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(end_of_name + 1));
    char state;
    pid_t parent;
    if (!(fields >> state >> parent))
        return std::nullopt;
    return parent;
}

std::optional<pid_t> resource_client_pid(Display *display, XID resource)
{
    XResClientIdSpec pid_of_client = {resource, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue *values = nullptr;
    bool answered = false;
    request_accepted(display, [&] {
        answered = XResQueryClientIds(display, 1, &pid_of_client, &count, &values) == Success;
    });
    if (!answered)
        return std::nullopt;
    std::optional<pid_t> pid;
    for (long i = 0; i < count; ++i)
        if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID)
            pid = XResGetClientPid(&values[i]);
    XResClientIdsDestroy(count, values);
    // An id of zero or less names no single process, so it counts as no answer.
    if (pid && *pid <= 0)
        return std::nullopt;
    return pid;
}

}  // namespace

std::optional<std::string> why_window_owners_unknown(Display *display)
{
    int event_base, error_base, major = 0, minor = 0;
    if (!XResQueryExtension(display, &event_base, &error_base) ||
        !XResQueryVersion(display, &major, &minor))
        return "the X server has no X-Resource extension";
    // The major number decides first: 1.1 is refused, 1.2 and 2.0 pass.
    if (major < 1 || (major == 1 && minor < 2)) {
        std::ostringstream text;
        text << "the X server's X-Resource extension is version " << major << "." << minor
             << ", which does not name processes (1.2 does)";
        return text.str();
    }
    // A resource of our own: the server must name our connection with our id.
    const Pixmap ours = XCreatePixmap(display, DefaultRootWindow(display), 1, 1,
                                      static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))));
    const std::optional<pid_t> seen = resource_client_pid(display, ours);
    // Freed before the answer is judged, so that no return below leaves it on the server.
    XFreePixmap(display, ours);
    if (!seen)
        return "the X server does not tell which process a connection is from";
    if (*seen != getpid())
        return "the X server names our connection with process id " + std::to_string(*seen) +
               ", not ours (" + std::to_string(getpid()) +
               "): it is on another machine or in another PID namespace";
    return std::nullopt;
}

std::optional<pid_t> window_client_pid(Display *display, Window window)
{
    return resource_client_pid(display, window);
}

// Climbs one parent at a time: if 100 started 200 and 200 started 300, asking about 300 and 100
// matches on the third pass. A process whose stat can no longer be read ends the climb with false.
bool is_process_or_descendant(pid_t pid, pid_t ancestor)
{
    // Bounded: a cycle cannot happen in /proc, but a read racing exits could
    // give odd answers.
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == ancestor)
            return true;
        const std::optional<pid_t> parent = parent_of(pid);
        if (!parent)
            return false;
        pid = *parent;
    }
    // The loop stops at process 1 or below, or after 64 steps, with the last parent not yet
    // compared: an `ancestor` of 1 matches only here.
    return pid == ancestor;
}

std::optional<Window> find_window_of_process(Display *display, const std::string &title,
                                             pid_t program, double seconds)
{
    const auto deadline = run_clock::deadline_after(seconds);
    for (;;) {
        for (Window window : find_windows(display, title, false)) {
            const std::optional<pid_t> owner = window_client_pid(display, window);
            if (owner && is_process_or_descendant(*owner, program))
                return window;
        }
        // Tested after the search, so that even a wait of zero seconds looks once.
        if (run_clock::Clock::now() > deadline || connection_lost(display))
            return std::nullopt;
        // A window made or mapped where this connection follows the root's
        // substructure is looked for at once.
        wait_for_news(display, 20);
    }
}

}  // namespace x_harness
