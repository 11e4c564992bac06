// Starting a program on Windows the way a tester would, in a Job object that
// takes whatever it starts along with it, with its standard output in a
// file, and learning how it ended.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace win_harness {

// Paths, arguments and the environment in UTF-8, handed on through the
// wide-character API: any script goes through, whatever the code page.
struct LaunchOptions {
    std::string path;
    std::vector<std::string> arguments;
    // Set in the child's environment on top of ours.
    std::vector<std::pair<std::string, std::string>> environment;
    // Standard output goes to this open file of the caller's (a duplicate of
    // the handle is inherited); null: to NUL.
    void *stdout_file = nullptr;
    // Standard output goes to the write end of a pipe of ours instead, read
    // through JobProcess::read_output; for the driver probe.
    bool stdout_to_pipe = false;
};

// How a process ended: its exit code, which on Windows is also where an
// unhandled exception (0xC0000005, an access violation) shows.
struct Ending {
    unsigned long code = 0;
    // It was still running when kill_now ended it (code is then ours).
    bool killed = false;

    // An NTSTATUS of the error kind: the process died of an exception.
    bool by_exception() const { return (code & 0xC0000000ul) == 0xC0000000ul; }
    bool exited_with(int status) const
    {
        return !killed && !by_exception() && code == static_cast<unsigned long>(status);
    }
};

// "exit status 1", "exception 0xC0000005 (access violation)", "the end of
// its Job object".
std::string describe_ending(const Ending &ending);

// The command line that gives the program these arguments as the C runtime
// splits them (CommandLineToArgvW's rules).
std::string command_line(const std::string &path, const std::vector<std::string> &arguments);

// A started process in a Job object of its own that ends every process in
// it when closed: when this goes out of scope, or kill_now is called, the
// program and whatever it started end.
class JobProcess {
public:
    explicit JobProcess(const LaunchOptions &options);
    ~JobProcess();
    JobProcess(const JobProcess &) = delete;
    JobProcess &operator=(const JobProcess &) = delete;

    bool started() const { return process_ != nullptr; }
    // Why it could not be started, in words naming the failed step; else empty.
    const std::string &start_error() const { return start_error_; }
    unsigned long process_id() const { return process_id_; }
    // The ids of every process in the job now, the program's first.
    std::vector<unsigned long> process_ids() const;
    // The debugger that a crash of the program started, attached to it
    // (Wine starts winedbg.exe, whose window waits for someone to close
    // it): its process id, else 0.
    unsigned long crash_debugger() const;
    // The job itself, for ending it from a console control handler.
    void *job() const { return job_; }

    // Empty while the process is still running after `seconds`.
    std::optional<Ending> wait_for_end(double seconds);
    bool running() { return !wait_for_end(0.0); }
    // Ends every process in the job and waits (bounded) for the program.
    void kill_now();
    // What the program wrote into the pipe so far (stdout_to_pipe), without
    // waiting; empty once the pipe is closed and drained.
    std::string read_output();

private:
    void *job_ = nullptr;
    void *process_ = nullptr;
    void *output_pipe_ = nullptr;
    unsigned long process_id_ = 0;
    std::string start_error_;
    std::optional<Ending> ending_;
};

}  // namespace win_harness
