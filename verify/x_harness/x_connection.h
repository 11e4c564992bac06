// Bounds on waiting for an X server.  Xlib waits for a reply as long as it
// takes, and a server that is stopped, or grabbed by another client (the
// program under test, say), never sends one.  Here such a wait is cut off by
// shutting the connection's socket down: Xlib then finds the connection lost,
// the call returns, and every later call on that display fails at once
// instead of ending the process, as Xlib otherwise does.
#pragma once

#include "run_clock/run_clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct _XDisplay;
using Display = _XDisplay;

namespace x_harness {

// Opens the display, waiting at most `seconds` for the server to answer;
// null when it cannot be opened or did not answer.  The connection is
// registered for the calls below until close_connection.
Display *open_connection(const std::string &name, double seconds);
// Closes it, waiting at most `seconds` for the server's last answer.
void close_connection(Display *display, double seconds);

// Whether the connection has been lost: the server went away, or a wait on
// it was cut off.
bool connection_lost(Display *display);

// Shuts down every registered connection now, so that any wait on one ends.
// Async-signal-safe: meant for a signal handler.
void cut_all_connections();

// While it lives, an X call on `display` that is still waiting for the server
// when `deadline` passes is cut off (see above).  expired() tells whether it
// came to that.  A null display stands for one being opened: the sockets
// opened meanwhile are cut.  The deadline counts the time this process could
// run (see run_clock.h): a stop of ours extends it, a stop of the server's
// does not.
class RequestDeadline {
public:
    RequestDeadline(Display *display, run_clock::Clock::time_point deadline);
    ~RequestDeadline();
    RequestDeadline(const RequestDeadline &) = delete;
    RequestDeadline &operator=(const RequestDeadline &) = delete;

    bool expired() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    bool expired_ = false;
    std::thread watchdog_;
};

}  // namespace x_harness
