// reverse-blend-check under hostile conditions: every run ends with a true
// exit status, in bounded time, and leaves nothing running or broken.
//
// Each group below is one table of cases; each case runs the real tool as a
// tester would, with no display set, so that it starts a private Xvfb of its
// own (the waits that need a server the test controls use one of the test's
// own).  Every process of a run carries a marker in its environment, and
// after every case no process with that marker may be left, the tool's
// TMPDIR must be empty again, and the case's own files must be unharmed.  A
// failure names the case, what was expected and what the tool said.
//
// The stand-in x_standin plays a program that grabs the X server or leaves
// its window behind; driver_fixture gives the driver strings that no real
// driver gives.
#include "support/server_leftovers.h"
#include "picture/frame_image.h"
#include "x_harness/child_process.h"
#include "x_harness/xvfb_server.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <expat.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <poll.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

const char *const marker_variable = "REVERSE_BLEND_RUN_MARK";

// A user and group of no one on this machine, for another user's file and
// a run under a limit on one user's processes.
constexpr uid_t other_user = 64123;

std::string read_text(const std::string &path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_text(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

std::vector<std::string> directory_entries(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *directory = opendir(path.c_str())) {
        for (dirent *entry; (entry = readdir(directory)) != nullptr;)
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The last line of `text`.
std::string last_line(const std::string &text)
{
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return "";
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Where `text` holds its first byte that is no text for a terminal (a line
// feed and a tab are), or npos.
std::size_t first_control_byte(const std::string &text)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F)
            return at;
    }
    return std::string::npos;
}

// How the tool's standard output is given to it.
enum class Output {
    file,            // a file the test reads afterwards
    closed,          // closed, as `>&-` leaves it
    reader_gone,     // a pipe whose reader goes after the first line
    pipe,            // a pipe read to its end, for a tool that can write no file
    full,            // /dev/full
};

// When and what signal the test sends the tool.
struct SignalPlan {
    int number = 0;  // none
    // Sent once a process of the run runs this (its /proc/PID/exe's name),
    // or once the tool has a thread of the name `once_thread`, and `delay`
    // seconds more.
    std::string once_running;
    double delay = 0;
    // For SIGSTOP: SIGCONT this many seconds later.
    double resume_after = 0;
    std::string once_thread;
    // And once the tool's standard output (a file) holds this, when not empty.
    std::string once_said;
};

struct RunPlan {
    std::vector<std::string> arguments;
    Environment environment;
    // Shell commands that the tool is started after, in the shell that then
    // becomes it (`trap '' CHLD;`): what it inherits from its starter.
    std::string shell_prefix;
    Output output = Output::file;
    SignalPlan signal;
    bool with_driver_fixture = false;
    // SIGSTOP to the run's own Xvfb instead of a signal to the tool.
    SignalPlan stop_server;
    // The signal goes to the tool's whole process group, as `timeout -s
    // KILL` and CI job timeouts send it, and its standard error is a pipe,
    // as `| tail` makes it.
    bool signal_group = false;
    // The tool runs where it can make no cgroup: in a mount namespace of its
    // own, the cgroup v2 hierarchy mounted read-only.
    bool without_a_cgroup = false;
};

// Runs a command (its arguments follow) where the cgroup v2 hierarchy is
// read-only, in a mount namespace of its own.
const std::string without_cgroups_prefix[] = {
    "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
    "for m in $(awk '$3 == \"cgroup2\" { print $2 }' /proc/self/mounts); do "
    "mount -o remount,bind,ro \"$m\" || exit 125; done; exec \"$@\"",
    "without-cgroups"};

// Whether a run can be made without cgroups here (it needs root).
bool can_run_without_cgroups()
{
    x_harness::LaunchOptions options;
    options.path = without_cgroups_prefix[0];
    for (std::size_t i = 1; i < std::size(without_cgroups_prefix); ++i)
        options.arguments.push_back(without_cgroups_prefix[i]);
    options.arguments.push_back("/bin/true");
    options.stderr_path = "/dev/null";
    x_harness::ChildProcess trial(options);
    const auto ending = trial.wait_for_end(10.0);
    return ending && ending->exited_with(0);
}

struct RunResult {
    x_harness::Ending ending;
    std::string out, err;
    double seconds = 0;
    double after_signal = 0;  // seconds from the signal to the tool's end
    std::string first_line;  // what the reader of a pipe got
    // For a standard error that is a pipe: how long after the tool's end
    // the last writer let it go; empty when none did within 10 s.
    std::optional<double> stderr_held_for;
    // Our children when the tool ended, other than those we had before:
    // what of the run outlived it (we are their subreaper).
    std::vector<std::string> outlived;
};

// A process of the run, found by the marker in its environment.
struct MarkedProcess {
    pid_t pid;
    std::string name;  // of its executable
};

std::vector<MarkedProcess> marked_processes(const std::string &marker)
{
    const std::string wanted = std::string(marker_variable) + "=" + marker;
    std::vector<MarkedProcess> found;
    for (const std::string &entry : directory_entries("/proc")) {
        if (entry.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string environment = read_text("/proc/" + entry + "/environ");
        std::istringstream variables(environment);
        bool marked = false;
        for (std::string variable; std::getline(variables, variable, '\0');)
            marked = marked || variable == wanted;
        if (!marked)
            continue;
        char exe[4096] = {};
        const ssize_t length = readlink(("/proc/" + entry + "/exe").c_str(), exe, sizeof exe - 1);
        std::string name = length > 0 ? std::string(exe, static_cast<std::size_t>(length)) : "";
        name = name.substr(name.rfind('/') + 1);
        found.push_back({static_cast<pid_t>(std::stol(entry)), name});
    }
    return found;
}

// Whether process `pid` has a thread named `name` (its /proc/PID/task/TID/comm).
bool has_thread(pid_t pid, const std::string &name)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const std::string &task : directory_entries(tasks)) {
        std::string comm = read_text(tasks + "/" + task + "/comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm == name)
            return true;
    }
    return false;
}

// Our children now, zombies among them.
std::vector<pid_t> our_children()
{
    std::vector<pid_t> children;
    for (const std::string &task : directory_entries("/proc/self/task")) {
        std::istringstream listed(read_text("/proc/self/task/" + task + "/children"));
        for (pid_t child; listed >> child;)
            children.push_back(child);
    }
    return children;
}

std::string process_name(pid_t pid)
{
    std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
    return name.substr(0, name.find('\n'));
}

// Reads `fd` into `text` until its last writer lets it go, at most 10 s
// after `since`; how long after `since` that was, or empty.
std::optional<double> read_until_closed(int fd, Clock::time_point since, std::string &text)
{
    const auto deadline = since + std::chrono::seconds(10);
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        pollfd readable = {fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (poll(&readable, 1, static_cast<int>(left.count()) + 1) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return std::chrono::duration<double>(Clock::now() - since).count();
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

class HostileTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Whatever of a run outlives its tool comes to us, to be seen.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        marker_ = std::to_string(getpid()) + "-" + name;
        directory_ = ::testing::TempDir() + "reverse-blend-hostile-" + marker_;
        mkdir(directory_.c_str(), 0755);
        tmp_ = path("tmp");
        mkdir(tmp_.c_str(), 0755);
    }

    // The case's directory is kept when it failed, to be looked at.
    void TearDown() override
    {
        if (!mounted_.empty())
            umount2(mounted_.c_str(), MNT_DETACH);
        if (!HasFailure()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory_, ignored);
        }
    }

    std::string path(const std::string &name) const { return directory_ + "/" + name; }

    // The tool's start as the plan has it, with the run's marker; its
    // standard output and error are the caller's to give.
    x_harness::LaunchOptions tool_launch(const RunPlan &plan) const
    {
        x_harness::LaunchOptions options;
        options.path = REVERSE_BLEND_CHECK;
        options.arguments = plan.arguments;
        if (!plan.shell_prefix.empty()) {
            // bash, which passes on an ignored SIGCHLD (dash does not).
            options.path = "/bin/bash";
            options.arguments = {"-c", plan.shell_prefix + " exec \"$0\" \"$@\"",
                                 REVERSE_BLEND_CHECK};
            options.arguments.insert(options.arguments.end(), plan.arguments.begin(),
                                     plan.arguments.end());
        }
        if (plan.without_a_cgroup) {
            std::vector<std::string> wrapped(std::begin(without_cgroups_prefix) + 1,
                                             std::end(without_cgroups_prefix));
            wrapped.push_back(options.path);
            wrapped.insert(wrapped.end(), options.arguments.begin(), options.arguments.end());
            options.path = without_cgroups_prefix[0];
            options.arguments = wrapped;
        }
        options.environment = plan.environment;
        for (const auto &variable : Environment{
                 {"DISPLAY", ""}, {"TMPDIR", tmp_}, {marker_variable, marker_}})
            if (std::none_of(plan.environment.begin(), plan.environment.end(),
                             [&](const auto &given) { return given.first == variable.first; }))
                options.environment.push_back(variable);
        std::string preload = SANITIZER_PRELOAD;
        if (plan.with_driver_fixture)
            preload += (preload.empty() ? "" : ":") + std::string(DRIVER_FIXTURE_LIBRARY);
        if (!preload.empty())
            options.environment.emplace_back("LD_PRELOAD", preload);
        return options;
    }

    RunResult run(const RunPlan &plan)
    {
        x_harness::LaunchOptions options = tool_launch(plan);
        options.stderr_path = path("stderr.txt");
        options.own_process_group = plan.signal_group;
        int error_fds[2] = {-1, -1};
        if (plan.signal_group) {
            EXPECT_EQ(pipe2(error_fds, O_CLOEXEC), 0);
            options.stderr_path.clear();
            options.stderr_fd = error_fds[1];
        }
        int pipe_fds[2] = {-1, -1};
        switch (plan.output) {
        case Output::file: options.stdout_path = path("stdout.txt"); break;
        case Output::closed: options.stdout_closed = true; break;
        case Output::full: options.stdout_path = "/dev/full"; break;
        case Output::reader_gone:
        case Output::pipe:
            EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
            options.stdout_fd = pipe_fds[1];
            break;
        }

        RunResult result;
        const std::vector<pid_t> children_before = our_children();
        const auto start = Clock::now();
        x_harness::ChildProcess tool(options);
        EXPECT_TRUE(tool.started());
        if (pipe_fds[1] >= 0)
            close(pipe_fds[1]);
        if (error_fds[1] >= 0)
            close(error_fds[1]);
        std::thread reader;
        if (pipe_fds[0] >= 0)
            reader = std::thread([&result, fd = pipe_fds[0], whole = plan.output == Output::pipe] {
                char c;
                while (read(fd, &c, 1) == 1 && (whole || c != '\n'))
                    (whole ? result.out : result.first_line) += c;
                close(fd);
            });
        bool signalled = plan.signal.number == 0, stopped = plan.stop_server.number == 0;
        bool resuming = false;
        Clock::time_point resume_at{}, signalled_at{};
        std::optional<x_harness::Ending> ending;
        while (!(ending = tool.wait_for_end(0.02)) && Clock::now() - start < std::chrono::seconds(60)) {
            note_servers();
            const bool due = plan.signal.once_thread.empty()
                                 ? running(plan.signal.once_running)
                                 : has_thread(tool.pid(), plan.signal.once_thread);
            if (!signalled && due) {
                std::this_thread::sleep_for(std::chrono::duration<double>(plan.signal.delay));
                kill(plan.signal_group ? -tool.pid() : tool.pid(), plan.signal.number);
                signalled = true;
                signalled_at = Clock::now();
                resuming = plan.signal.number == SIGSTOP;
                resume_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(
                                                       plan.signal.resume_after));
            }
            if (resuming && Clock::now() >= resume_at) {
                kill(tool.pid(), SIGCONT);
                resuming = false;
            }
            if (!stopped && running(plan.stop_server.once_running) &&
                contains(read_text(path("stdout.txt")), plan.stop_server.once_said)) {
                std::this_thread::sleep_for(std::chrono::duration<double>(plan.stop_server.delay));
                for (const MarkedProcess &process : marked_processes(marker_))
                    if (process.name == "Xvfb")
                        kill(process.pid, plan.stop_server.number);
                stopped = true;
            }
        }
        const auto ended = Clock::now();
        result.seconds = std::chrono::duration<double>(ended - start).count();
        for (pid_t child : our_children()) {
            if (child == tool.pid() || std::find(children_before.begin(), children_before.end(),
                                                 child) != children_before.end())
                continue;
            const std::string name = process_name(child);
            result.outlived.push_back(name + " (pid " + std::to_string(child) + ")");
            // Given to us, the server's pid stays its own until we reap it.
            if (name == "Xvfb")
                servers_.insert(child);
        }
        if (signalled && plan.signal.number != 0)
            result.after_signal = std::chrono::duration<double>(ended - signalled_at).count();
        EXPECT_TRUE(ending) << "reverse-blend-check did not end within 60 s";
        if (!ending) {
            tool.kill_now();
            ending = tool.wait_for_end(0);
        }
        if (reader.joinable())
            reader.join();
        result.ending = ending.value_or(x_harness::Ending{});
        if (plan.output == Output::file)
            result.out = read_text(path("stdout.txt"));
        if (error_fds[0] >= 0) {
            result.stderr_held_for = read_until_closed(error_fds[0], ended, result.err);
            close(error_fds[0]);
        } else {
            result.err = read_text(path("stderr.txt"));
        }
        // Only a tool killed outright leaves its guard to end the rest.
        if (!result.ending.exited && result.ending.status == SIGKILL)
            result.outlived.clear();
        EXPECT_EQ(result.outlived, std::vector<std::string>{})
            << "outlived the tool, which ended with "
            << x_harness::describe_ending(result.ending);
        expect_nothing_left();
        reap_orphans(children_before);
        return result;
    }

    // Reaps the run's processes that were given to us; those we had before
    // are left alone.
    static void reap_orphans(const std::vector<pid_t> &ours)
    {
        for (pid_t child : our_children())
            if (std::find(ours.begin(), ours.end(), child) == ours.end())
                waitpid(child, nullptr, WNOHANG);
    }

    // The run's X servers, whose lock files must go with them.
    void note_servers()
    {
        for (const MarkedProcess &process : marked_processes(marker_))
            if (process.name == "Xvfb") {
                servers_.insert(process.pid);
                for (const std::string &number : displays_served_by(process.pid)) {
                    struct stat socket_file;
                    if (stat(("/tmp/.X11-unix/X" + number).c_str(), &socket_file) == 0)
                        displays_.emplace(number, socket_file.st_ino);
                }
            }
    }

    // The display numbers whose socket in /tmp/.X11-unix the process `pid`
    // listens on.
    static std::vector<std::string> displays_served_by(pid_t pid)
    {
        const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd/";
        std::set<std::string> inodes;
        for (const std::string &fd : directory_entries(descriptors)) {
            char target[64] = {};
            if (readlink((descriptors + fd).c_str(), target, sizeof target - 1) > 0 &&
                std::string(target).rfind("socket:[", 0) == 0)
                inodes.insert(std::string(target + 8, std::strlen(target) - 9));
        }
        // Num RefCount Protocol Flags Type St Inode Path
        std::istringstream table(read_text("/proc/net/unix"));
        std::vector<std::string> numbers;
        const std::string prefix = "/tmp/.X11-unix/X";
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string skipped, inode, socket_path;
            for (int field = 0; field < 6; ++field)
                fields >> skipped;
            if (fields >> inode >> socket_path && inodes.count(inode) &&
                socket_path.rfind(prefix, 0) == 0)
                numbers.push_back(socket_path.substr(prefix.size()));
        }
        return numbers;
    }

    // The display numbers that a lock file in /tmp (/tmp/.XN-lock, which
    // holds its server's pid) claims, with that pid.
    static std::map<std::string, pid_t> server_locks()
    {
        std::map<std::string, pid_t> locks;
        for (const std::string &entry : directory_entries("/tmp")) {
            if (entry.rfind(".X", 0) != 0 || entry.size() < 8 ||
                entry.compare(entry.size() - 5, 5, "-lock") != 0)
                continue;
            std::istringstream holder(read_text("/tmp/" + entry));
            pid_t pid = 0;
            if (holder >> pid)
                locks[entry.substr(2, entry.size() - 7)] = pid;
        }
        return locks;
    }

    bool running(const std::string &name) const
    {
        for (const MarkedProcess &process : marked_processes(marker_))
            if (process.name == name)
                return true;
        return false;
    }

    // No process of the run is left (any found is killed, after saying so),
    // no X server of the run left its lock file (and socket) behind, and
    // TMPDIR is empty again.
    void expect_nothing_left()
    {
        // A process just killed by the tool may take a moment to go, and
        // the guard of a tool killed outright gives what is left 2 s to end.
        std::vector<MarkedProcess> left;
        for (int attempt = 0; attempt < 250; ++attempt) {
            left = marked_processes(marker_);
            if (left.empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const MarkedProcess &process : left) {
            ADD_FAILURE() << "left running: pid " << process.pid << " (" << process.name << ")";
            kill(process.pid, SIGCONT);
            kill(process.pid, SIGKILL);
        }
        const std::map<std::string, pid_t> locks = server_locks();
        for (const auto &[number, pid] : locks)
            if (servers_.count(pid))
                ADD_FAILURE() << "left behind by the run's Xvfb (pid " << pid << "): /tmp/.X"
                              << number << "-lock";
        // The socket of a server of the run's, still the same file (not that
        // of a server that took the number since), that no server listens on.
        for (const auto &[number, inode] : displays_) {
            const std::string socket_path = "/tmp/.X11-unix/X" + number;
            struct stat socket_file;
            if (stat(socket_path.c_str(), &socket_file) == 0 && socket_file.st_ino == inode &&
                !test_support::someone_listens_on(socket_path))
                ADD_FAILURE() << "left behind by the run's Xvfb: " << socket_path;
        }
        EXPECT_EQ(directory_entries(tmp_), std::vector<std::string>{}) << "left in TMPDIR";
    }

    // A small tmpfs at `where`, filled up; false where mounts are not allowed.
    bool mount_full_filesystem(const std::string &where)
    {
        mkdir(where.c_str(), 0755);
        if (mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") != 0)
            return false;
        mounted_ = where;
        return true;
    }

    static void fill_up(const std::string &where)
    {
        std::ofstream filler(where + "/filler");
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler; ++i)
            filler << block << std::flush;
    }

    std::string marker_, directory_, tmp_, mounted_;
    std::set<pid_t> servers_;
    // The display numbers of the run's servers, with the inode of the socket
    // each listened on.
    std::map<std::string, ino_t> displays_;
};

std::string describe(const RunResult &result)
{
    std::ostringstream text;
    text << "ended with " << x_harness::describe_ending(result.ending) << " after "
         << result.seconds << " s\n--- standard output:\n"
         << result.out << "--- standard error:\n"
         << result.err;
    return text.str();
}

::testing::AssertionResult ended_as(const RunResult &result, x_harness::Ending expected)
{
    if (result.ending.exited == expected.exited && result.ending.status == expected.status)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected " << x_harness::describe_ending(expected) << "; " << describe(result);
}

x_harness::Ending exit_status(int status) { return {true, status}; }
x_harness::Ending by_signal(int number) { return {false, number}; }

const std::string pass_line =
    "PASS: GL_EXT_blend_subtract is offered and the blended triangle is the background minus "
    "the source";

// --- Standard output and signals -------------------------------------------

// The cases' names stand for them in CTest's test names.
template <typename Case>
void print_case_name(const Case &test, std::ostream *out)
{
    *out << test.name;
}

struct OutputCase {
    const char *name;
    Output output;
    SignalPlan signal;
    // A program of the test's own instead of the real one (a shell script
    // body; $PROGRAM is the real program).
    std::string script;
    x_harness::Ending ending;
    // In standard output (or, when that is not kept, standard error).
    std::string said;
};

void PrintTo(const OutputCase &test, std::ostream *out) { print_case_name(test, out); }

const OutputCase output_cases[] = {
    {"StandardOutputClosed", Output::closed, {}, "", exit_status(0), ""},
    {"ReaderGoneAfterTheFirstLine", Output::reader_gone, {}, "", exit_status(0),
     "No display set: running on a private Xvfb at :"},
    {"StandardOutputFull", Output::full, {}, "", exit_status(0), ""},
    {"InterruptWhileWaitingForTheWindow", Output::file, {SIGINT, "sleep", 0.2},
     "sleep 30\n", by_signal(SIGINT), "stopped by signal 2"},
    {"TerminateWhileWaitingForTheWindow", Output::file, {SIGTERM, "sleep", 0.2},
     "sleep 30\n", by_signal(SIGTERM), "stopped by signal 15"},
    {"HangUpWhileWaitingForTheWindow", Output::file, {SIGHUP, "sleep", 0.2}, "sleep 30\n",
     by_signal(SIGHUP), "stopped by signal 1"},
    // Blocked in an X request, which only the signal can end before its time.
    {"TerminateWhileTheServerIsGrabbed", Output::file, {SIGTERM, "x_standin", 2.0},
     "exec '" X_STANDIN "' grab-unsettled\n", by_signal(SIGTERM), "stopped by signal 15"},
    {"AProgramThatPrintsTwentyMegabytes", Output::file, {},
     "yes 'a line of the program that goes on and on' | head -c 20000000\nexec \"$PROGRAM\"\n",
     exit_status(0), " more lines)\n"},
};

class OutputAndSignals : public HostileTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputAndSignals, EndTrulyAndLeaveNothing)
{
    const OutputCase &test = GetParam();
    RunPlan plan;
    plan.output = test.output;
    plan.signal = test.signal;
    if (!test.script.empty()) {
        write_text(path("program"),
                   "#!/bin/sh\nPROGRAM='" REVERSE_BLEND_PROGRAM "'\n" + test.script, 0755);
        plan.arguments = {"--program", path("program")};
    }
    const RunResult result = run(plan);
    EXPECT_TRUE(ended_as(result, test.ending));
    if (test.signal.number) {
        EXPECT_TRUE(contains(result.err, test.said)) << describe(result);
        // Ended at once, not at the end of a wait.
        EXPECT_LT(result.seconds, test.signal.delay + 8.0) << describe(result);
    } else if (test.output == Output::reader_gone) {
        EXPECT_TRUE(contains(result.first_line, test.said)) << result.first_line;
    } else if (test.output == Output::file) {
        EXPECT_EQ(last_line(result.out), pass_line) << describe(result);
        EXPECT_TRUE(contains(result.out, test.said)) << describe(result);
        EXPECT_LT(result.out.size(), 20000u) << "the program's output copied whole";
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, OutputAndSignals, ::testing::ValuesIn(output_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A stop at any moment of a run once the program runs: the run ends as
// stopped or with its verdict, never with a crash, and the last line says
// which.  The moments are spread over a whole run, measured first (Escape
// typed, the files written, the verdict printed among them).
struct StopCase {
    const char *name;
    int number;
};

void PrintTo(const StopCase &test, std::ostream *out) { print_case_name(test, out); }

const StopCase stop_cases[] = {
    {"Interrupt", SIGINT}, {"Terminate", SIGTERM}, {"HangUp", SIGHUP}};

class StopsAtAnyMoment : public HostileTest, public ::testing::WithParamInterface<StopCase> {};

// Whether `line` is a verdict line.
bool is_verdict(const std::string &line)
{
    for (const char *status : {"PASS", "FAIL", "SKIP", "ERROR"})
        if (line.rfind(status, 0) == 0)
            return true;
    return false;
}

TEST_P(StopsAtAnyMoment, EndAsStoppedOrWithTheVerdictAndTheLastLineSaysWhich)
{
    const StopCase &test = GetParam();
    RunPlan plan;
    plan.arguments = {"--png", path("frame.png"), "--junit", path("report.xml")};
    const RunResult whole = run(plan);
    ASSERT_TRUE(ended_as(whole, exit_status(0)));
    const double span = std::min(whole.seconds, 5.0);
    constexpr int moments = 15;
    for (int i = 0; i < moments; ++i) {
        plan.signal = {test.number, "reverse-blend", span * i / moments};
        const RunResult result = run(plan);
        const std::string last = last_line(result.out);
        SCOPED_TRACE("stopped " + std::to_string(plan.signal.delay) + " s into the run");
        if (result.ending.exited) {
            EXPECT_TRUE(ended_as(result, exit_status(0)));
            EXPECT_EQ(last, pass_line) << describe(result);
            continue;
        }
        EXPECT_TRUE(ended_as(result, by_signal(test.number)));
        EXPECT_FALSE(is_verdict(last)) << describe(result);
        if (contains(result.out, pass_line)) {
            EXPECT_EQ(last, "reverse-blend-check: stopped after the verdict above; the exit "
                            "status is the stop's")
                << describe(result);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, StopsAtAnyMoment, ::testing::ValuesIn(stop_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A stop while the frames are judged ends the run at once: the judging hears
// it.  The picture displaced out of the window's corner, in a large window,
// keeps the search at work until its budget is spent (the placement names a
// picture displaced within the window quickly).
TEST_F(HostileTest, TerminateWhileJudgingEndsTheRunAtOnce)
{
    RunPlan plan;
    plan.with_driver_fixture = true;
    plan.environment = {{"DRIVER_FIXTURE_VIEWPORT_SHIFT", "60,40"},
                        {"DRIVER_FIXTURE_WINDOW_SIZE", "1200x1000"}};
    plan.signal.number = SIGTERM;
    plan.signal.once_thread = "judging";
    const RunResult result = run(plan);
    EXPECT_TRUE(ended_as(result, by_signal(SIGTERM)));
    EXPECT_TRUE(contains(result.err, "stopped by signal 15")) << describe(result);
    EXPECT_FALSE(contains(result.out, "FAIL:")) << describe(result);
    EXPECT_LT(result.after_signal, 0.5) << describe(result);
}

// --- Waits on the X server -------------------------------------------------

struct WaitCase {
    const char *name;
    const char *standin_mode;  // empty: the real program
    // The test stops (or kills) the run's Xvfb once the driver's answers are
    // shown, or stops a server of its own before the tool starts.
    enum { none, under_the_run, before_the_run, killed_under_the_run } stop_server;
    std::string said;
    // Seconds the run may take: the longest wait it can fall in with its
    // margin, and the 2 s a stopped private Xvfb is given to end before it is
    // killed.
    double limit;
};

void PrintTo(const WaitCase &test, std::ostream *out) { print_case_name(test, out); }

const WaitCase wait_cases[] = {
    {"ProgramGrabsTheServerBeforeItsWindow", "grab-at-start", WaitCase::none,
     "stopped answering while waiting for the window (no answer within 11 s)", 11},
    // Whichever wait it falls in (the picture may settle between repaints).
    {"ProgramGrabsTheServerAfterItsWindowShows", "grab-unsettled", WaitCase::none,
     "stopped answering while ", 13},
    {"ProgramGrabsTheServerOnEscape", "grab-on-escape", WaitCase::none,
     "stopped answering while delivering Escape (no answer within 8 s)", 8},
    {"ServerStopsUnderTheRun", "unsettled", WaitCase::under_the_run,
     "stopped answering while ", 13 + 2},
    // Named first, whatever it cost the driver's probe or the program.
    {"ServerKilledUnderTheRun", "unsettled", WaitCase::killed_under_the_run,
     "ERROR: could not judge: the private Xvfb at :", 10},
    {"ServerStoppedBeforeTheRun", "", WaitCase::before_the_run,
     "(refused, or no answer within 10 s)", 10},
    // x_standin stops the run's Xvfb itself, at the moment named.
    {"ServerStopsBeforeTheWindowShows", "stop-server-at-start", WaitCase::none,
     "stopped answering while waiting for the window (no answer within 11 s)", 11 + 2},
    // The check reads the focus back as it gives it for the redraw key.
    {"ServerStopsAsTheFocusIsGivenForTheRedraw", "stop-server-on-focus", WaitCase::none,
     "stopped answering while waiting for the redrawn picture (no answer within 13 s)", 13 + 2},
    {"ServerStopsOnEscape", "stop-server-on-escape", WaitCase::none,
     "stopped answering while delivering Escape (no answer within 8 s)", 8 + 2},
};

class Waits : public HostileTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(Waits, EndWithAnErrorThatSaysWhyWithinTheirLimits)
{
    const WaitCase &test = GetParam();
    RunPlan plan;
    if (*test.standin_mode) {
        write_text(path("program"),
                   std::string("#!/bin/sh\nexec '" X_STANDIN "' ") + test.standin_mode + "\n",
                   0755);
        plan.arguments = {"--program", path("program")};
    }
    std::unique_ptr<x_harness::XvfbServer> own_server;
    pid_t own_server_pid = 0;
    if (test.stop_server == WaitCase::before_the_run) {
        // Marked as ours, to be found.
        const std::string own_marker = marker_ + "-own-server";
        setenv(marker_variable, own_marker.c_str(), 1);
        own_server = std::make_unique<x_harness::XvfbServer>();
        unsetenv(marker_variable);
        ASSERT_TRUE(own_server->started());
        const std::vector<MarkedProcess> servers = marked_processes(own_marker);
        ASSERT_EQ(servers.size(), 1u);
        own_server_pid = servers[0].pid;
        kill(own_server_pid, SIGSTOP);
        plan.arguments.insert(plan.arguments.end(), {"--display", own_server->display_name()});
    } else if (test.stop_server == WaitCase::under_the_run) {
        // Once the driver has been asked (in a child process of the tool) and
        // its answers shown, whatever the machine's load.
        plan.stop_server = {SIGSTOP, "x_standin", 0.0, 0, "", "Driver:"};
    } else if (test.stop_server == WaitCase::killed_under_the_run) {
        plan.stop_server = {SIGKILL, "x_standin", 0.0, 0, "", "Driver:"};
    }
    const RunResult result = run(plan);
    if (own_server_pid)
        kill(own_server_pid, SIGCONT);
    EXPECT_TRUE(ended_as(result, exit_status(2)));
    const std::string verdict = last_line(result.out);
    EXPECT_TRUE(contains(verdict, "ERROR: could not judge: ")) << describe(result);
    EXPECT_TRUE(contains(verdict, test.said)) << "expected: " << test.said << "\n"
                                               << describe(result);
    // The waits before this one took a second or two at most.
    EXPECT_LT(result.seconds, test.limit + 4.0) << describe(result);
    if (test.stop_server == WaitCase::killed_under_the_run) {
        EXPECT_TRUE(contains(result.out, " ended with signal 9 (Killed) under the run; what was "
                                         "seen: "))
            << describe(result);
    }
    // Nothing read from a reply that never came, such as a focus window.
    EXPECT_FALSE(contains(result.out, "input focus stayed on window")) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Waits, ::testing::ValuesIn(wait_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Every process of the run ----------------------------------------------

struct ProcessCase {
    const char *name;
    // On a display of the test's own (--display), where the program's window
    // outlives the run's server; else on the tool's private Xvfb.
    bool on_a_display;
    std::string shell_prefix;  // see RunPlan
    SignalPlan signal;
    // A program of the test's own (a shell script body; $PROGRAM is the real
    // program), or empty.
    std::string script;
    Environment fixture_environment;  // with driver_fixture, when not empty
    x_harness::Ending ending;
    std::string said;  // the verdict line from its start; empty: none
    double limit;      // seconds
    // The signal goes to the tool's whole process group (see RunPlan).
    bool signal_group = false;
    // The Xvfb started is one that starts a helper of its own first, as
    // Xvfb starts xkbcomp.
    bool server_with_a_helper = false;
    // Not in standard output.
    std::string not_said = "";
    // See RunPlan: the guard follows the run as it can without a cgroup.
    bool without_a_cgroup = false;
    // The tool run as another user (other_user and this) under this limit on
    // that user's processes and threads (ulimit -u; root is not held to
    // one); 0: none.
    int process_limit = 0;
};

void PrintTo(const ProcessCase &test, std::ostream *out) { print_case_name(test, out); }

// A script that runs `start` (a command with its separator) 80 times in a
// row, then shows no window, so that the check still waits when the signal
// comes.
std::string burst_of(const std::string &start)
{
    return "i=0\nwhile [ $i -lt 80 ]; do " + start + " i=$((i+1)); done\nexec sleep 30\n";
}

const std::string left_running = "Ended what the program left running";

// A program that starts a daemon and then shows no window, so that the
// check is still waiting when the signal comes, however busy the machine.
const std::string daemon_then_no_window = "setsid -f sleep 300\nexec sleep 30\n";

// The same with a daemon that clears the run's mark from its environment,
// 0.45 s old when the program (tail) shows.
const std::string daemon_without_the_mark_then_no_window =
    "env -u REVERSE_BLEND_CHECK_RUN setsid -f sleep 300\nsleep 0.45\nexec tail -f /dev/null\n";

// Stopped once the program runs, before it has a window.
const SignalPlan stopped_for_16_seconds = {SIGSTOP, "reverse-blend", 0.02, 16};

const ProcessCase process_cases[] = {
    // Services and some runners start their children so.
    {"StartedWithSigchldIgnored", false, "trap '' CHLD;", {}, "", {}, exit_status(0), pass_line,
     10},
    {"StartedWithSigchldIgnoredOnADisplay", true, "trap '' CHLD;", {}, "", {}, exit_status(0),
     pass_line, 10},
    // Ctrl-Z, a debugger, a frozen container: no fault of the server's.
    {"StoppedForSixteenSeconds", false, "", stopped_for_16_seconds, "", {}, exit_status(0),
     pass_line, 16 + 10},
    {"StoppedForSixteenSecondsOnADisplay", true, "", stopped_for_16_seconds, "", {},
     exit_status(0), pass_line, 16 + 10},
    // An OOM kill, a CI timeout: no verdict, but nothing left.
    // Signalled as soon as the program is seen: a whole headless run takes
    // little more than the program's start-up, and may be over 50 ms later.
    {"KilledWhileTheProgramRuns", false, "", {SIGKILL, "reverse-blend", 0}, "", {},
     by_signal(SIGKILL), "", 10},
    // What the program started is ended too, by the check's guard.
    {"KilledWhileTheProgramAndItsDaemonRun", false, "", {SIGKILL, "reverse-blend", 0},
     "setsid -f sleep 300\nexec \"$PROGRAM\"\n", {}, by_signal(SIGKILL), "", 10},
    {"ProgramStartsADaemon", false, "", {}, "setsid -f sleep 300\nexec \"$PROGRAM\"\n", {},
     exit_status(0), pass_line, 10},
    {"ProgramStartsADaemonInTheBackground", false, "", {},
     "setsid sleep 300 &\nexec \"$PROGRAM\"\n", {}, exit_status(0), pass_line, 10},
    // The process started ends before any window shows; what it started in
    // a session of its own is the check's to end all the same.
    {"WrapperStartsTheProgramInANewSessionAndExits", true, "", {},
     "setsid \"$PROGRAM\" &\nexit 0\n", {}, exit_status(2),
     "ERROR: could not judge: the program ended with exit status 0 before showing a window", 10},
    // The process started outlives Escape, as a program that ignores it
    // would: its end is waited for, then it is ended, and the verdict says so.
    {"ProgramOutlivesEscape", false, "", {}, "\"$PROGRAM\"\nsleep 30\n", {}, exit_status(1),
     "FAIL: the program did not end within 5 s of Escape", 15},
    // Nothing is waited for once the program has ended, and the server
    // stops then: what goes with the window (its watch, the connection)
    // asks the server once more, bounded as every wait is.
    {"ServerStopsAsTheProgramEndsOnEscape", false, "", {},
     "exec '" X_STANDIN "' end-on-escape-stopping-the-server\n", {}, exit_status(1), "FAIL: ",
     10},
    // A fork or a thread that could not be made is no fault of the driver's:
    // an ERROR that names the limit, where once a FAIL blamed the driver's
    // presentation, or the check ended by std::system_error.
    {"UnderALimitOfEightProcesses", false, "", {}, "", {}, exit_status(2),
     "ERROR: could not judge: the limit on this user's processes and threads (ulimit -u) is 8, ",
     25, false, false, "", false, 8},
    {"UnderALimitOfTwelveProcesses", false, "", {}, "", {}, exit_status(2),
     "ERROR: could not judge: the limit on this user's processes and threads (ulimit -u) is 12, ",
     25, false, false, "", false, 12},
    // A stop while the driver is being asked ends the run at once, not when
    // the probe's wait runs out.
    {"TerminatedWhileTheDriverHangsBeingAsked", false, "", {SIGTERM, "reverse-blend", 1.0}, "",
     {{"DRIVER_FIXTURE_DIE", "get_string:hang"}}, by_signal(SIGTERM), "", 6},
    {"ProgramCrashesOnTheRedraw", false, "", {}, "", {{"DRIVER_FIXTURE_DIE", "redraw:segv"}},
     exit_status(2),
     "ERROR: could not judge: the program was killed by SIGSEGV before drawing the redrawn "
     "picture",
     10},
    // No descriptor of the check's may take the place of a closed standard
    // one: the guard's would be taken for the check's end at once.
    {"StartedWithStandardInputClosed", false, "exec 0<&-;", {}, "", {}, exit_status(0),
     pass_line, 10},
    {"StartedWithStandardInputClosedAndKilledWithADaemonRunning", false, "exec 0<&-;",
     {SIGKILL, "sleep", 0.2}, daemon_then_no_window, {}, by_signal(SIGKILL), "", 10},
    // `timeout -s KILL`, a CI job's timeout: the guard is not of the group,
    // and keeps nothing of the caller's open (the daemon holds the check's
    // standard error until the guard ends it).
    {"ItsWholeProcessGroupKilledWithADaemonRunning", false, "", {SIGKILL, "sleep", 0.2},
     daemon_then_no_window, {}, by_signal(SIGKILL), "", 10, true},
    {"ItsWholeProcessGroupTerminatedWithADaemonRunning", false, "", {SIGTERM, "sleep", 0.2},
     daemon_then_no_window, {}, by_signal(SIGTERM), "", 10, true},
    // The server, asked to end before it came up, removes its lock and
    // socket, or they are removed for it.
    // (The program shows no window, so that the signal still finds the check
    // running should a loaded machine make the test late to see the server.)
    {"TerminatedAsItsXvfbStarts", false, "", {SIGTERM, "Xvfb", 0}, "exec sleep 30\n", {},
     by_signal(SIGTERM), "", 10},
    {"KilledAsItsXvfbStarts", false, "", {SIGKILL, "Xvfb", 0}, "exec sleep 30\n", {},
     by_signal(SIGKILL), "", 10},
    {"KilledWhileItsXvfbComesUp", false, "", {SIGKILL, "Xvfb", 0.03}, "exec sleep 30\n", {},
     by_signal(SIGKILL), "", 10},
    // What the guard holds does not grow with what it follows.
    {"KilledUnderALimitOfSixtyFourDescriptorsWithAHundredChildren", false, "ulimit -n 64;",
     {SIGKILL, "sleep", 0.3},
     "i=0\nwhile [ $i -lt 100 ]; do sleep 300 & i=$((i+1)); done\nexec sleep 30\n", {},
     by_signal(SIGKILL), "", 10},
    // Killed in the middle of a burst of forks, which no look every so often
    // can keep up with.
    {"KilledAsTheProgramStartsEightyChildren", false, "", {SIGKILL, "sleep", 0},
     burst_of("env -u REVERSE_BLEND_CHECK_RUN sleep 300 &"), {}, by_signal(SIGKILL), "", 10},
    {"KilledAsTheProgramStartsEightyChildrenEachInASessionOfItsOwn", false, "",
     {SIGKILL, "sleep", 0}, burst_of("env -u REVERSE_BLEND_CHECK_RUN setsid -f sleep 300;"), {}, by_signal(SIGKILL), "", 10},
    // A daemon that cleared the run's mark from its environment.
    {"KilledWithADaemonThatDroppedTheRunsMark", false, "", {SIGKILL, "tail", 0},
     daemon_without_the_mark_then_no_window, {}, by_signal(SIGKILL), "", 10},
    // What the server starts is the server's, not what the program left.
    {"TheServersHelperIsNotNamedAsTheProgramsLeftovers", false, "", {}, "", {}, exit_status(0),
     pass_line, 10, false, true, left_running},
    // Where no cgroup can be made, the guard follows the check's
    // descendants, the program's process group and the run's mark.
    {"WithoutACgroupProgramStartsADaemon", false, "", {},
     "setsid -f sleep 300\nexec \"$PROGRAM\"\n", {}, exit_status(0), pass_line, 10, false, false,
     "", true},
    {"WithoutACgroupKilledWithADaemonRunning", false, "", {SIGKILL, "sleep", 0.2},
     daemon_then_no_window, {}, by_signal(SIGKILL), "", 10, false, false, "", true},
    {"WithoutACgroupItsWholeProcessGroupKilledWithADaemonRunning", false, "",
     {SIGKILL, "sleep", 0.2}, daemon_then_no_window, {}, by_signal(SIGKILL), "", 10, true, false,
     "", true},
    {"WithoutACgroupKilledWithADaemonThatDroppedTheRunsMark", false, "", {SIGKILL, "tail", 0},
     daemon_without_the_mark_then_no_window, {}, by_signal(SIGKILL), "", 10, false, false, "",
     true},
};

class Processes : public HostileTest, public ::testing::WithParamInterface<ProcessCase> {};

TEST_P(Processes, AreAllEndedAndTheVerdictIsTrue)
{
    const ProcessCase &test = GetParam();
    RunPlan plan;
    plan.shell_prefix = test.shell_prefix;
    plan.signal = test.signal;
    if (!test.script.empty()) {
        write_text(path("program"),
                   "#!/bin/sh\nPROGRAM='" REVERSE_BLEND_PROGRAM "'\n" + test.script, 0755);
        plan.arguments = {"--program", path("program")};
    }
    if (!test.fixture_environment.empty()) {
        plan.with_driver_fixture = true;
        plan.environment = test.fixture_environment;
    }
    plan.signal_group = test.signal_group;
    plan.without_a_cgroup = test.without_a_cgroup;
    if (test.process_limit) {
        if (getuid() != 0)
            GTEST_SKIP() << "cannot run the tool as another user here (needs root)";
        // Its TMPDIR writable by that user, whose limit counts from none: a
        // user of each case's own, since cases run side by side.
        chmod(tmp_.c_str(), 01777);
        const std::string user = std::to_string(other_user + test.process_limit);
        // LeakSanitizer's look at the check's exit needs a thread of its own,
        // which such a limit may not leave it: under the sanitizers it is off.
        plan.shell_prefix = "ulimit -u " + std::to_string(test.process_limit) +
                            "; ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"" +
                            " exec setpriv --reuid=" + user + " --regid=" + user +
                            " --clear-groups \"$0\" \"$@\";";
    }
    if (test.without_a_cgroup && !can_run_without_cgroups())
        GTEST_SKIP() << "cannot make the cgroup hierarchy read-only here (needs root and "
                        "unshare)";
    if (test.server_with_a_helper) {
        mkdir(path("bin").c_str(), 0755);
        write_text(path("bin/Xvfb"),
                   "#!/bin/sh\nsleep 300 &\nexec '" + x_harness::find_on_path("Xvfb") + "' \"$@\"\n",
                   0755);
        plan.environment.emplace_back("PATH", path("bin") + ":" + std::getenv("PATH"));
    }
    std::unique_ptr<x_harness::XvfbServer> own_server;
    if (test.on_a_display) {
        own_server = std::make_unique<x_harness::XvfbServer>();
        ASSERT_TRUE(own_server->started());
        plan.arguments.insert(plan.arguments.end(), {"--display", own_server->display_name()});
    }
    const RunResult result = run(plan);
    EXPECT_TRUE(ended_as(result, test.ending));
    if (!test.said.empty()) {
        EXPECT_EQ(last_line(result.out).substr(0, test.said.size()), test.said)
            << describe(result);
    }
    if (!test.not_said.empty()) {
        EXPECT_FALSE(contains(result.out, test.not_said)) << describe(result);
    }
    if (test.signal_group) {
        EXPECT_TRUE(result.stderr_held_for && *result.stderr_held_for < 3.0)
            << "its standard error was held open for "
            << (result.stderr_held_for ? std::to_string(*result.stderr_held_for) + " s"
                                       : "more than 10 s")
            << " after it ended; " << describe(result);
    }
    EXPECT_LT(result.seconds, test.limit) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Processes, ::testing::ValuesIn(process_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- A busy display --------------------------------------------------------

// Fifteen checks at once on one display without a window manager, where all
// the windows open at (0, 0): each sees its program's frame, or says which
// window covers it; none misses a frame drawn before it began to watch.
TEST_F(HostileTest, FifteenChecksAtOnceOnOneDisplay)
{
    x_harness::XvfbServer server;
    ASSERT_TRUE(server.started());
    RunPlan plan;
    plan.arguments = {"--display", server.display_name()};
    for (int round = 0; round < 4; ++round) {
        std::vector<std::unique_ptr<x_harness::ChildProcess>> checks;
        for (int i = 0; i < 15; ++i) {
            x_harness::LaunchOptions options = tool_launch(plan);
            options.stdout_path = path("check-" + std::to_string(i) + ".txt");
            options.stderr_path = path("check-" + std::to_string(i) + "-stderr.txt");
            checks.push_back(std::make_unique<x_harness::ChildProcess>(options));
        }
        for (int i = 0; i < 15; ++i) {
            const auto ending = checks[i]->wait_for_end(60.0);
            const std::string out = read_text(path("check-" + std::to_string(i) + ".txt"));
            const std::string verdict = last_line(out);
            EXPECT_TRUE(verdict == pass_line ||
                        (contains(verdict, "ERROR: could not judge: ") &&
                         contains(verdict, " covered by window ")))
                << "round " << round << ", check " << i << ":\n" << out;
            EXPECT_TRUE(ending && (ending->exited_with(0) || ending->exited_with(2)))
                << "round " << round << ", check " << i << ":\n" << out;
        }
    }
    expect_nothing_left();
}

// --- Output files ----------------------------------------------------------

struct FileCase {
    const char *name;
    const char *target;  // its name in the case's directory
    // Makes the target and gives the run; empty when the case cannot be set
    // up here (skipped).
    std::function<std::optional<RunPlan>(HostileTest &, const std::string &target)> set_up;
    x_harness::Ending ending;
    std::string said;  // the verdict line, from its start, TARGET for the target
    // Whether what is at the target is as it should be afterwards.
    std::function<::testing::AssertionResult(const std::string &target, const RunResult &)> unharmed;
};

void PrintTo(const FileCase &test, std::ostream *out) { print_case_name(test, out); }

RunPlan with_arguments(std::vector<std::string> arguments)
{
    RunPlan plan;
    plan.arguments = std::move(arguments);
    return plan;
}

::testing::AssertionResult is_png(const std::string &path)
{
    if (picture::read_png(path))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " is not a PNG";
}

::testing::AssertionResult nothing_made_at(const std::string &path)
{
    struct stat status;
    if (stat(path.c_str(), &status) == 0)
        return ::testing::AssertionFailure() << "something was made at " << path;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult holds(const std::string &path, const std::string &text)
{
    const std::string now = read_text(path);
    if (now == text)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds \"" << now << "\", not \"" << text
                                         << "\"";
}

::testing::AssertionResult only_entries(const std::string &directory,
                                        const std::vector<std::string> &names)
{
    const std::vector<std::string> now = directory_entries(directory);
    if (now == names)
        return ::testing::AssertionSuccess();
    std::ostringstream text;
    for (const std::string &name : now)
        text << " " << name;
    return ::testing::AssertionFailure() << directory << " holds" << text.str();
}

class Files : public HostileTest, public ::testing::WithParamInterface<FileCase> {};

// What the reader of the FIFO case read, and the reader.
std::string fifo_contents;
std::thread fifo_reader;
// The display of the case under a limit on file sizes.
std::unique_ptr<x_harness::XvfbServer> limited_display;

::testing::AssertionResult is_fifo(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode))
        return ::testing::AssertionFailure() << "the FIFO is gone";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult links_to(const std::string &link, const std::string &target)
{
    char read[4096] = {};
    const ssize_t length = readlink(link.c_str(), read, sizeof read - 1);
    if (length < 0 || std::string(read) != target)
        return ::testing::AssertionFailure() << link << " is no longer a link to " << target;
    return ::testing::AssertionSuccess();
}

const FileCase file_cases[] = {
    {"PngOntoADeviceThatIsFull", "full",
     [](HostileTest &, const std::string &target) -> std::optional<RunPlan> {
         // A node of our own like /dev/full: the real one is not ours to risk.
         if (mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
             return std::nullopt;
         return with_arguments({"--png", target});
     },
     exit_status(2),
     "PASS, but the captured frame could not be written to TARGET (No space left on device): ",
     [](const std::string &target, const RunResult &) {
         struct stat status;
         if (stat(target.c_str(), &status) == 0 && S_ISCHR(status.st_mode))
             return ::testing::AssertionSuccess();
         return ::testing::AssertionFailure() << "the device node is gone";
     }},
    {"PngIntoAFifo", "fifo",
     [](HostileTest &, const std::string &target) -> std::optional<RunPlan> {
         mkfifo(target.c_str(), 0644);
         fifo_contents.clear();
         fifo_reader = std::thread([target] { fifo_contents = read_text(target); });
         return with_arguments({"--png", target});
     },
     exit_status(0), pass_line,
     [](const std::string &target, const RunResult &) {
         fifo_reader.join();
         struct stat status;
         if (stat(target.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode))
             return ::testing::AssertionFailure() << "the FIFO is gone";
         if (fifo_contents.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
             return ::testing::AssertionFailure() << "the reader got no PNG";
         return ::testing::AssertionSuccess();
     }},
    // Never waited on: said at once, the FIFO left as it was.
    {"PngIntoAFifoThatNobodyReads", "fifo",
     [](HostileTest &, const std::string &target) -> std::optional<RunPlan> {
         mkfifo(target.c_str(), 0644);
         return with_arguments({"--png", target});
     },
     exit_status(2),
     "PASS, but the captured frame could not be written to TARGET (no process reads the FIFO): ",
     [](const std::string &target, const RunResult &) { return is_fifo(target); }},
    {"JunitIntoAFifoThatNobodyReads", "fifo",
     [](HostileTest &, const std::string &target) -> std::optional<RunPlan> {
         mkfifo(target.c_str(), 0644);
         return with_arguments({"--junit", target});
     },
     exit_status(2),
     "PASS, but the JUnit report could not be written to TARGET (no process reads the FIFO): ",
     [](const std::string &target, const RunResult &) { return is_fifo(target); }},
    {"HtmlIntoAFifoThatNobodyReads", "fifo",
     [](HostileTest &, const std::string &target) -> std::optional<RunPlan> {
         mkfifo(target.c_str(), 0644);
         return with_arguments({"--html", target});
     },
     exit_status(2),
     "PASS, but the HTML page could not be written to TARGET (no process reads the FIFO): ",
     [](const std::string &target, const RunResult &) { return is_fifo(target); }},
    // Written where the link points, as an editor does: the link stays.
    {"PngThroughADanglingLink", "link",
     [](HostileTest &, const std::string &target) -> std::optional<RunPlan> {
         symlink("made/../frame.png", target.c_str());
         mkdir((target.substr(0, target.rfind('/')) + "/made").c_str(), 0755);
         return with_arguments({"--png", target});
     },
     exit_status(0), pass_line,
     [](const std::string &target, const RunResult &) {
         const std::string files = target.substr(0, target.rfind('/'));
         const auto png = is_png(files + "/frame.png");
         if (!png)
             return png;
         const auto linked = links_to(target, "made/../frame.png");
         if (!linked)
             return linked;
         return only_entries(files, {"frame.png", "link", "made"});
     }},
    // Another user's file, reached through a link, with a second hard link:
    // it stays theirs and keeps its mode; the hard link is split off, and
    // that is said.
    {"PngThroughALinkToAnotherUsersFile", "link",
     [](HostileTest &, const std::string &target) -> std::optional<RunPlan> {
         const std::string files = target.substr(0, target.rfind('/'));
         write_text(files + "/theirs.png", "their old picture", 0604);
         if (chown((files + "/theirs.png").c_str(), other_user, other_user) != 0)
             return std::nullopt;
         link((files + "/theirs.png").c_str(), (files + "/second.png").c_str());
         symlink("theirs.png", target.c_str());
         return with_arguments({"--png", target});
     },
     exit_status(0), pass_line,
     [](const std::string &target, const RunResult &result) {
         const std::string files = target.substr(0, target.rfind('/'));
         const std::string theirs = files + "/theirs.png";
         struct stat status;
         if (stat(theirs.c_str(), &status) != 0 || status.st_uid != other_user ||
             status.st_gid != other_user || (status.st_mode & 07777) != 0604)
             return ::testing::AssertionFailure() << "the owner or the mode was not kept";
         const auto png = is_png(theirs);
         if (!png)
             return png;
         const auto second = holds(files + "/second.png", "their old picture");
         if (!second)
             return second;
         if (!contains(result.out, "Captured frame written to " + target +
                                       " (a file of its own now: its 1 other hard link keeps "
                                       "the old contents)\n"))
             return ::testing::AssertionFailure() << "the split hard link not said";
         return only_entries(files, {"link", "second.png", "theirs.png"});
     }},
    // Over the limit on file sizes: a failed write, said, and nothing left.
    {"PngOverTheLimitOnFileSizes", "frame.png",
     [](HostileTest &, const std::string &target) -> std::optional<RunPlan> {
         // Headless Xvfb could not write its lock file under the limit.
         limited_display = std::make_unique<x_harness::XvfbServer>();
         if (!limited_display->started())
             return std::nullopt;
         RunPlan plan = with_arguments({"--png", target, "--display",
                                        limited_display->display_name()});
         plan.shell_prefix = "ulimit -f 0;";
         // Our own output to a file would be over the limit too.
         plan.output = Output::pipe;
         return plan;
     },
     exit_status(2),
     "PASS, but the captured frame could not be written to TARGET (File too large): ",
     [](const std::string &target, const RunResult &) {
         limited_display.reset();
         return only_entries(target.substr(0, target.rfind('/')), {});
     }},
    {"JunitOverAnOldReportOnAFullDisk", "disk/report.xml",
     [](HostileTest &test, const std::string &target) -> std::optional<RunPlan> {
         const std::string disk = target.substr(0, target.rfind('/'));
         if (!test.mount_full_filesystem(disk))
             return std::nullopt;
         write_text(target, "the old report");
         HostileTest::fill_up(disk);
         return with_arguments({"--junit", target});
     },
     exit_status(2),
     "PASS, but the JUnit report could not be written to TARGET (No space left on device): ",
     [](const std::string &target, const RunResult &) {
         const auto content = holds(target, "the old report");
         if (!content)
             return content;
         return only_entries(target.substr(0, target.rfind('/')), {"filler", "report.xml"});
     }},
    {"JunitIntoAMissingDirectory", "missing",
     [](HostileTest &, const std::string &target) -> std::optional<RunPlan> {
         return with_arguments({"--junit", target + "/report.xml"});
     },
     exit_status(2),
     "PASS, but the JUnit report could not be written to TARGET/report.xml (No such "
     "file or directory): ",
     [](const std::string &target, const RunResult &) { return nothing_made_at(target); }},
    {"HtmlOverAnOldPageOnAFullDisk", "disk/page.html",
     [](HostileTest &test, const std::string &target) -> std::optional<RunPlan> {
         const std::string disk = target.substr(0, target.rfind('/'));
         if (!test.mount_full_filesystem(disk))
             return std::nullopt;
         write_text(target, "the old page");
         HostileTest::fill_up(disk);
         return with_arguments({"--html", target});
     },
     exit_status(2),
     "PASS, but the HTML page could not be written to TARGET (No space left on device): ",
     [](const std::string &target, const RunResult &) {
         const auto content = holds(target, "the old page");
         if (!content)
             return content;
         return only_entries(target.substr(0, target.rfind('/')), {"filler", "page.html"});
     }},
    {"HtmlIntoAMissingDirectory", "missing",
     [](HostileTest &, const std::string &target) -> std::optional<RunPlan> {
         return with_arguments({"--html", target + "/page.html"});
     },
     exit_status(2),
     "PASS, but the HTML page could not be written to TARGET/page.html (No such file or "
     "directory): ",
     [](const std::string &target, const RunResult &) { return nothing_made_at(target); }},
    {"PngOverAnOldFileKeepsItsMode", "frame.png",
     [](HostileTest &, const std::string &target) -> std::optional<RunPlan> {
         write_text(target, "an old picture", 0640);
         return with_arguments({"--png", target});
     },
     exit_status(0), pass_line,
     [](const std::string &target, const RunResult &) {
         struct stat status;
         if (stat(target.c_str(), &status) != 0 || (status.st_mode & 07777) != 0640)
             return ::testing::AssertionFailure() << "mode not kept";
         const auto png = is_png(target);
         if (!png)
             return png;
         return only_entries(target.substr(0, target.rfind('/')), {"frame.png"});
     }},
    {"JunitOntoStandardOutput", "unused",
     [](HostileTest &, const std::string &) -> std::optional<RunPlan> {
         return with_arguments({"--junit", "/dev/stdout"});
     },
     exit_status(0), pass_line,
     [](const std::string &, const RunResult &result) {
         // In place, after what was said before, and the verdict still last.
         const std::size_t xml = result.out.find("<?xml");
         if (xml == std::string::npos || xml == 0 ||
             result.out.find("</testsuites>\n") == std::string::npos)
             return ::testing::AssertionFailure() << "no report in the output";
         return ::testing::AssertionSuccess();
     }},
    // The temporary file beside it has a name of its own within NAME_MAX.
    {"PngWithTheLongestNameTheFileSystemTakes", "",
     [](HostileTest &, const std::string &target) -> std::optional<RunPlan> {
         return with_arguments({"--png", target + std::string(251, 'a') + ".png"});
     },
     exit_status(0), pass_line,
     [](const std::string &target, const RunResult &) {
         const std::string name = std::string(251, 'a') + ".png";
         const auto png = is_png(target + name);
         if (!png)
             return png;
         return only_entries(target.substr(0, target.rfind('/')), {name});
     }},
    {"TmpdirMissing", "missing",
     [](HostileTest &, const std::string &target) -> std::optional<RunPlan> {
         RunPlan plan;
         plan.environment = {{"TMPDIR", target}};
         return plan;
     },
     exit_status(2),
     "ERROR: could not judge: cannot make the program's report file in TARGET (TMPDIR): No "
     "such file or directory",
     [](const std::string &target, const RunResult &) { return nothing_made_at(target); }},
};

TEST_P(Files, NeverHarmedAndAFailedWriteIsNoSuccess)
{
    const FileCase &test = GetParam();
    const std::string files = path("files");
    mkdir(files.c_str(), 0755);
    const std::string target = files + "/" + test.target;
    const std::optional<RunPlan> plan = test.set_up(*this, target);
    if (!plan)
        GTEST_SKIP() << "cannot make this case's target here (needs root)";
    const RunResult result = run(*plan);
    EXPECT_TRUE(ended_as(result, test.ending));
    std::string said = test.said;
    if (const std::size_t at = said.find("TARGET"); at != std::string::npos)
        said.replace(at, 6, target);
    EXPECT_EQ(last_line(result.out).substr(0, said.size()), said) << describe(result);
    EXPECT_TRUE(test.unharmed(target, result)) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Files, ::testing::ValuesIn(file_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- XML -------------------------------------------------------------------

// The properties of a JUnit report, and the message of its erroring case;
// empty when the file is not well-formed XML.
std::optional<std::map<std::string, std::string>> junit_texts(const std::string &path)
{
    std::map<std::string, std::string> texts;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &texts);
    XML_SetStartElementHandler(parser, [](void *data, const XML_Char *name,
                                          const XML_Char **attributes) {
        auto &texts = *static_cast<std::map<std::string, std::string> *>(data);
        std::map<std::string, std::string> given;
        for (int i = 0; attributes[i]; i += 2)
            given[attributes[i]] = attributes[i + 1];
        if (std::string(name) == "property")
            texts[given["name"]] = given["value"];
        else if (std::string(name) == "error")
            texts["error message"] = given["message"];
    });
    const std::string contents = read_text(path);
    const bool parsed = XML_Parse(parser, contents.data(), static_cast<int>(contents.size()),
                                  1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!parsed)
        return std::nullopt;
    return texts;
}

const std::string stand_in = "\xEF\xBF\xBD";

struct XmlCase {
    const char *name;
    std::string vendor;      // given by driver_fixture; empty: the real one
    std::string program;     // a program path of this name, that does not exist
    std::string property;    // the text to look at
    std::string expected;    // as it must read after parsing
    x_harness::Ending ending;
};

void PrintTo(const XmlCase &test, std::ostream *out) { print_case_name(test, out); }

const XmlCase xml_cases[] = {
    {"ControlCharacters", "Bad\x01\x1b[31m\x7f" "driver", "", "vendor",
     "Bad" + stand_in + stand_in + "[31m" + stand_in + "driver", exit_status(0)},
    {"InvalidUtf8", "a\xff" "b\xc0\xaf" "c\xed\xa0\x80" "d\xe2\x82", "", "vendor",
     "a" + stand_in + "b" + stand_in + stand_in + "c" + stand_in + stand_in + stand_in + "d" +
         stand_in + stand_in,
     exit_status(0)},
    {"MarkupAndTabsKept", "<vendor & \"sons\"> ']]>'\tand\ttabs", "", "vendor",
     "<vendor & \"sons\"> ']]>'\tand\ttabs", exit_status(0)},
    {"Utf8Kept", "Pilote \xc3\xa9tonnant \xe2\x9c\x93 \xf0\x9f\x98\x80", "", "vendor",
     "Pilote \xc3\xa9tonnant \xe2\x9c\x93 \xf0\x9f\x98\x80", exit_status(0)},
    {"ProgramPathInTheError", "", "no\x02such<&>\xfeprogram", "error message",
     "could not judge: no program to run at DIR/no" + stand_in + "such<&>" + stand_in +
         "program (No such file or directory)",
     exit_status(2)},
};

class Xml : public HostileTest, public ::testing::WithParamInterface<XmlCase> {};

TEST_P(Xml, TheReportIsWellFormedWhateverItSays)
{
    const XmlCase &test = GetParam();
    RunPlan plan;
    plan.arguments = {"--junit", path("report.xml")};
    if (!test.vendor.empty()) {
        plan.with_driver_fixture = true;
        plan.environment = {{"DRIVER_FIXTURE_VENDOR", test.vendor}};
    }
    if (!test.program.empty())
        plan.arguments.insert(plan.arguments.end(), {"--program", path(test.program)});
    const RunResult result = run(plan);
    EXPECT_TRUE(ended_as(result, test.ending));
    const auto texts = junit_texts(path("report.xml"));
    ASSERT_TRUE(texts) << "not well-formed:\n" << read_text(path("report.xml"));
    std::string expected = test.expected;
    if (const std::size_t at = expected.find("DIR"); at != std::string::npos)
        expected.replace(at, 3, directory_);
    ASSERT_EQ(texts->count(test.property), 1u) << read_text(path("report.xml"));
    EXPECT_EQ(texts->at(test.property), expected);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Xml, ::testing::ValuesIn(xml_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- What reaches the terminal ---------------------------------------------

struct TerminalCase {
    const char *name;
    std::string vendor;  // given by driver_fixture; empty: the real one
    std::string script;  // as ProcessCase's
    std::string png;     // --png's value under DIR, or empty
    bool tmpdir_full;    // TMPDIR on a file system that is full
    std::string shown;   // in standard output, DIR for the case's directory
    x_harness::Ending ending;
    std::string verdict;  // the start of the last line
    std::string in_errors;  // in standard error, or empty
};

void PrintTo(const TerminalCase &test, std::ostream *out) { print_case_name(test, out); }

const TerminalCase terminal_cases[] = {
    {"DriverStringsWithControlBytes", "Bad\x1b[31mred\x01\x7f" "driver\xff", "", "", false,
     "  Vendor: Bad\\x1b[31mred\\x01\\x7fdriver\\xff\n", exit_status(0), pass_line},
    {"ProgramReportWithControlBytesAndInvalidUtf8", "",
     "printf 'ESC\\033[2J NUL\\000 CR\\r mid \\303\\251 bad\\377 end\\r\\n'\n"
     "exec \"$PROGRAM\"\n",
     "", false, "  ESC\\x1b[2J NUL\\x00 CR\\x0d mid \xc3\xa9 bad\\xff end\n", exit_status(0),
     pass_line},
    // The verdict stays one line, the last, and starts with the status.
    {"PngPathWithANewline", "", "", "missing\nline/frame.png", false,
     "Could not write the captured frame to DIR/missing\\x0aline/frame.png: ", exit_status(2),
     "PASS, but the captured frame could not be written to DIR/missing\\x0aline/frame.png (No "
     "such file or directory): "},
    // What the program writes to its standard error goes on as text, a line
    // it leaves unended too (what follows it, under the sanitizers, is their
    // report).
    {"ProgramErrorsWithControlBytesAndInvalidUtf8", "",
     "printf 'title\\033]0;X\\007 bad\\377 \\303\\251\\n' >&2\n"
     "printf 'unended\\033[31m' >&2\nexec \"$PROGRAM\"\n",
     "", false, "", exit_status(0), pass_line,
     "title\\x1b]0;X\\x07 bad\\xff \xc3\xa9\nunended\\x1b[31m"},
    {"FullTmpdir", "", "", "", true,
     "  (none: the file system of DIR/disk is full, and what the program wrote there was lost)\n",
     exit_status(0), pass_line},
};

class Terminal : public HostileTest, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(Terminal, ShowsOnlyTextAndTheVerdictLast)
{
    const TerminalCase &test = GetParam();
    RunPlan plan;
    if (!test.vendor.empty()) {
        plan.with_driver_fixture = true;
        plan.environment = {{"DRIVER_FIXTURE_VENDOR", test.vendor}};
    }
    if (!test.script.empty()) {
        write_text(path("program"),
                   "#!/bin/sh\nPROGRAM='" REVERSE_BLEND_PROGRAM "'\n" + test.script, 0755);
        plan.arguments = {"--program", path("program")};
    }
    if (!test.png.empty())
        plan.arguments.insert(plan.arguments.end(), {"--png", path(test.png)});
    if (test.tmpdir_full) {
        if (!mount_full_filesystem(path("disk")))
            GTEST_SKIP() << "cannot mount a file system here (needs root)";
        fill_up(path("disk"));
        plan.environment.emplace_back("TMPDIR", path("disk"));
    }
    const RunResult result = run(plan);
    EXPECT_TRUE(ended_as(result, test.ending));
    const auto with_directory = [&](std::string text) {
        if (const std::size_t at = text.find("DIR"); at != std::string::npos)
            text.replace(at, 3, directory_);
        return text;
    };
    EXPECT_TRUE(contains(result.out, with_directory(test.shown))) << describe(result);
    const std::string verdict = with_directory(test.verdict);
    EXPECT_EQ(last_line(result.out).substr(0, verdict.size()), verdict) << describe(result);
    EXPECT_TRUE(contains(result.err, test.in_errors)) << describe(result);
    for (const std::string *stream : {&result.out, &result.err}) {
        const std::size_t control = first_control_byte(*stream);
        EXPECT_EQ(control, std::string::npos)
            << "a control byte " << int(static_cast<unsigned char>((*stream)[control]))
            << " at " << control << " of " << (stream == &result.out ? "the output" : "errors");
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, Terminal, ::testing::ValuesIn(terminal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Options ---------------------------------------------------------------

struct OptionCase {
    const char *name;
    std::vector<std::string> arguments;  // DIR stands for the test's directory
    int status;
    std::string out, err;  // the start of standard output, a line of standard error
};

void PrintTo(const OptionCase &test, std::ostream *out) { print_case_name(test, out); }

const OptionCase option_cases[] = {
    {"Help", {"--help"}, 0, "usage: reverse-blend-check ", ""},
    {"ShortHelp", {"-h"}, 0, "usage: reverse-blend-check ", ""},
    {"ValueMissing", {"--png"}, 2, "", "reverse-blend-check: --png needs a value\n"},
    {"ValueLooksLikeAnOption", {"--png", "--junit", "DIR/report.xml"}, 2, "",
     "reverse-blend-check: --png needs a value, not --junit\n"},
    {"ValueEmpty", {"--junit", ""}, 2, "", "reverse-blend-check: --junit needs a value\n"},
    {"GivenTwice", {"--png", "DIR/a.png", "--png", "DIR/b.png"}, 2, "",
     "reverse-blend-check: --png given twice\n"},
    {"DisplayGivenTwice", {"--display", ":98", "--display", ":99"}, 2, "",
     "reverse-blend-check: --display given twice\n"},
    {"Unknown", {"--frobnicate"}, 2, "", "reverse-blend-check: unknown argument --frobnicate\n"},
    {"ServerUnknown", {"--server", "xorg"}, 2, "",
     "reverse-blend-check: --server is xvfb or xwayland, not xorg\n"},
    {"ServerWithDisplay", {"--server", "xvfb", "--display", ":98"}, 2, "",
     "reverse-blend-check: --server starts a display of its own: not with --display\n"},
    // A terminal's title and bell, shown as text.
    {"UnknownWithControlBytes", {"--\x1b]0;X\x07"}, 2, "",
     "reverse-blend-check: unknown argument --\\x1b]0;X\\x07\n"},
    {"ValueWithControlBytes", {"--html", "--\x1b[2J"}, 2, "",
     "reverse-blend-check: --html needs a value, not --\\x1b[2J\n"},
    // Both would be said written, and the file hold only the last.
    {"TwoOutputsNameOneFile", {"--png", "DIR/f", "--diff", "DIR/./f"}, 2, "",
     "reverse-blend-check: --png and --diff name one file, DIR/./f\n"},
    {"TwoOutputsNameOneFileThroughALink", {"--junit", "DIR/stdout.txt", "--html", "DIR/link"}, 2,
     "", "reverse-blend-check: --junit and --html name one file, DIR/link\n"},
};

class Options : public HostileTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(Options, AreHelpedOrRefusedBeforeAnythingRuns)
{
    const OptionCase &test = GetParam();
    const auto with_directory = [&](std::string text) {
        if (const std::size_t at = text.find("DIR"); at != std::string::npos)
            text.replace(at, 3, directory_);
        return text;
    };
    RunPlan plan;
    for (const std::string &argument : test.arguments)
        plan.arguments.push_back(with_directory(argument));
    // A link to the file the tool's output goes to, for a case to name.
    ASSERT_EQ(symlink(path("stdout.txt").c_str(), path("link").c_str()), 0);
    const RunResult result = run(plan);
    EXPECT_TRUE(ended_as(result, exit_status(test.status)));
    EXPECT_EQ(result.out.substr(0, test.out.size()), test.out) << describe(result);
    EXPECT_TRUE(contains(result.err, with_directory(test.err))) << describe(result);
    if (test.status != 0) {
        EXPECT_TRUE(contains(result.err, "usage: reverse-blend-check ")) << describe(result);
    }
    EXPECT_EQ(first_control_byte(result.err), std::string::npos) << describe(result);
    // Nothing written but the captured output.
    EXPECT_TRUE(only_entries(directory_, {"link", "stderr.txt", "stdout.txt", "tmp"}));
}

INSTANTIATE_TEST_SUITE_P(Hostile, Options, ::testing::ValuesIn(option_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Starting the program --------------------------------------------------

struct StartCase {
    const char *name;
    // What is at DIR/program: "directory", or a file's mode and contents.
    bool directory;
    mode_t mode;
    std::string contents;
    // How the run must end; empty: with any exit status but 0.
    std::optional<x_harness::Ending> ending;
    // The verdict line from its start (or, for an ending left open, a part of
    // it); PROGRAM for the path.
    std::string said;
};

void PrintTo(const StartCase &test, std::ostream *out) { print_case_name(test, out); }

const StartCase start_cases[] = {
    {"ADirectory", true, 0, "", exit_status(2),
     "ERROR: could not judge: cannot start PROGRAM: it is a directory"},
    {"NoInterpreter", false, 0755, "#!/nonexistent/interpreter\n", exit_status(2),
     "ERROR: could not judge: cannot start PROGRAM: its interpreter (the #! line) or loader was "
     "not found (No such file or directory)"},
    {"NoRunPermission", false, 0644, "#!/bin/sh\n", exit_status(2),
     "ERROR: could not judge: cannot start PROGRAM: Permission denied"},
    {"NotAProgram", false, 0755, "\x01\x02 no format at all\n", exit_status(2),
     "ERROR: could not judge: cannot start PROGRAM: it is not in a format this system can run"},
    {"AProgramThatLeavesAChild", false, 0755,
     "#!/bin/sh\nsleep 300 &\nexec '" REVERSE_BLEND_PROGRAM "' \"$@\"\n", exit_status(0),
     pass_line},
    // Before the check is done with its window: an ERROR, or a FAIL when the
    // pictures were read before it ended; never the PASS of an Escape.
    {"AProgramThatEndsWithStatusOneBeforeEscape", false, 0755,
     "#!/bin/sh\nexec '" X_STANDIN "' leave-window\n", std::nullopt,
     "the program ended with exit status 1 before"},
};

class Starting : public HostileTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(Starting, SaysWhyAndTakesAllOfTheProgramAlong)
{
    const StartCase &test = GetParam();
    const std::string program = path("program");
    if (test.directory)
        mkdir(program.c_str(), 0755);
    else
        write_text(program, test.contents, test.mode);
    RunPlan plan;
    plan.arguments = {"--program", program, "--junit", path("report.xml")};
    const RunResult result = run(plan);
    std::string said = test.said;
    if (const std::size_t at = said.find("PROGRAM"); at != std::string::npos)
        said.replace(at, 7, program);
    const std::string verdict = last_line(result.out);
    if (test.ending) {
        EXPECT_TRUE(ended_as(result, *test.ending));
        EXPECT_EQ(verdict.substr(0, said.size()), said) << describe(result);
    } else {
        EXPECT_TRUE(result.ending.exited && result.ending.status != 0) << describe(result);
        EXPECT_TRUE(contains(verdict, said)) << describe(result);
    }
    EXPECT_TRUE(junit_texts(path("report.xml"))) << "no well-formed report";
}

INSTANTIATE_TEST_SUITE_P(Hostile, Starting, ::testing::ValuesIn(start_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- A private server that does not come up ---------------------------------

// Headless, the check starts an Xvfb of its own; when it cannot, it says why.
struct NoServerCase {
    const char *name;
    // The Xvfb found on PATH (a shell script body), or none at all.
    std::string xvfb;
    std::string said;  // the verdict line
};

void PrintTo(const NoServerCase &test, std::ostream *out) { print_case_name(test, out); }

const NoServerCase no_server_cases[] = {
    {"XvfbEndsAtOnce", "echo 'Fatal server error: no screens found' >&2\nexit 1\n",
     "ERROR: could not judge: no display is set and no private Xvfb could be started: Xvfb ended "
     "with exit status 1 before accepting connections (its last message: Fatal server error: no "
     "screens found)"},
    {"XvfbNotInstalled", "",
     "ERROR: could not judge: no display is set and no private Xvfb could be started: Xvfb is "
     "not installed (not found on PATH)"},
};

class NoPrivateServer : public HostileTest, public ::testing::WithParamInterface<NoServerCase> {};

TEST_P(NoPrivateServer, SaysWhy)
{
    const NoServerCase &test = GetParam();
    mkdir(path("bin").c_str(), 0755);
    if (!test.xvfb.empty())
        write_text(path("bin/Xvfb"), "#!/bin/sh\n" + test.xvfb, 0755);
    RunPlan plan;
    plan.environment = {{"PATH", path("bin")}};
    const RunResult result = run(plan);
    EXPECT_TRUE(ended_as(result, exit_status(2)));
    EXPECT_EQ(last_line(result.out), test.said) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(Hostile, NoPrivateServer, ::testing::ValuesIn(no_server_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Limits of the system ----------------------------------------------------

// Under a limit that leaves a GL driver too little, the verdict names the
// limit, never the driver nor the screen's depth.
struct LimitCase {
    const char *name;
    std::string shell_prefix;  // see RunPlan
    std::string said;          // the start of the verdict line
};

void PrintTo(const LimitCase &test, std::ostream *out) { print_case_name(test, out); }

const LimitCase limit_cases[] = {
    // The private Xvfb's GLX could not be set up: once blamed on a screen 24
    // bits deep.
    {"VirtualMemoryOf100Megabytes", "ulimit -v 100000;",
     "ERROR: could not judge: the limit on virtual memory (ulimit -v) is 100000 KiB, less than a "
     "GL driver may map (4 GiB); what was seen: "},
    {"VirtualMemoryOfAGigabyte", "ulimit -v 1000000;",
     "ERROR: could not judge: the limit on virtual memory (ulimit -v) is 1000000 KiB, less than "
     "a GL driver may map (4 GiB); what was seen: "},
};

class Limits : public HostileTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(Limits, AreNamedNeverTheDriver)
{
    const LimitCase &test = GetParam();
    if (*SANITIZER_PRELOAD)
        GTEST_SKIP() << "AddressSanitizer maps more virtual memory than any such limit allows";
    RunPlan plan;
    plan.shell_prefix = test.shell_prefix;
    const RunResult result = run(plan);
    EXPECT_TRUE(ended_as(result, exit_status(2)));
    EXPECT_EQ(last_line(result.out).substr(0, test.said.size()), test.said) << describe(result);
    EXPECT_FALSE(contains(result.out, "bits deep")) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Limits, ::testing::ValuesIn(limit_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Servers that lack something --------------------------------------------

// A server of the test's own that lacks what the check would use, and what
// the check says: the very thing missing, at once, with nothing misleading
// beside it.
struct ServerCase {
    const char *name;
    int depth, screen_width, screen_height;
    std::vector<std::string> server_arguments;
    x_harness::Ending ending;
    std::string verdict;                // the verdict line's start; DISPLAY for the display
    std::vector<std::string> said;      // lines of standard output
    std::vector<std::string> not_said;  // in standard output or error
    double limit;                       // seconds the run may take
};

void PrintTo(const ServerCase &test, std::ostream *out) { print_case_name(test, out); }

const ServerCase server_cases[] = {
    // Xlib's XTest calls would each print that it is missing, and a key
    // typed through it would be waited for 2 s before it was sent.
    {"WithoutXTestTheKeysAreSentAtOnce", 24, 1280, 1024, {"-extension", "XTEST"},
     exit_status(0), pass_line,
     {"The key space sent to the window directly (XSendEvent): the server has no XTest "
      "extension.",
      "Escape delivered: sent to the window directly (XSendEvent): the server has no XTest "
      "extension."},
     {"XTEST", "typed through XTest", "not acted on"}, 15},
    {"AnEightBitScreenHasNoGlx", 8, 1280, 1024, {}, exit_status(2),
     "ERROR: could not judge: display DISPLAY has no GLX extension (its screen is 8 bits deep)",
     {}, {"or no RGB double-buffered visual"}, 15},
    // The program's 300x300 window at (0, 0) on a 200x200 screen: known at
    // the first read, where once it was waited on for 10 s.
    {"AWindowBeyondTheScreenIsKnownAtOnce", 24, 200, 200, {}, exit_status(2),
     "ERROR: could not judge: no settled picture: the window reaches beyond the screen, where "
     "it cannot be read back",
     {}, {"within 10 s"}, 6},
};

class Servers : public HostileTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(Servers, SayWhatTheyLackAtOnce)
{
    const ServerCase &test = GetParam();
    x_harness::XvfbOptions options;
    options.depth = test.depth;
    options.screen_width = test.screen_width;
    options.screen_height = test.screen_height;
    options.extra_arguments = test.server_arguments;
    const x_harness::XvfbServer server(options);
    ASSERT_TRUE(server.started());
    RunPlan plan;
    plan.arguments = {"--display", server.display_name()};
    const RunResult result = run(plan);
    EXPECT_TRUE(ended_as(result, test.ending));
    std::string verdict = test.verdict;
    if (const std::size_t at = verdict.find("DISPLAY"); at != std::string::npos)
        verdict.replace(at, 7, server.display_name());
    EXPECT_EQ(last_line(result.out).substr(0, verdict.size()), verdict) << describe(result);
    for (const std::string &line : test.said)
        EXPECT_TRUE(contains(result.out, "\n" + line + "\n")) << line << "\n" << describe(result);
    for (const std::string &text : test.not_said)
        EXPECT_FALSE(contains(result.out + result.err, text)) << text << "\n" << describe(result);
    EXPECT_LT(result.seconds, test.limit) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Servers, ::testing::ValuesIn(server_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
