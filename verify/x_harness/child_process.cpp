#include "x_harness/child_process.h"

#include "run_clock/run_clock.h"
#include "x_harness/run_guard.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <dirent.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace x_harness {

namespace {

// What the child reports through its pipe when it cannot go on: the step
// that failed and its errno.
enum StartStep : int { open_stdout = 1, open_stderr, exec };

struct StartReport {
    int step;
    int error;
};

// Runs in the forked child: reports the errno of the failed `step` to
// `report_fd` and ends.
[[noreturn]] void report_and_exit(int report_fd, int step)
{
    const StartReport report = {step, errno};
    if (write(report_fd, &report, sizeof report) != sizeof report) {
        // Nothing more can be said; the parent sees the exit status.
    }
    _exit(127);
}

// Puts the open descriptor `fd` in the place of `target` and closes the
// original, so that the program inherits nothing else of ours.
void redirect(int fd, int target)
{
    if (fd < 0 || fd == target)
        return;
    dup2(fd, target);
    close(fd);
}

// Opens `path` for writing in the place of `target`; a file that cannot be
// opened ends the start, so that the program never writes into ours.
void redirect_to_file(const char *path, int target, int report_fd, int step)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        report_and_exit(report_fd, step);
    redirect(fd, target);
}

// Runs in the forked child: only async-signal-safe work until execve.  Should
// a step fail, it goes to `report_fd` (closed on a successful exec).  `parent`
// is our pid, `death_signal` what to get should it die (0: nothing), and
// `cgroup_procs` the run's cgroup.procs (-1: none).
[[noreturn]] void exec_child(const LaunchOptions &options, char *const argv[], char *const envp[],
                             int report_fd, pid_t parent, int death_signal, int cgroup_procs)
{
    // Dead already, before the signal was set up: it would never come.
    if (death_signal != 0 &&
        (prctl(PR_SET_PDEATHSIG, death_signal) != 0 || getppid() != parent))
        _exit(127);
    if (options.own_process_group)
        setpgid(0, 0);
    // Into the run's cgroup, which it and all it starts cannot leave; where
    // that fails it runs all the same, followed as the guard can.
    if (cgroup_procs >= 0 && write(cgroup_procs, "0", 1) != 1) {
        // Not a reason to fail the start.
    }
    // What we ignore or block for ourselves (a reader gone from a pipe, the
    // signals we clean up on) is not the program's business, nor what we
    // were started with ignored, should it be SIGCHLD.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    redirect(open("/dev/null", O_RDONLY), STDIN_FILENO);
    if (options.stdout_closed) {
        close(STDOUT_FILENO);
    } else if (options.stdout_fd >= 0) {
        dup2(options.stdout_fd, STDOUT_FILENO);
    } else {
        const char *out = options.stdout_path.empty() ? "/dev/null" : options.stdout_path.c_str();
        redirect_to_file(out, STDOUT_FILENO, report_fd, open_stdout);
    }
    if (!options.stderr_path.empty())
        redirect_to_file(options.stderr_path.c_str(), STDERR_FILENO, report_fd, open_stderr);
    else if (options.stderr_fd >= 0)
        dup2(options.stderr_fd, STDERR_FILENO);
    execve(options.path.c_str(), argv, envp);
    report_and_exit(report_fd, exec);
}

// The processes a ChildProcess stands for until it reaps them, which
// end_all_descendants leaves to it, and those of them asked to end already.
std::mutex owned_mutex;
std::set<pid_t> owned_pids;
std::set<pid_t> asked_pids;

void own(pid_t pid)
{
    const std::lock_guard<std::mutex> lock(owned_mutex);
    owned_pids.insert(pid);
}

void disown(pid_t pid)
{
    const std::lock_guard<std::mutex> lock(owned_mutex);
    owned_pids.erase(pid);
    asked_pids.erase(pid);
}

bool owned(pid_t pid)
{
    const std::lock_guard<std::mutex> lock(owned_mutex);
    return owned_pids.count(pid) != 0;
}

// Whether `pid` is to be asked to end now: a ChildProcess's process is asked
// once, however many ask, so that one that is ending is given its time; any
// other each time.
bool first_ask(pid_t pid)
{
    const std::lock_guard<std::mutex> lock(owned_mutex);
    return owned_pids.count(pid) == 0 || asked_pids.insert(pid).second;
}

// The children of `pid`, from the list the kernel keeps for each of its
// threads (zombies among them): no look at every process on the machine.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR *directory = opendir(tasks.c_str());
    if (directory == nullptr)
        return children;
    for (dirent *entry; (entry = readdir(directory)) != nullptr;) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::ifstream file(tasks + entry->d_name + "/children");
        for (pid_t child; file >> child;)
            children.push_back(child);
    }
    closedir(directory);
    return children;
}

// Whether the kernel keeps those lists (CONFIG_PROC_CHILDREN); where it does
// not, every process's parent is read instead.
bool children_listed()
{
    static const bool listed =
        access(("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/children").c_str(),
               R_OK) == 0;
    return listed;
}

