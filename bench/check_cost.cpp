// What one run of reverse-blend-check (or of its floor) costs: its wall
// time, its own peak resident memory and its own CPU time (not that of the
// program or the Xvfb it starts).  Both are read as the check exits, while
// its memory is still there: the check runs traced, stopped at its exit by
// PTRACE_O_TRACEEXIT, and every signal it gets is passed on to it.  The CPU
// time is the process's CPU clock (all its threads, those ended included),
// to the nanosecond.
//
// Usage: check_cost OUTPUT CHECK [ARGUMENT...]
// The check's standard output and error go to the file OUTPUT.  Prints
// "check_ms=... check_rss_kib=... check_cpu_ms=... status=..." and exits 0,
// or 1 with a message on standard error when the check could not be run or
// measured.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <ctime>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// VmHWM of the process, in KiB; -1 when it cannot be read.
long peak_rss_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The process's CPU time so far, user and system, in milliseconds; -1 when
// its clock cannot be read.
double cpu_ms(pid_t pid)
{
    clockid_t clock;
    timespec used;
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return -1;
    return used.tv_sec * 1e3 + used.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: check_cost OUTPUT CHECK [ARGUMENT...]\n");
        return 1;
    }
    const int output = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) {
        std::fprintf(stderr, "check_cost: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("check_cost: fork");
        return 1;
    }
    if (pid == 0) {
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(argv[2], argv + 2);
        std::fprintf(stderr, "check_cost: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    long peak = -1;
    double cpu = -1;
    bool options_set = false;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, 0) < 0) {
            std::perror("check_cost: waitpid");
            return 1;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
            if (peak < 0 || cpu < 0) {
                std::fprintf(stderr, "check_cost: the check's peak memory or CPU time could not "
                                     "be read\n");
                return 1;
            }
            std::printf("check_ms=%.0f check_rss_kib=%ld check_cpu_ms=%.1f status=%d\n", ms, peak,
                        cpu,
                        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            return 0;
        }
        if (!WIFSTOPPED(status))
            continue;
        int passed_signal = WSTOPSIG(status);
        if (!options_set) {
            // The stop at exec: from here on, stop at the exit too.
            ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                   reinterpret_cast<void *>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
            options_set = true;
            passed_signal = 0;
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            peak = peak_rss_kib(pid);
            cpu = cpu_ms(pid);
            passed_signal = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(long(passed_signal)));
    }
}
