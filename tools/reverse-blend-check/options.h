// The check's command line: what to run, where, and which files to write.
#pragma once

#include "expectations.h"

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
    // --repeat N: the check run N times; 0 when not asked.
    std::string repeat_text;
    int repeat = 0;
    // --expect FILE, and the expectations read from it.
    std::string expect;
    std::optional<std::vector<Expectation>> expectations;
    // The private server to start whatever $DISPLAY says: "xvfb" or
    // "xwayland"; empty for the default (--display, $DISPLAY, else Xvfb).
    std::string server;
    std::vector<std::string> program_arguments;
    bool version = false;
    bool help = false;
};

extern const char *const usage;

// The most runs --repeat takes.
inline constexpr int max_repeat = 10000;

// The options, with the program run by default `default_program`; empty
// (after saying why on standard error) when the command line is wrong.
std::optional<Options> parse_options(int argc, char **argv, const std::string &default_program);

}  // namespace check
