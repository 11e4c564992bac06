#include "x_harness/run_guard.h"

#include "x_harness/child_process.h"
#include "x_harness/xvfb_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace x_harness {

namespace {

using Clock = std::chrono::steady_clock;

const char *const run_mark_variable = "REVERSE_BLEND_CHECK_RUN";
// How long what is left is given to end when asked, before it is killed.
constexpr auto ending_time = std::chrono::seconds(2);
// How often the guard follows our descendants where there is no cgroup.
constexpr int follow_interval_ms = 50;

pid_t guard_pid = 0;
// The process that started the guard: only it may dismiss it (a forked
// child of ours that exits does not).
pid_t guarded_pid = 0;
// Our end of the socket to the guard: what it is told, and, closed as we
// end however we end, our end.
int to_guard = -1;

// The run's cgroup: its path, a descriptor of its directory and of its
// cgroup.procs; empty and -1 when there is none.
std::string cgroup_path;
int cgroup_directory = -1;
int cgroup_procs = -1;

// The directory of our own cgroup in the cgroup v2 hierarchy, where it is
// mounted; empty when there is none.
std::string own_cgroup_directory()
{
    std::ifstream cgroups("/proc/self/cgroup");
    std::string own;
    for (std::string line; std::getline(cgroups, line);)
        if (line.rfind("0::", 0) == 0)
            own = line.substr(3);
    if (own.empty())
        return {};
    // A line of mountinfo: ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ... - TYPE ...
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos || line.compare(separator + 3, 8, "cgroup2 ") != 0)
            continue;
        std::istringstream fields(line.substr(0, separator));
        std::string id, parent, device, root, mount_point;
        if (!(fields >> id >> parent >> device >> root >> mount_point))
            continue;
        if (root == "/")
            return mount_point + own;
        if (own.rfind(root, 0) == 0)
            return mount_point + own.substr(root.size());
    }
    return {};
}

