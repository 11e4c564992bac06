// Asking the GL driver on an X display what it offers (driver_info.h),
// through a GLX context of our own the way the program asks.
//
// The asking happens in a child process with an X connection of its own, so
// that a driver that aborts, crashes or hangs while being asked ends only
// that child, and the caller learns what happened and at which step.
#pragma once

#include "picture/driver_info.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace picture {

// The probe of the driver on `display_name`, started in a child process at
// construction so that the caller can go on (start the program) meanwhile.
// The child is killed and reaped when this goes out of scope.
class DriverProbe {
public:
    explicit DriverProbe(const std::string &display_name);
    ~DriverProbe();
    DriverProbe(const DriverProbe &) = delete;
    DriverProbe &operator=(const DriverProbe &) = delete;

    // Waits up to `seconds` for the answers, or while `keep_waiting` (a stop
    // of the caller's ends the wait); a driver still busy then is reported as
    // not answering.  Called once.
    ProbeResult result(double seconds,
                       const std::function<bool()> &keep_waiting = [] { return true; });

private:
    std::string display_name_;
    pid_t pid_ = -1;
    int answers_fd_ = -1;
};

// A program that calls this at its start with `program` (its own path) has
// each probe's child started afresh from it, rather than only forked: a
// fork of a process with other threads running holds whatever locks they
// held at that moment (a sanitizer's allocator's among them), and the
// child then waits on them for ever.
void start_probes_from(const std::string &program);

// In such a program, first thing: when these are the arguments of a
// probe's child, asks the driver and ends the process; else returns.
void answer_if_probe_child(int argc, char **argv);

// Starts a probe and waits up to `seconds` for it.
ProbeResult probe_driver(const std::string &display_name, double seconds);

}  // namespace picture
