/*
 * Starts a program with fork and execve and follows it to its end. The constructor builds the
 * argument and environment arrays and forks; the child goes on in exec_child, while the parent
 * learns of the end in wait_for_end, which stores it in ending_. running and kill_now go by that
 * stored ending, so a pid already reaped is not waited for or signalled again. Destroying the
 * object kills a child that still runs.
 */
#include "reverse_blend_verify/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace verify {

namespace {

// Runs in the forked child: only async-signal-safe work until execve.
[[noreturn]] void exec_child(const LaunchOptions &options, char *const argv[], char *const envp[])
{
    // With no path given, standard output is discarded, but standard error stays the parent's.
    const char *out = options.stdout_path.empty() ? "/dev/null" : options.stdout_path.c_str();
    const int out_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd >= 0)
        dup2(out_fd, STDOUT_FILENO);
    if (!options.stderr_path.empty()) {
        const int err_fd = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err_fd >= 0)
            dup2(err_fd, STDERR_FILENO);
    }
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0)
        dup2(null_fd, STDIN_FILENO);
    execve(options.path.c_str(), argv, envp);
    // Reached only when execve fails. _exit leaves alone the exit handlers and unflushed stdio
    // buffers copied from the parent.
    _exit(127);
}

}  // namespace

std::string describe_ending(const Ending &ending)
{
    if (ending.exited)
        return "exit status " + std::to_string(ending.status);
    return std::string("signal ") + std::to_string(ending.status) + " (" +
           strsignal(ending.status) + ")";
}

ChildProcess::ChildProcess(const LaunchOptions &options)
{
    std::vector<std::string> words = {options.path};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char *> argv;
    // argv points into the strings of words, so words must not grow or move before the fork; envp
    // depends on environment in the same way.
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

    pid_ = fork();
    if (pid_ == 0)
        exec_child(options, argv.data(), envp.data());
}

ChildProcess::~ChildProcess()
{
    kill_now();
}

void ChildProcess::kill_now()
{
    if (!started() || ending_)
        return;
    ::kill(pid_, SIGKILL);
    // Collects the killed child so that it does not stay a zombie.
    wait_for_end(10.0);
}

std::optional<Ending> ChildProcess::wait_for_end(double seconds)
{
    if (ending_ || !started())
        return ending_;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            Ending ending;
            ending.exited = WIFEXITED(status);
            // waitpid is not asked to report stops, so a child that did not exit was ended by a
            // signal.
            ending.status = ending.exited ? WEXITSTATUS(status) : WTERMSIG(status);
            ending_ = ending;
            return ending_;
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        // Checked after waitpid, so a wait of zero seconds still polls once, as running needs.
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ChildProcess::running() { return started() && !wait_for_end(0.0); }

}  // namespace verify