// Every process on the machine with its status, for a kernel without the
// lists of children.
std::map<pid_t, ProcessStatus> all_processes()
{
    std::map<pid_t, ProcessStatus> all;
    if (DIR *directory = opendir("/proc")) {
        for (dirent *entry; (entry = readdir(directory)) != nullptr;) {
            char *end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0')
                continue;
            if (const auto status = process_status(static_cast<pid_t>(pid)))
                all[static_cast<pid_t>(pid)] = *status;
        }
        closedir(directory);
    }
    return all;
}

std::map<pid_t, ProcessStatus> descendants() { return descendants_of(getpid()); }

// Reaps the ended children of ours that no ChildProcess stands for; returns
// whether any descendant is left that has not ended.
bool reap_and_look(const std::map<pid_t, ProcessStatus> &found)
{
    bool running = false;
    for (const auto &[pid, status] : found) {
        if (status.parent == getpid() && !owned(pid))
            waitpid(pid, nullptr, WNOHANG);
        running = running || status.state != 'Z';
    }
    return running;
}

// Waits up to `seconds` for every descendant to end; whether they all did.
bool all_ended_within(double seconds)
{
    const auto deadline = run_clock::deadline_after(seconds);
    for (;;) {
        // The run's cgroup also sees a process that is being handed to us
        // as an orphan, on neither list of children for that moment.
        if (!reap_and_look(descendants()) && !run_cgroup_populated())
            return true;
        if (run_clock::Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

void reset_inherited_signal_dispositions()
{
    signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool become_child_subreaper() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

std::optional<ProcessStatus> process_status(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text))
        return std::nullopt;
    // The command name in parentheses may itself hold spaces and parentheses.
    const std::size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    ProcessStatus status;
    status.name = text.substr(open + 1, close - open - 1);
    // From the state (field 3): the parent, the process group, and the
    // start time (field 22).
    std::istringstream fields(text.substr(close + 1));
    std::string skipped;
    if (!(fields >> status.state >> status.parent >> status.group))
        return std::nullopt;
    for (int field = 6; field < 22; ++field)
        fields >> skipped;
    if (!(fields >> status.start_time))
        return std::nullopt;
    return status;
}

std::map<pid_t, ProcessStatus> descendants_of(pid_t ancestor)
{
    std::map<pid_t, ProcessStatus> found;
    const pid_t guard = guard_process();
    if (!children_listed()) {
        const std::map<pid_t, ProcessStatus> all = all_processes();
        std::vector<pid_t> parents = {ancestor};
        while (!parents.empty()) {
            const pid_t parent = parents.back();
            parents.pop_back();
            for (const auto &[pid, status] : all)
                if (status.parent == parent && pid != guard && found.emplace(pid, status).second)
                    parents.push_back(pid);
        }
        return found;
    }
    std::vector<pid_t> parents = {ancestor};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (pid_t pid : children_of(parent)) {
            if (pid == guard || found.count(pid) != 0)
                continue;
            // Gone between the list and its look: nothing of it to end.
            if (const auto status = process_status(pid)) {
                found.emplace(pid, *status);
                parents.push_back(pid);
            }
        }
    }
    return found;
}

std::vector<EndedProcess> end_all_descendants(double seconds)
{
    const std::map<pid_t, ProcessStatus> found = descendants();
    std::vector<EndedProcess> ended;
    for (const auto &[pid, status] : found) {
        if (status.state == 'Z')
            continue;
        if (!owned(pid))
            ended.push_back({pid, status.name});
        // Asked once: a process that is ending is given its time.  One that
        // is stopped is woken to act on it.
        if (first_ask(pid))
            kill(pid, SIGTERM);
        kill(pid, SIGCONT);
    }
    if (all_ended_within(seconds))
        return ended;
    for (const auto &[pid, status] : descendants())
        if (status.state != 'Z')
            kill(pid, SIGKILL);
    // Killed, they go at once, unless blocked in the kernel.
    all_ended_within(2.0);
    return ended;
}

std::string describe_ending(const Ending &ending)
{
    if (ending.exited)
        return "exit status " + std::to_string(ending.status);
    return std::string("signal ") + std::to_string(ending.status) + " (" +
           strsignal(ending.status) + ")";
}

std::string find_on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    if (name.empty() || name.find('/') != std::string::npos || path == nullptr)
        return name;
    std::istringstream directories(path);
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        struct stat file;
        if (stat(candidate.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return name;
}

std::string preload_list(const std::vector<std::string> &libraries)
{
    std::string list;
    for (const std::string &library : libraries)
        if (!library.empty())
            list += (list.empty() ? "" : ":") + library;
    return list;
}

std::optional<std::string> read_file(const std::string &path)
{
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

ChildProcess::ChildProcess(const LaunchOptions &options)
{
    std::vector<std::string> words = {options.path};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // Built before fork: the child may do only async-signal-safe work.
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const auto &[key, value] : options.environment)
            overridden = overridden || key == name;
        if (!overridden)
            environment.push_back(text);
    }
    for (const auto &[key, value] : options.environment)
        environment.push_back(key + "=" + value);
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    own_process_group_ = options.own_process_group;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        start_error_ = errno;
        return;
    }
    const pid_t parent = getpid();
    const bool on_main_thread = syscall(SYS_gettid) == parent;
    const int cgroup_procs = run_cgroup_procs();
    pid_ = fork();
    if (pid_ == 0)
        exec_child(options, argv.data(), envp.data(), report[1], parent,
                   on_main_thread ? options.death_signal : 0, cgroup_procs);
    close(report[1]);
    if (pid_ < 0) {
        start_error_ = errno;
        close(report[0]);
        return;
    }
    own(pid_);
    // Set from both sides, so that the group exists before either goes on.
    if (own_process_group_)
        setpgid(pid_, pid_);
    // The pipe closes on a successful execve, or says which step failed.
    StartReport failed{};
    ssize_t got;
    do
        got = read(report[0], &failed, sizeof failed);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == sizeof failed) {
        start_error_ = failed.error;
        if (failed.step != exec) {
            const std::string file = failed.step == open_stderr    ? options.stderr_path
                                     : options.stdout_path.empty() ? "/dev/null"
                                                                   : options.stdout_path;
            output_failure_ = std::string("its standard ") +
                              (failed.step == open_stdout ? "output" : "error") + " file " +
                              file + " could not be opened (" + std::strerror(failed.error) + ")";
        }
        waitpid(pid_, nullptr, 0);
        disown(pid_);
        pid_ = -1;
        return;
    }
    if (own_process_group_)
        guard_process_group(pid_);
    // Close-on-exec by itself.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess()
{
    kill_now();
    if (pidfd_ >= 0)
        close(pidfd_);
}

