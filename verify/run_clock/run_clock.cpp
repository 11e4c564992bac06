#include "run_clock/run_clock.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace run_clock {

namespace {

using Steady = std::chrono::steady_clock;

// A tick later than asked by more than the slack is a gap in our running:
// long enough that a busy machine's scheduling does not count, short against
// any wait bounded on this clock.
constexpr auto tick = std::chrono::milliseconds(50);
constexpr auto slack = std::chrono::milliseconds(250);

struct Watch {
    std::mutex mutex;
    Steady::time_point last_tick;
    Steady::duration not_run{0};
    // The process whose thread ticks: a forked child has no such thread (and
    // may have been forked while it held the mutex); there the clock is the
    // steady one.
    std::atomic<pid_t> owner{0};
};

Watch &watch()
{
    static Watch *const watch = new Watch;  // the thread uses it to the end
    return *watch;
}

void keep_ticking()
{
    Watch &state = watch();
    for (;;) {
        std::this_thread::sleep_for(tick);
        const std::lock_guard<std::mutex> lock(state.mutex);
        const Steady::time_point now = Steady::now();
        const Steady::duration gap = now - state.last_tick;
        if (gap > tick + slack)
            state.not_run += gap - tick - slack;
        state.last_tick = now;
    }
}

void start_watch()
{
    Watch &state = watch();
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.last_tick = Steady::now();
        state.owner = getpid();
    }
    // Signals stay with the threads that wait for them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        std::thread(keep_ticking).detach();
    } catch (const std::system_error &) {
        // No thread to be had (at the limit on threads): the clock is the
        // steady one, which counts a stop of ours too.
        state.owner = 0;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

Clock::time_point Clock::now()
{
    static std::once_flag started;
    std::call_once(started, start_watch);
    Watch &state = watch();
    if (state.owner != getpid())
        return time_point(Steady::now().time_since_epoch());
    const std::lock_guard<std::mutex> lock(state.mutex);
    const Steady::time_point steady = Steady::now();
    const Steady::time_point run = steady - state.not_run;
    // No further than the next tick could take it: a tick that is late by
    // more has found a gap, or is about to.
    const Steady::time_point furthest = state.last_tick - state.not_run + tick + slack;
    return time_point(std::min(run, furthest).time_since_epoch());
}

Clock::time_point deadline_after(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
}

}  // namespace run_clock
