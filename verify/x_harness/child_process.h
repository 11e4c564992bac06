// Starting a program the way a tester would, with its environment and its
// standard output under our control, and learning how it ended.
#pragma once

#include "run_clock/run_clock.h"

#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace x_harness {

struct LaunchOptions {
    std::string path;
    std::vector<std::string> arguments;
    // Set in the child's environment on top of ours, e.g. {"DISPLAY", ":5"}.
    std::vector<std::pair<std::string, std::string>> environment;
    // Standard output goes to this file; empty: to /dev/null.
    std::string stdout_path;
    // When >= 0, standard output is this descriptor of ours instead (a pipe,
    // a terminal); the child's copy is the only one it keeps.
    int stdout_fd = -1;
    // Standard output is closed, as the shell's `>&-` leaves it.
    bool stdout_closed = false;
    // Standard error likewise; empty: inherited, so that it shows in test logs.
    std::string stderr_path;
    // When >= 0 (and stderr_path is empty), standard error is this
    // descriptor of ours instead.
    int stderr_fd = -1;
    // The process leads a process group of its own, and whatever it started
    // there is killed with it when this ends (or kill_now is called), even
    // after the process itself has ended.
    bool own_process_group = false;
    // Sent to the process should we die first, even by SIGKILL (0: nothing).
    // The kernel sends it when the thread that started the process ends, so
    // it is set only for a process started on the main thread.
    int death_signal = SIGKILL;
};

// How a process ended: by exit with a status, or by a signal.
struct Ending {
    bool exited = false;
    int status = 0;  // exit status, or the signal number when !exited

    bool exited_with(int exit_status) const { return exited && status == exit_status; }
};

// "exit status 1", "signal 11 (Segmentation fault)".
std::string describe_ending(const Ending &ending);

// A program named without a slash is looked for in the directories of PATH,
// as a shell does; a name with a slash, or found nowhere, is kept as it is.
std::string find_on_path(const std::string &name);

// LD_PRELOAD's value for these libraries, in this order (the first one's
// symbols win); empty entries are left out.
std::string preload_list(const std::vector<std::string> &libraries);

// The whole of a file, such as the one a program's standard output went to;
// empty when it cannot be opened.
std::optional<std::string> read_file(const std::string &path);

// What a starter may have left us that would keep us from learning how our
// children end: SIGCHLD ignored (the kernel then reaps them at once, and no
// exit status is left to collect), or signals blocked.  Both go back to the
// default; signals that we were started with ignored otherwise stay so
// (nohup's SIGHUP is the tester's choice).
void reset_inherited_signal_dispositions();

// Makes this process the one that its orphaned descendants are given to, so
// that whatever a child starts, in a session of its own or not, stays ours to
// end: see end_all_descendants, and guard_descendants (run_guard.h) should
// we be killed.  False where the kernel cannot.
bool become_child_subreaper();

// A process as /proc/PID/stat shows it.
struct ProcessStatus {
    pid_t parent = 0;
    pid_t group = 0;
    char state = '?';  // 'Z': ended, not yet reaped
    std::string name;  // its command name
    // Clock ticks after boot: with the pid, which process this is.
    unsigned long long start_time = 0;
};

// Empty when there is no process `pid`.
std::optional<ProcessStatus> process_status(pid_t pid);

// Every process descended from `ancestor` now (the guard aside), zombies
// included, found from the list of children the kernel keeps for each
// process, not by a look at every process of the machine.
std::map<pid_t, ProcessStatus> descendants_of(pid_t ancestor);

// A process ended by end_all_descendants.
struct EndedProcess {
    pid_t pid = 0;
    std::string name;  // its command name, from /proc
};

// Ends every process descended from this one: each is asked to end (SIGTERM,
// and SIGCONT should it be stopped), so that an X server removes its socket,
// and what has not ended within `seconds` is killed.  The orphans among them,
// given to us as a subreaper, are reaped here; a ChildProcess's process is
// left for it to reap.  A ChildProcess's process is asked once, however many
// ask.  Returns those that no ChildProcess stands for: what the processes we
// started left running.
std::vector<EndedProcess> end_all_descendants(double seconds);

// A started process; it is killed and reaped when this goes out of scope.
class ChildProcess {
public:
    explicit ChildProcess(const LaunchOptions &options);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Why it could not be started: the errno of the failed fork, of opening
    // its standard output or error file, or of execve (reported by the child
    // through a close-on-exec pipe), else 0.
    int start_error() const { return start_error_; }
    // When it was a standard output or error file that could not be opened,
    // that in words, naming the file; else empty.
    const std::string &output_failure() const { return output_failure_; }

    // Empty while the process is still running after `seconds`.
    std::optional<Ending> wait_for_end(double seconds);
    bool running();
    // Kills the process and reaps it; it ends by SIGKILL unless it had ended.
    void kill_now();
    // Asks the process to end (SIGTERM), so that it can clean up after itself,
    // and kills it when it has not ended within `seconds`.
    void terminate(double seconds);
    // Sends SIGTERM and returns at once.
    void ask_to_end();

    // User plus system CPU time used so far, from /proc; empty once it ended.
    std::optional<double> cpu_seconds() const;
    // Resident memory now, from /proc; empty once it ended.
    std::optional<long> resident_kib() const;
    // The peak of resident memory so far; empty once it ended.
    std::optional<long> peak_resident_kib() const;

private:
    // A figure in KiB from /proc/PID/status, e.g. "VmRSS".
    std::optional<long> status_kib(const std::string &field) const;

    // Kills the process, or its whole group when it leads one.
    void kill_all(int signal_number);

    pid_t pid_ = -1;
    int start_error_ = 0;
    std::string output_failure_;
    bool own_process_group_ = false;
    std::optional<Ending> ending_;
    bool reaped_ = false;
    // Readable once the process has ended, so that its end is waited for
    // rather than polled; -1 where the kernel has no pidfd_open.
    int pidfd_ = -1;
};

// Repeats `attempt`, itself a bounded wait, until it yields something, the
// program ends or `seconds` pass, so that a program that has died is not
// waited for; returns the last attempt's result.
template <typename Attempt>
auto while_running(ChildProcess &program, double seconds, Attempt attempt)
{
    const auto deadline = run_clock::deadline_after(seconds);
    for (;;) {
        auto result = attempt();
        if (result || !program.running() || run_clock::Clock::now() > deadline)
            return result;
    }
}

}  // namespace x_harness
