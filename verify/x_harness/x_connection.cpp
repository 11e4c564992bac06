#include "x_harness/x_connection.h"

#include <X11/Xlib.h>
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>

namespace x_harness {

namespace {

// The open connections, for lookups and for cut_all_connections, which a
// signal handler calls: fixed slots of lock-free atomics, no allocation.
struct Connection {
    std::atomic<Display *> display{nullptr};
    std::atomic<int> fd{-1};
    std::atomic<bool> lost{false};
};
Connection connections[8];

Connection *find_connection(Display *display)
{
    if (display == nullptr)
        return nullptr;
    for (Connection &connection : connections)
        if (connection.display.load() == display)
            return &connection;
    return nullptr;
}

// Xlib calls this on a lost connection, then the display's exit handler;
// by default that ends the process.  Ours return, and the display is left
// dead: every later call on it fails at once.
int note_io_error(Display *) { return 0; }

void mark_lost(Display *display, void *)
{
    if (Connection *connection = find_connection(display))
        connection->lost = true;
}

// The sockets this process has open now.
std::set<int> open_sockets()
{
    std::set<int> sockets;
    DIR *directory = opendir("/proc/self/fd");
    if (directory == nullptr)
        return sockets;
    for (dirent *entry; (entry = readdir(directory)) != nullptr;) {
        struct stat status;
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != dirfd(directory) && fstat(fd, &status) == 0 &&
            S_ISSOCK(status.st_mode))
            sockets.insert(fd);
    }
    closedir(directory);
    return sockets;
}

}  // namespace

RequestDeadline::RequestDeadline(Display *display, run_clock::Clock::time_point deadline)
{
    // A display being opened has no descriptor yet: the sockets that appear
    // meanwhile are its connection.
    std::set<int> earlier;
    if (display == nullptr)
        earlier = open_sockets();
    // Without a thread of its own (at the limit on threads) nothing may
    // wait on the server at all: the connection is cut at once.
    try {
        watchdog_ = std::thread([this, display, deadline, earlier] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (ended_.wait_until(lock, deadline, [this] { return done_; }))
                return;
            expired_ = true;
            if (display != nullptr) {
                shutdown(ConnectionNumber(display), SHUT_RDWR);
                return;
            }
            for (int fd : open_sockets())
                if (earlier.count(fd) == 0)
                    shutdown(fd, SHUT_RDWR);
        });
    } catch (const std::system_error &) {
        expired_ = true;
        if (display != nullptr)
            shutdown(ConnectionNumber(display), SHUT_RDWR);
    }
}

RequestDeadline::~RequestDeadline()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
    if (watchdog_.joinable())
        watchdog_.join();
}

bool RequestDeadline::expired() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
}

Display *open_connection(const std::string &name, double seconds)
{
    XSetIOErrorHandler(note_io_error);
    Display *display = nullptr;
    bool cut_off = false;
    {
        const RequestDeadline deadline(nullptr, run_clock::deadline_after(seconds));
        display = XOpenDisplay(name.c_str());
        cut_off = deadline.expired();
    }
    if (display == nullptr)
        return nullptr;
    XSetIOErrorExitHandler(display, mark_lost, nullptr);
    if (cut_off) {
        XCloseDisplay(display);
        return nullptr;
    }
    for (Connection &connection : connections) {
        Display *expected = nullptr;
        if (connection.display.compare_exchange_strong(expected, display)) {
            connection.lost = false;
            connection.fd = ConnectionNumber(display);
            break;
        }
    }
    return display;
}

void close_connection(Display *display, double seconds)
{
    if (display == nullptr)
        return;
    // Out of the stop handler's reach first: a connection shut down while
    // XCloseDisplay runs its extensions' hooks crashes in them.  The deadline
    // still bounds the wait.
    if (Connection *connection = find_connection(display)) {
        connection->fd = -1;
        connection->display = nullptr;
    }
    // The wait is for the server's answer to what is still queued; once that
    // has come (or the connection is lost), closing needs none.
    {
        const RequestDeadline deadline(display, run_clock::deadline_after(seconds));
        XSync(display, False);
    }
    XCloseDisplay(display);
}

bool connection_lost(Display *display)
{
    const Connection *connection = find_connection(display);
    return connection != nullptr && connection->lost;
}

void cut_all_connections()
{
    for (Connection &connection : connections) {
        const int fd = connection.fd.load();
        if (fd >= 0)
            shutdown(fd, SHUT_RDWR);
    }
}

}  // namespace x_harness
