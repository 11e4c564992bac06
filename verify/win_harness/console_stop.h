// Ctrl+C, Ctrl+Break and the console window closed, which play the part of
// SIGINT and SIGHUP on Windows: once one comes, every wait gives up and the
// jobs registered end at once (the program and all it started), before
// Windows ends a process whose console was closed.
#pragma once

#include "win_harness/job_process.h"

#include <string>

namespace win_harness {

// Installs the console control handler; `on_stop`, when given, is called
// from it with the event (CTRL_C_EVENT, ...) once the jobs are ended and the
// files removed.
void catch_console_stops(void (*on_stop)(unsigned long event) = nullptr);
// Whether a stop came.
bool stopping();
// Which: "Ctrl+C", "Ctrl+Break", "the console window was closed"; empty
// before one came.
std::string stop_name();

// While it lives, a stop ends this job at once.
class JobEndedOnStop {
public:
    explicit JobEndedOnStop(const JobProcess &process);
    ~JobEndedOnStop();
    JobEndedOnStop(const JobEndedOnStop &) = delete;
    JobEndedOnStop &operator=(const JobEndedOnStop &) = delete;

private:
    void *job_;
};

}  // namespace win_harness
