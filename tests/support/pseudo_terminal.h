// A pseudo-terminal to hand a program as its standard output, so that it
// writes as it would to a person's terminal, and what arrives on it.
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

class PseudoTerminal {
public:
    // Opened in raw mode, so that newlines arrive as they were written.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool opened() const { return terminal_fd_ >= 0; }
    // The terminal side, for the program's standard output.
    int terminal_fd() const { return terminal_fd_; }

    // What the program has written: waits up to `seconds` for `length`
    // bytes in all, and returns what came by then.
    std::string read(std::size_t length, double seconds);

private:
    int controller_fd_ = -1;
    int terminal_fd_ = -1;
};

}  // namespace test_support