// Reads a small file of the cgroup; empty when it cannot.
std::string read_cgroup_file(int directory, const char *name)
{
    const int fd = openat(directory, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

bool write_cgroup_file(int directory, const char *name, const char *text)
{
    const int fd = openat(directory, name, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
    close(fd);
    return written;
}

bool cgroup_populated(int directory)
{
    return read_cgroup_file(directory, "cgroup.events").find("populated 1") != std::string::npos;
}

std::vector<pid_t> cgroup_members(int directory)
{
    std::istringstream text(read_cgroup_file(directory, "cgroup.procs"));
    std::vector<pid_t> members;
    for (pid_t pid; text >> pid;)
        members.push_back(pid);
    return members;
}

// Waits until every process of the cgroup has ended, at most until
// `deadline`; whether they all did.
bool cgroup_emptied_by(int directory, Clock::time_point deadline)
{
    for (;;) {
        if (!cgroup_populated(directory))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Kills every process of the cgroup at once, forks under way included.
void kill_cgroup(int directory)
{
    if (write_cgroup_file(directory, "cgroup.kill", "1"))
        return;
    // A kernel before cgroup.kill: frozen, none can fork while they are
    // killed one by one.
    write_cgroup_file(directory, "cgroup.freeze", "1");
    for (pid_t pid : cgroup_members(directory))
        kill(pid, SIGKILL);
    write_cgroup_file(directory, "cgroup.freeze", "0");
}

const char *const cgroup_prefix = "reverse-blend-check-";

// Removes the cgroups that checks beside ours left empty beneath `parent`
// when they were killed at their very end, before they could: one whose
// check is gone (removing one that is not empty fails, harmlessly).
void remove_cgroups_left(const std::string &parent)
{
    DIR *directory = opendir(parent.c_str());
    if (directory == nullptr)
        return;
    const std::size_t prefix_length = std::strlen(cgroup_prefix);
    for (dirent *entry; (entry = readdir(directory)) != nullptr;) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix_length, cgroup_prefix) != 0)
            continue;
        char *end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix_length, &end, 10);
        if (pid > 0 && *end == '\0' && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            rmdir((parent + "/" + name).c_str());
    }
    closedir(directory);
}

// Makes the run's cgroup beneath ours; false where this machine does not let
// us, or a child of ours could not join it.
bool make_run_cgroup()
{
    const std::string own = own_cgroup_directory();
    if (own.empty())
        return false;
    remove_cgroups_left(own);
    const std::string path = own + "/" + cgroup_prefix + std::to_string(getpid());
    // One of a run whose pid was ours, left by a kill, goes if it is empty.
    if (mkdir(path.c_str(), 0755) != 0 &&
        !(errno == EEXIST && rmdir(path.c_str()) == 0 && mkdir(path.c_str(), 0755) == 0))
        return false;
    const int directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int procs = openat(directory, "cgroup.procs", O_WRONLY | O_CLOEXEC);
    // Moving a process needs more rights than making the cgroup: a child
    // tries.
    const pid_t trial = procs >= 0 ? fork() : -1;
    if (trial == 0)
        _exit(write(procs, "0", 1) == 1 ? 0 : 1);
    int status = 0;
    const bool joined = trial > 0 && waitpid(trial, &status, 0) == trial && WIFEXITED(status) &&
                        WEXITSTATUS(status) == 0;
    if (!joined) {
        if (procs >= 0)
            close(procs);
        if (directory >= 0)
            close(directory);
        rmdir(path.c_str());
        return false;
    }
    cgroup_path = path;
    cgroup_directory = directory;
    cgroup_procs = procs;
    return true;
}

// Ends the run's cgroup: whatever is still in it is killed, and it is
// removed.
void remove_run_cgroup()
{
    if (cgroup_directory < 0)
        return;
    if (cgroup_populated(cgroup_directory)) {
        kill_cgroup(cgroup_directory);
        cgroup_emptied_by(cgroup_directory, Clock::now() + ending_time);
    }
    rmdir(cgroup_path.c_str());
    close(cgroup_directory);
    close(cgroup_procs);
    cgroup_directory = cgroup_procs = -1;
}

// Reaps our children, waiting a moment for those still ending (killed, or
// gone from the cgroup but not yet ended).
void reap_ended_children()
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(200);
    for (;;) {
        const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
        if (reaped > 0)
            continue;
        if (reaped < 0 || Clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void tell_guard(const std::string &line)
{
    if (to_guard >= 0 && getpid() == guarded_pid)
        send(to_guard, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// A process the guard knows of, by its pid and its start time, so that a pid
// taken by another process since is not mistaken for it.
using KnownProcesses = std::map<pid_t, unsigned long long>;

// Whether `pid` is still the process known, not yet ended.
bool still_there(pid_t pid, unsigned long long start_time)
{
    const std::optional<ProcessStatus> status = process_status(pid);
    return status && status->start_time == start_time && status->state != 'Z';
}

// Sends `signal_number` to the process known, through a pidfd held only for
// that, so that the guard's descriptors do not grow with what it follows.
void signal_known(pid_t pid, unsigned long long start_time, int signal_number)
{
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (still_there(pid, start_time)) {
        if (pidfd >= 0)
            syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0);
        else
            kill(pid, signal_number);
    }
    if (pidfd >= 0)
        close(pidfd);
}

// Processes that carry `mark` in their environment, as whatever we start
// does unless it clears it: found however far they went (in a session of
// their own, orphaned).
void add_marked_processes(const std::string &mark, KnownProcesses &known)
{
    DIR *directory = opendir("/proc");
    if (directory == nullptr)
        return;
    for (dirent *entry; (entry = readdir(directory)) != nullptr;) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == getpid())
            continue;
        std::ifstream file(std::string("/proc/") + entry->d_name + "/environ");
        for (std::string variable; std::getline(file, variable, '\0');)
            if (variable == mark) {
                if (const auto status = process_status(static_cast<pid_t>(pid)))
                    known.emplace(static_cast<pid_t>(pid), status->start_time);
                break;
            }
    }
    closedir(directory);
}

// What the check told its guard.
struct Told {
    bool done = false;
    std::set<pid_t> groups;
    std::map<pid_t, std::string> servers;  // with their display numbers
};

// Takes the whole lines of `pending` as what the check told.
void take_lines(std::string &pending, Told &told)
{
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::istringstream line(pending.substr(0, end));
        pending.erase(0, end + 1);
        std::string word, number;
        pid_t pid = 0;
        line >> word >> pid >> number;
        if (word == "done")
            told.done = true;
        else if (word == "group" && pid > 0)
            told.groups.insert(pid);
        else if (word == "server" && pid > 0 && !number.empty())
            told.servers[pid] = number;
    }
}

// Without a cgroup: everything of the run that the guard can still find once
// the check is gone is asked to end, and killed when it has not in time, with
// what it started meanwhile.
void end_followed(const KnownProcesses &followed, const Told &told, const std::string &mark)
{
    KnownProcesses left = followed;
    add_marked_processes(mark, left);
    for (int signal_number : {SIGTERM, SIGCONT}) {
        for (pid_t group : told.groups)
            kill(-group, signal_number);
        for (const auto &[pid, start_time] : left)
            signal_known(pid, start_time, signal_number);
    }
    const auto deadline = Clock::now() + ending_time;
    const auto any_left = [&] {
        return std::any_of(left.begin(), left.end(),
                           [](const auto &known) { return still_there(known.first, known.second); });
    };
    while (any_left() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (pid_t group : told.groups)
        kill(-group, SIGKILL);
    for (const auto &[pid, start_time] : left) {
        if (!still_there(pid, start_time))
            continue;
        for (const auto &[descendant, status] : descendants_of(pid))
            kill(descendant, SIGKILL);
        signal_known(pid, start_time, SIGKILL);
    }
}

// With a cgroup: its processes are asked to end, and what has not in time is
// killed at once.
void end_cgroup_members()
{
    for (int signal_number : {SIGTERM, SIGCONT})
        for (pid_t pid : cgroup_members(cgroup_directory))
            if (const auto status = process_status(pid))
                signal_known(pid, status->start_time, signal_number);
    if (!cgroup_emptied_by(cgroup_directory, Clock::now() + ending_time))
        remove_run_cgroup();
    else
        rmdir(cgroup_path.c_str());
}

// Waits for an X server told of to end, briefly, and removes what it left.
void remove_servers_files(const Told &told)
{
    for (const auto &[server, number] : told.servers) {
        const auto deadline = Clock::now() + ending_time;
        for (auto status = process_status(server); status && status->state != 'Z' &&
                                                    Clock::now() < deadline;
             status = process_status(server))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        remove_server_files(server, number);
    }
}

// The guard's whole life.  It reads what the check tells it until the check
// says it is done (it then ends at once) or its end of the socket closes
// (the check is gone, however it went): then what is left of the run is
// ended.  With a cgroup it sleeps meanwhile; without, it follows the check's
// descendants.  The wait lasts as long as the check, whose own waits are
// bounded.
[[noreturn]] void guard(int from_check, pid_t check, const std::string &mark)
{
    Told told;
    std::string pending;
    KnownProcesses followed;
    for (;;) {
        pollfd told_more = {from_check, POLLIN, 0};
        const int ready = poll(&told_more, 1, cgroup_directory >= 0 ? -1 : follow_interval_ms);
        if (ready > 0) {
            char buffer[512];
            const ssize_t got = read(from_check, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(got));
            take_lines(pending, told);
            if (told.done)
                _exit(0);
        }
        if (cgroup_directory >= 0)
            continue;
        // What ended since is dropped: the guard's hold is what runs now.
        KnownProcesses now;
        for (const auto &[pid, status] : descendants_of(check))
            if (status.state != 'Z')
                now.emplace(pid, status.start_time);
        followed.swap(now);
    }
    if (cgroup_directory >= 0)
        end_cgroup_members();
    else
        end_followed(followed, told, mark);
    remove_servers_files(told);
    _exit(0);
}

// Closes every descriptor from 3 on but those in `kept`.
void close_all_but(std::vector<int> kept)
{
    std::sort(kept.begin(), kept.end());
    unsigned first = 3;
    for (int fd : kept) {
        if (fd < 3)
            continue;
        if (unsigned(fd) > first)
            syscall(SYS_close_range, first, unsigned(fd) - 1, 0);
        first = unsigned(fd) + 1;
    }
    syscall(SYS_close_range, first, ~0U, 0);
}

}  // namespace

bool guard_descendants()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    const pid_t check = getpid();
    // Passed on to everything we start, and from it to what that starts.
    const std::string mark_value =
        std::to_string(check) + "-" + std::to_string(Clock::now().time_since_epoch().count());
    setenv(run_mark_variable, mark_value.c_str(), 1);
    const std::string mark = std::string(run_mark_variable) + "=" + mark_value;
    make_run_cgroup();
    const pid_t pid = fork();
    if (pid == 0) {
        guard_pid = getpid();
        // A session of its own: what kills our process group or session (a
        // CI job's timeout, `timeout -s KILL`) leaves the guard to clean up.
        setsid();
        // Nothing of ours held open: a reader of our output sees its end
        // when we end, not when the guard does.
        const int null_fd = open("/dev/null", O_RDWR);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            dup2(null_fd, fd);
        close_all_but({ends[1], cgroup_directory});
        signal(SIGINT, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        signal(SIGPIPE, SIG_IGN);
        guard(ends[1], check, mark);
    }
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        remove_run_cgroup();
        return false;
    }
    guard_pid = pid;
    guarded_pid = check;
    to_guard = ends[0];
    std::atexit(dismiss_guard);
    return true;
}

void dismiss_guard()
{
    if (guard_pid <= 0 || getpid() != guarded_pid)
        return;
    tell_guard("done\n");
    close(to_guard);
    to_guard = -1;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, guard_pid, 0));
    pollfd ended = {pidfd, POLLIN, 0};
    if (pidfd < 0 || poll(&ended, 1, 2000) <= 0)
        kill(guard_pid, SIGKILL);
    if (pidfd >= 0)
        close(pidfd);
    waitpid(guard_pid, nullptr, 0);
    guard_pid = 0;
    // Nothing of the run is left to be reaped by another, not even a
    // zombie: every ChildProcess has reaped its own by now.
    remove_run_cgroup();
    reap_ended_children();
}

pid_t guard_process() { return guard_pid; }

int run_cgroup_procs() { return cgroup_procs; }

void guard_process_group(pid_t group) { tell_guard("group " + std::to_string(group) + "\n"); }

void guard_x_server(pid_t server, const std::string &display_number)
{
    tell_guard("server " + std::to_string(server) + " " + display_number + "\n");
}

bool run_cgroup_populated() { return cgroup_directory >= 0 && cgroup_populated(cgroup_directory); }

}  // namespace x_harness
