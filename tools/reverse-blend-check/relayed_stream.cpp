#include "relayed_stream.h"

#include "terminal_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace check {

namespace {

// A line longer than this goes on in pieces, so that a program that never
// ends one costs no more memory than this.
constexpr std::size_t longest_line = 4096;
// Milliseconds our own standard error may take no bytes before what is
// relayed is dropped: a stalled reader of ours never holds the run up.
constexpr int stalled_out_ms = 1000;
// Milliseconds the relay waits for the writers' last words once asked to end.
constexpr int last_words_ms = 500;

}  // namespace

RelayedStream::RelayedStream(int out) : out_(out)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // Without a thread for it (at the limit on threads) the program is
    // given our standard error itself.
    try {
        relay_ = std::thread([this] { relay(); });
    } catch (const std::system_error &) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    read_fd_ = fds[0];
    write_fd_ = fds[1];
}

RelayedStream::~RelayedStream()
{
    close_write_end();
    ending_ = true;
    if (relay_.joinable())
        relay_.join();
    if (read_fd_ >= 0)
        close(read_fd_);
}

void RelayedStream::close_write_end()
{
    if (write_fd_ >= 0)
        close(write_fd_);
    write_fd_ = -1;
}

void RelayedStream::relay()
{
    std::string pending;
    int ending_wait_ms = last_words_ms;
    for (;;) {
        pollfd ready = {read_fd_, POLLIN, 0};
        const int polled = poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR)
            break;
        if (polled <= 0) {
            // Asked to end, and nothing came for a while: a process that
            // escaped still holds the pipe.
            if (ending_ && (ending_wait_ms -= 100) <= 0)
                break;
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(read_fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos ||
                              pending.size() >= longest_line;) {
            const std::size_t taken = end != std::string::npos ? end : longest_line;
            pass_on(terminal_text(pending.substr(0, taken)) + "\n");
            pending.erase(0, end != std::string::npos ? taken + 1 : taken);
        }
    }
    if (!pending.empty())
        pass_on(terminal_text(pending) + "\n");
}

void RelayedStream::pass_on(const std::string &text)
{
    for (std::size_t done = 0; done < text.size();) {
        pollfd room = {out_, POLLOUT, 0};
        if (poll(&room, 1, stalled_out_ms) <= 0)
            return;
        // No more than a pipe takes at once, so that the write cannot block.
        const ssize_t wrote = write(out_, text.data() + done,
                                    std::min<std::size_t>(text.size() - done, PIPE_BUF));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace check
