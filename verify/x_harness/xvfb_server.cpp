#include "x_harness/xvfb_server.h"

#include "x_harness/run_guard.h"

#include <fstream>
#include <poll.h>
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
    int pipe_fds[2];
    if (launch.path.find('/') == std::string::npos || pipe(pipe_fds) != 0)
        return;
    launch.arguments = {"-displayfd", std::to_string(pipe_fds[1]), "-screen", "0",
                        std::to_string(options.screen_width) + "x" +
                            std::to_string(options.screen_height) + "x" +
                            std::to_string(options.depth),
                        "-nolisten", "tcp", "-noreset"};
    launch.arguments.insert(launch.arguments.end(), options.extra_arguments.begin(),
                            options.extra_arguments.end());
    launch.stderr_path = options.log_path.empty() ? "/dev/null" : options.log_path;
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

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::ask_to_end()
{
    if (server_)
        server_->ask_to_end();
}

std::optional<Ending> XvfbServer::ending()
{
    return server_ ? server_->wait_for_end(0.0) : std::nullopt;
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
