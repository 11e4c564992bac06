/*
 * Opens a pseudo-terminal pair and collects what is written to its terminal side within a time
 * limit. If a step of the constructor fails before that side is open, terminal_fd_ stays negative,
 * which is what opened() reports.
 */
#include "support/pseudo_terminal.h"

#include "x_harness/deadline.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace test_support {

PseudoTerminal::PseudoTerminal()
{
    // Close-on-exec on both sides: only the program's standard output, a
    // copy made for it, may hold the terminal.
    controller_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller_fd_ < 0 || grantpt(controller_fd_) != 0 || unlockpt(controller_fd_) != 0)
        return;
    const char *name = ptsname(controller_fd_);
    if (name == nullptr)
        return;
    terminal_fd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode;
    if (terminal_fd_ >= 0 && tcgetattr(terminal_fd_, &mode) == 0) {
        // Without raw mode the terminal would turn each newline into a carriage return and a
        // newline, and "a\n" would arrive as three bytes.
        cfmakeraw(&mode);
        tcsetattr(terminal_fd_, TCSANOW, &mode);
    }
}

PseudoTerminal::~PseudoTerminal()
{
    if (terminal_fd_ >= 0)
        close(terminal_fd_);
    if (controller_fd_ >= 0)
        close(controller_fd_);
}

std::string PseudoTerminal::read(std::size_t length, double seconds)
{
    const auto deadline = x_harness::deadline_after(seconds);
    std::string text;
    while (text.size() < length && std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready = {controller_fd_, POLLIN, 0};
        // The cast rounds down, so 0.4 ms left would give a timeout of 0 and a busy loop; the
        // added 1 prevents that.
        if (poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(controller_fd_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        // A piece is taken whole, so the result can be longer than length: asked for 10 bytes, it
        // may return 200.
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace test_support
