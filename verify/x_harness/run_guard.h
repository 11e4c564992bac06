// The guard of a run: a process of ours, in a session of its own, that ends
// whatever we started should we be killed before we could end it ourselves.
#pragma once

#include <string>
#include <sys/types.h>

namespace x_harness {

// Starts the guard.  Where this machine lets us make a cgroup (cgroup v2,
// with the right to write beneath our own), every process we start joins a
// cgroup of the run's own, which nothing it does can leave, and the guard
// sleeps until we end; elsewhere it follows our descendants every 50 ms, and
// knows the process groups we start and the mark we set in our environment
// (REVERSE_BLEND_CHECK_RUN), which whatever we start passes on.  Once we are
// gone without dismissing it, it asks those processes to end (SIGTERM), kills
// them 2 s later, and removes what an X server it was told of left in /tmp.
// Call it before any thread is started (it sets an environment variable),
// and after become_child_subreaper.  False when it could not be started.
bool guard_descendants();

// Tells the guard that everything of the run is ended, and reaps it, so that
// nothing of the run outlives us; the run's cgroup goes with it.  Called at
// exit by itself; a process that ends otherwise (by a signal it raises)
// calls it first.
void dismiss_guard();

// The guard's pid, which is ours but not of the run; 0 when there is none.
pid_t guard_process();

// The descriptor of the run's cgroup.procs, which a child we start writes
// itself into before it runs the program; -1 when there is no such cgroup.
int run_cgroup_procs();

// What the guard is told as the run goes: a process group we started (it is
// killed as a whole, so that a burst of forks in it cannot outrun the
// guard), and an X server, whose lock file and socket it removes should the
// server not have.
void guard_process_group(pid_t group);
void guard_x_server(pid_t server, const std::string &display_number);

// Whether a process of the run's cgroup is still running; false when there
// is no cgroup.
bool run_cgroup_populated();

}  // namespace x_harness
