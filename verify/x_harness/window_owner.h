// Whose window is it: the X-Resource extension names the process of the
// client that created a window, so that a check judges its own program's
// window and no other of the same title (a tester's own copy, a second check
// on the same display).
#pragma once

#include "x_harness/x_display.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace x_harness {

// Empty when the server can tell which process created a window, in terms of
// our own process ids; else why it cannot: no X-Resource 1.2, or it does not
// name our own connection with our own id (a server on another machine or in
// another PID namespace), so that its ids mean nothing here.
std::optional<std::string> why_window_owners_unknown(Display *display);

// The process id of the client that created `window`, as the server knows it;
// empty when it does not say (a remote client, no extension, no window).
std::optional<pid_t> window_client_pid(Display *display, Window window);

// Whether `pid` is `ancestor` or a descendant of it, by the parent ids in
// /proc.  A process whose parent ended in between has been handed to another
// parent and no longer counts.
bool is_process_or_descendant(pid_t pid, pid_t ancestor);

// Waits up to `seconds` for a window titled `title` created by process
// `program` or one of its descendants, mapped or not yet: found before it is
// mapped, none of the window manager's changes to it go unseen.
std::optional<Window> find_window_of_process(Display *display, const std::string &title,
                                             pid_t program, double seconds);

}  // namespace x_harness
