// The time this process could run: the steady clock less the time it was
// stopped (SIGSTOP, a shell's Ctrl-Z, a debugger, a frozen container) or
// went unscheduled for a long while.  A wait bounded on this clock gives
// whatever it waits for (an X server, a child process) its whole span of our
// own time, so that a stop of ours is never taken for slowness of theirs;
// a server that is itself stopped still runs out of it in the stated time.
//
// The stops are seen by a thread that ticks every 50 ms: a tick that comes
// much later than asked means that the process did not run meanwhile.  Until
// the thread has ticked again after such a gap, the clock stands still, so
// that no wait can expire in the moment between our resumption and the tick.
#pragma once

#include <chrono>

namespace run_clock {

struct Clock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Clock>;
    static constexpr bool is_steady = true;
    static time_point now();
};

// The moment `seconds` of our own running time from now.
Clock::time_point deadline_after(double seconds);

}  // namespace run_clock
