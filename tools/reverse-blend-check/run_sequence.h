// One run of the check, the same on every window system: start the program
// and ask the driver, find the window, take the settled frame and the one
// redrawn on a key, judge both, end the program with Escape, say how it
// ended and write the files asked for.
#pragma once

#include "harness.h"
#include "options.h"

namespace check {

// The whole check over `harness`; its exit status.
int run_and_report(const Options &options, Harness &harness);

// The check run options.repeat times, each run a process of its own, side
// by side where each has a private server; the status the worst met.  A
// stop stops every run, each ending what it started.  Its exit status.
int run_repeated(const Options &options);

}  // namespace check
