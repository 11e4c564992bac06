// The clock of the time the process could run: a stop of the process (as a
// SIGSTOP, Ctrl-Z or a debugger gives it) is not counted, while time that it
// ran is, at the steady clock's pace.  The test stops itself and has a child
// resume it 1.5 s later; the failure says how far each clock went.
#include "run_clock/run_clock.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Steady = std::chrono::steady_clock;

double seconds_between(run_clock::Clock::time_point from, run_clock::Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

TEST(RunClock, GoesAtTheSteadyPaceWhileWeRun)
{
    const auto run_start = run_clock::Clock::now();
    const auto steady_start = Steady::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const double run = seconds_between(run_start, run_clock::Clock::now());
    const double steady = std::chrono::duration<double>(Steady::now() - steady_start).count();
    EXPECT_NEAR(run, steady, 0.05) << "the run clock went " << run << " s, the steady " << steady;
}

TEST(RunClock, DoesNotCountAStopOfOurs)
{
    const auto deadline = run_clock::deadline_after(1.0);
    const auto run_start = run_clock::Clock::now();
    const auto steady_start = Steady::now();
    const pid_t us = getpid();
    const pid_t resumer = fork();
    ASSERT_GE(resumer, 0);
    if (resumer == 0) {
        // Once we are stopped, 1.5 s on.
        usleep(200000);
        usleep(1500000);
        kill(us, SIGCONT);
        _exit(0);
    }
    kill(us, SIGSTOP);
    waitpid(resumer, nullptr, 0);
    // The watching thread takes a tick to see the gap; meanwhile the clock
    // stands.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double run = seconds_between(run_start, run_clock::Clock::now());
    const double steady = std::chrono::duration<double>(Steady::now() - steady_start).count();
    EXPECT_GT(steady, 1.6);
    EXPECT_LT(run, 0.8) << "the run clock went " << run << " s, the steady " << steady;
    EXPECT_LT(run_clock::Clock::now(), deadline) << "a 1 s wait expired in our stop";
}

}  // namespace
