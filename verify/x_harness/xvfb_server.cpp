#include "x_harness/xvfb_server.h"

#include "x_harness/run_guard.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace x_harness {

namespace {

// The wait for each byte of the display number, not for all of it: the first
// comes when the server accepts connections, which is what takes the time,
// and the rest follow at once.
constexpr int startup_timeout_ms = 10000;
// Seconds for the server to end when asked, before it is killed.
constexpr double stop_timeout = 2.0;

// Xvfb writes the display number it chose to -displayfd once it accepts
// connections; what it wrote is added to `number`.  Whether the whole of it
// came (a stop signal cuts the wait short).
bool read_display_number(int fd, std::string &number)
{
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, startup_timeout_ms) <= 0)
            return false;
        char c;
        if (read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return !number.empty();
        number += c;
    }
}

}  // namespace

XvfbServer::XvfbServer(const XvfbOptions &options)
{
    LaunchOptions launch;
    // The Xvfb that the scripts would start: the first one on PATH.
    launch.path = find_on_path("Xvfb");
    if (launch.path.find('/') == std::string::npos) {
        failure_ = "Xvfb is not installed (not found on PATH)";
        return;
    }
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        failure_ = std::string("cannot make a pipe for Xvfb: ") + std::strerror(errno);
        return;
    }
    launch.arguments = {"-displayfd", std::to_string(pipe_fds[1]), "-screen", "0",
                        std::to_string(options.screen_width) + "x" +
                            std::to_string(options.screen_height) + "x" +
                            std::to_string(options.depth),
                        "-nolisten", "tcp", "-noreset"};
    launch.arguments.insert(launch.arguments.end(), options.extra_arguments.begin(),
                            options.extra_arguments.end());
    launch.stderr_path = options.log_path;
    if (options.log_path.empty()) {
        messages_fd_ = memfd_create("xvfb-messages", MFD_CLOEXEC);
        launch.stderr_fd = messages_fd_;
        if (messages_fd_ < 0)
            launch.stderr_path = "/dev/null";
    }
    // A library preloaded into us (a stand-in driver, a tracer) is meant for
    // GL clients, not for the X server, and so is the driver named for them:
    // the server's own GL (for indirect contexts) stays on llvmpipe, so that
    // a driver that cannot start (virgl without its server) fails in the
    // client that asked for it, where it is reported, and not in the server.
    launch.environment = {{"LD_PRELOAD", ""}, {"GALLIUM_DRIVER", "llvmpipe"}};
    // Should we be killed, the server is asked to end, and removes its socket.
    launch.death_signal = SIGTERM;
    server_ = std::make_unique<ChildProcess>(launch);
    close(pipe_fds[1]);
    std::string number;
    if (!server_->started() || !read_display_number(pipe_fds[0], number)) {
        failure_ = why_not_up(launch.path, options.log_path);
        // Asked to end, not killed, even when it never came up: it then
        // removes what it made of its display.  Once it is gone, what it
        // wrote meanwhile says which display's files to look for.
        const pid_t server = server_->pid();
        stop();
        if (server > 0 && (read_display_number(pipe_fds[0], number) || !number.empty()))
            remove_server_files(server, number);
        close(pipe_fds[0]);
        return;
    }
    close(pipe_fds[0]);
    display_name_ = ":" + number;
    guard_x_server(server_->pid(), number);
}

XvfbServer::~XvfbServer()
{
    stop();
    if (messages_fd_ >= 0)
        close(messages_fd_);
}

std::string XvfbServer::why_not_up(const std::string &path, const std::string &log_path) const
{
    if (!server_->started())
        return "cannot start " + path + ": " +
               (server_->output_failure().empty() ? std::strerror(server_->start_error())
                                                  : server_->output_failure());
    // Its last words, from its log or the messages kept in memory.
    std::string messages;
    if (!log_path.empty()) {
        std::ifstream log(log_path);
        messages.assign(std::istreambuf_iterator<char>(log), {});
    } else if (messages_fd_ >= 0) {
        char buffer[65536];
        const ssize_t got = pread(messages_fd_, buffer, sizeof buffer, 0);
        if (got > 0)
            messages.assign(buffer, static_cast<std::size_t>(got));
    }
    while (!messages.empty() && (messages.back() == '\n' || messages.back() == ' '))
        messages.pop_back();
    const std::size_t line = messages.rfind('\n');
    const std::string last = line == std::string::npos ? messages : messages.substr(line + 1);
    const std::string said = last.empty() ? "" : " (its last message: " + last + ")";
    if (const std::optional<Ending> ending = server_->wait_for_end(0.0))
        return "Xvfb ended with " + describe_ending(*ending) + " before accepting connections" +
               said;
    return "Xvfb did not accept connections within " + std::to_string(startup_timeout_ms / 1000) +
           " s" + said;
}

void XvfbServer::ask_to_end()
{
    if (server_)
        server_->ask_to_end();
}

std::optional<Ending> XvfbServer::ending(double seconds)
{
    return server_ ? server_->wait_for_end(seconds) : std::nullopt;
}

void XvfbServer::stop()
{
    if (!server_)
        return;
    const pid_t server = server_->pid();
    server_->terminate(stop_timeout);
    server_.reset();
    if (server > 0 && started())
        remove_server_files(server, display_name_.substr(1));
}

std::vector<pid_t> XvfbServer::helper_processes() const
{
    std::vector<pid_t> helpers;
    if (server_)
        for (const auto &[pid, status] : descendants_of(server_->pid()))
            helpers.push_back(pid);
    return helpers;
}

void remove_server_files(pid_t server, const std::string &number)
{
    if (const auto status = process_status(server); status && status->state != 'Z')
        return;
    const std::string lock_path = "/tmp/.X" + number + "-lock";
    const std::string socket_path = "/tmp/.X11-unix/X" + number;
    std::ifstream lock(lock_path);
    pid_t holder = 0;
    if (lock >> holder) {
        if (holder != server)
            return;
        unlink(lock_path.c_str());
    }
    // Without a lock (a server on -displayfd may make none), a socket that
    // answers is another server's.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool answered =
        connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(probe);
    if (!answered)
        unlink(socket_path.c_str());
}

}  // namespace x_harness
