#include "x_harness/xvfb_server.h"

#include <poll.h>
#include <unistd.h>

namespace x_harness {

namespace {

constexpr int startup_timeout_ms = 10000;

// Xvfb writes the display number it chose to -displayfd once it accepts
// connections.
std::string read_display_number(int fd)
{
    std::string number;
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, startup_timeout_ms) <= 0)
            return {};
        char c;
        if (read(fd, &c, 1) != 1)
            return {};
        if (c == '\n')
            return number;
        number += c;
    }
}

}  // namespace

XvfbServer::XvfbServer(const XvfbOptions &options)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return;
    LaunchOptions launch;
    launch.path = "/usr/bin/Xvfb";
    launch.arguments = {"-displayfd", std::to_string(pipe_fds[1]), "-screen", "0",
                        std::to_string(options.screen_width) + "x" +
                            std::to_string(options.screen_height) + "x24",
                        "-nolisten", "tcp", "-noreset"};
    launch.arguments.insert(launch.arguments.end(), options.extra_arguments.begin(),
                            options.extra_arguments.end());
    launch.stderr_path = "/dev/null";
    // A library preloaded into us (a stand-in driver, a tracer) is meant for
    // GL clients, not for the X server.
    launch.environment = {{"LD_PRELOAD", ""}};
    server_ = std::make_unique<ChildProcess>(launch);
    close(pipe_fds[1]);
    const std::string number = server_->started() ? read_display_number(pipe_fds[0]) : "";
    close(pipe_fds[0]);
    if (number.empty())
        server_.reset();
    else
        display_name_ = ":" + number;
}

void XvfbServer::stop()
{
    server_.reset();
}

}  // namespace x_harness
