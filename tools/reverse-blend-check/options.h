// The check's command line: what to run, where, and which files to write.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace check {

struct Options {
    std::string program, display, png, diff, junit, html, json;
    // What the reports call the run; empty: the renderer and the place.
    std::string name;
    // The directory the JUnit report's attachment paths are relative to;
    // empty: the report's own.
    std::string junit_base;
    // The private server to start whatever $DISPLAY says: "xvfb" or
    // "xwayland"; empty for the default (--display, $DISPLAY, else Xvfb).
    std::string server;
    std::vector<std::string> program_arguments;
    bool version = false;
    bool help = false;
};

extern const char *const usage;

// The options, with the program run by default `default_program`; empty
// (after saying why on standard error) when the command line is wrong.
std::optional<Options> parse_options(int argc, char **argv, const std::string &default_program);

}  // namespace check
