// The program's standard error on its way to ours: its lines go on as text,
// whatever bytes they came as (terminal_text), so that a program cannot set
// a terminal's title or colours through the check.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace check {

class RelayedStream {
public:
    // A pipe whose lines go on to `out` (our standard error) as they come;
    // write_fd() is -1 when no pipe could be made (the program then gets
    // `out` itself).
    explicit RelayedStream(int out);
    // Waits a moment for what the writers still hold, then stops.
    ~RelayedStream();
    RelayedStream(const RelayedStream &) = delete;
    RelayedStream &operator=(const RelayedStream &) = delete;

    // The end for the program; ours is closed once it has been handed on.
    int write_fd() const { return write_fd_; }
    void close_write_end();

private:
    void relay();
    void pass_on(const std::string &text);

    int out_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::atomic<bool> ending_{false};
    std::thread relay_;
};

}  // namespace check