void ChildProcess::kill_all(int signal_number)
{
    if (own_process_group_)
        ::kill(-pid_, signal_number);
    else
        ::kill(pid_, signal_number);
}

void ChildProcess::kill_now()
{
    if (!started() || reaped_)
        return;
    // A group goes even when its leader has ended: what it started may not
    // have.
    if (own_process_group_ || !ending_)
        kill_all(SIGKILL);
    wait_for_end(10.0);
    if (own_process_group_ && ending_ && waitpid(pid_, nullptr, 0) == pid_) {
        reaped_ = true;
        disown(pid_);
    }
}

void ChildProcess::ask_to_end()
{
    if (started() && !ending_ && first_ask(pid_))
        kill_all(SIGTERM);
}

void ChildProcess::terminate(double seconds)
{
    if (!started() || ending_)
        return;
    ask_to_end();
    if (!wait_for_end(seconds))
        kill_now();
}

std::optional<Ending> ChildProcess::wait_for_end(double seconds)
{
    if (ending_ || !started())
        return ending_;
    const auto deadline = run_clock::deadline_after(seconds);
    for (;;) {
        // A group leader that ended is left unreaped (kill_now reaps it), so
        // that its group's id cannot be taken by another process meanwhile.
        siginfo_t info = {};
        const int options = WEXITED | WNOHANG | (own_process_group_ ? WNOWAIT : 0);
        const int done = waitid(P_PID, static_cast<id_t>(pid_), &info, options);
        if (done == 0 && info.si_pid == pid_) {
            Ending ending;
            ending.exited = info.si_code == CLD_EXITED;
            ending.status = info.si_status;
            ending_ = ending;
            reaped_ = !own_process_group_;
            if (reaped_)
                disown(pid_);
            return ending_;
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        const auto left = deadline - run_clock::Clock::now();
        if (left < run_clock::Clock::duration::zero())
            return std::nullopt;
        if (pidfd_ >= 0) {
            // Whole milliseconds, rounded up, so that the last wait is not 0.
            const auto left_ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
            pollfd ended = {pidfd_, POLLIN, 0};
            poll(&ended, 1, static_cast<int>(std::min<long long>(left_ms, INT_MAX)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

bool ChildProcess::running() { return started() && !wait_for_end(0.0); }

std::optional<double> ChildProcess::cpu_seconds() const
{
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    std::string text;
    if (ending_ || !std::getline(file, text))
        return std::nullopt;
    // The command name in parentheses may hold spaces, so the fields are
    // counted from after it: the state is field 3, user and system time in
    // clock ticks are 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field)
        fields >> skipped;
    long user = 0, system = 0;
    if (!(fields >> user >> system))
        return std::nullopt;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

std::optional<long> ChildProcess::status_kib(const std::string &field) const
{
    std::ifstream file("/proc/" + std::to_string(pid_) + "/status");
    const std::string label = field + ":";
    for (std::string line; !ending_ && std::getline(file, line);) {
        if (line.rfind(label, 0) == 0)
            return std::stol(line.substr(label.size()));
    }
    return std::nullopt;
}

std::optional<long> ChildProcess::resident_kib() const { return status_kib("VmRSS"); }

std::optional<long> ChildProcess::peak_resident_kib() const { return status_kib("VmHWM"); }

}  // namespace x_harness
