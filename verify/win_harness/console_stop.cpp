#include "win_harness/console_stop.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace win_harness {

namespace {

// The control event that stopped us, or -1.
std::atomic<long> stop_event{-1};
void (*stop_callback)(unsigned long event) = nullptr;

// What a stop ends; the handler runs on a thread of its own.
std::mutex registered_mutex;
std::vector<void *> registered_jobs;

BOOL WINAPI on_console_stop(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    long none = -1;
    stop_event.compare_exchange_strong(none, static_cast<long>(event));
    const std::lock_guard<std::mutex> lock(registered_mutex);
    for (void *job : registered_jobs)
        TerminateJobObject(job, 1);
    if (stop_callback)
        stop_callback(event);
    // Handled: the waits see stopping() and the check ends with its ERROR.
    // A closed console ends the process once this returns, which is why the
    // jobs are ended here rather than left to the waits.
    return TRUE;
}

template <typename T> void forget(std::vector<T> &list, T item)
{
    const std::lock_guard<std::mutex> lock(registered_mutex);
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

void catch_console_stops(void (*on_stop)(unsigned long event))
{
    stop_callback = on_stop;
    SetConsoleCtrlHandler(on_console_stop, TRUE);
}

bool stopping() { return stop_event.load() >= 0; }

std::string stop_name()
{
    switch (stop_event.load()) {
    case CTRL_C_EVENT: return "Ctrl+C";
    case CTRL_BREAK_EVENT: return "Ctrl+Break";
    case CTRL_CLOSE_EVENT: return "the console window was closed";
    default: return {};
    }
}

JobEndedOnStop::JobEndedOnStop(const JobProcess &process) : job_(process.job())
{
    const std::lock_guard<std::mutex> lock(registered_mutex);
    registered_jobs.push_back(job_);
    if (stopping())
        TerminateJobObject(job_, 1);
}

JobEndedOnStop::~JobEndedOnStop() { forget(registered_jobs, job_); }

}  // namespace win_harness
