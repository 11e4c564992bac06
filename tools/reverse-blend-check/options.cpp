/*
 * Turns the command line into an Options value, or into a message on standard error and an empty
 * result. A table maps each option that takes a value to the string member it fills, and the loop
 * over the words only stores text. What concerns several options, or needs a number or a file's
 * contents, is settled after the loop, when every word has been seen. The usage text is put
 * together here too, from pieces that differ by platform.
 */
#include "options.h"

#include "harness.h"
#include "terminal_text.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <utility>

namespace check {

namespace {

// Whether two outputs' paths name one file: the same path once made
// absolute and normal, or one file already there.  A device (/dev/null)
// takes whatever it is given, and may be named twice.
bool name_one_file(const std::string &first, const std::string &second)
{
    namespace fs = std::filesystem;
    // The overloads taking an error code do not throw. A filesystem_error is a system_error, which
    // main would report as a thread that could not be started.
    std::error_code error;
    const fs::file_status status = fs::status(first, error);
    // Asking about the first path is enough: if only the second is a device, the two are different
    // files anyway.
    if (fs::is_character_file(status) || fs::is_block_file(status))
        return false;
    // This finds one file under two names, as through a link. With the second path missing it
    // yields false, and the spelling decides below.
    if (fs::exists(status) && fs::equivalent(first, second, error))
        return true;
    // Outputs often do not exist yet, so the paths are compared as text: "out/../r.xml" and
    // "r.xml" both become "r.xml" in the current directory.
    const fs::path a = fs::absolute(first, error).lexically_normal();
    const fs::path b = fs::absolute(second, error).lexically_normal();
    return !error && a == b;
}

}  // namespace

// The same options everywhere; where the program runs is each platform's.
#ifdef _WIN32
#define CHECK_USAGE_WHERE                                                                   \
    "Runs reverse-blend.exe (by default the one beside this tool, with ARGS) on the\n"      \
    "Windows desktop, judges its picture and prints the\n"
#define CHECK_USAGE_PROGRAM \
    "  --program PATH  run this program; one without a folder is looked for as Windows does\n"
// --display and --server name X servers, which Windows has not: they are not
// offered.
#define CHECK_USAGE_DISPLAY ""
// Empty literals still join with their neighbours, so the usage text below needs no conditional of
// its own.
#define CHECK_USAGE_DISPLAY_OPTION ""
#else
// The sentence stops at "prints the" and is carried on by "verdict:" in the usage text, so both
// platforms' wordings must end alike.
#define CHECK_USAGE_WHERE                                                                   \
    "Runs reverse-blend (by default the one beside this tool, with ARGS) on the display\n" \
    "(--display, else $DISPLAY, else a private Xvfb), judges its picture and prints the\n"
#define CHECK_USAGE_PROGRAM \
    "  --program PATH  run this program; one without a slash is looked up on PATH\n"
#define CHECK_USAGE_DISPLAY                                                           \
    "  --display NAME  run on this X display\n"                                        \
    "  --server KIND   run on a private X server of this kind, whatever $DISPLAY says:\n" \
    "                  xvfb (software GL) or xwayland (a headless Weston whose GL\n"      \
    "                  renderer runs on the GPU's render node, with XWayland)\n"
#define CHECK_USAGE_DISPLAY_OPTION " [--display NAME | --server KIND]"
#endif

// Adjacent literals join into one string, so each macro used here must expand to string literals
// only. The extern declaration in the header gives this constant external linkage, which a const
// at namespace scope would otherwise lack.
const char *const usage =
    "usage: reverse-blend-check [--program PATH]" CHECK_USAGE_DISPLAY_OPTION "\n"
    "                           [--png FILE] [--diff FILE] [--junit FILE] [--html FILE]\n"
    "                           [--json FILE] [--name LABEL] [--junit-base DIR]\n"
    "                           [--expect FILE] [--repeat N]\n"
    "                           [-- ARGS]\n"
    "       reverse-blend-check --help | -h | --version\n" CHECK_USAGE_WHERE
    "verdict: PASS (exit 0), SKIP (77), FAIL (1), or ERROR (2) when it cannot judge\n"
    "(2 as well when a requested file could not be written).\n" CHECK_USAGE_PROGRAM
        CHECK_USAGE_DISPLAY
    "  --png FILE      write the captured frame\n"
    "  --diff FILE     when pixels are wrong, write the frame dimmed with them in magenta\n"
    "  --junit FILE    write a JUnit XML report, one test case per region\n"
    "  --junit-base DIR  write its attachments' paths relative to DIR (default: the\n"
    "                  report's own directory)\n"
    "  --html FILE     write a page of the run: verdict, driver, regions and pictures\n"
    "  --json FILE     write the run's record as JSON (every field the other reports hold)\n"
    "  --name LABEL    what the reports call this run, the JUnit suite and class among\n"
    "                  them (default: the renderer and the place)\n"
    "  --expect FILE   hold the verdict to the expected results listed in FILE\n"
    "                  (PATTERN,STATUS[,CAUSE] a line): met, exit 0; else exit 1\n"
    "  --repeat N      run the check N times (side by side on private servers) and\n"
    "                  report the worst status met, the causes counted, flakes marked\n"
    "  --version       print the version and exit\n"
    "  -h, --help      print this and exit\n";

// Starts at argv[1] and stops at the first mistake, so one message is printed per call. argc must
// not count a null pointer that ends the array, as each counted word is made into a string.
std::optional<Options> parse_options(int argc, char **argv, const std::string &default_program)
{
    Options options;
    options.program = default_program;
    std::vector<std::string> given;
    // --repeat is kept as text like the others and becomes a number only after the loop.
    const std::pair<const char *, std::string Options::*> valued[] = {
        {"--program", &Options::program}, {"--display", &Options::display},
        {"--png", &Options::png},         {"--diff", &Options::diff},
        {"--junit", &Options::junit},     {"--html", &Options::html},
        {"--json", &Options::json},       {"--name", &Options::name},
        {"--junit-base", &Options::junit_base}, {"--expect", &Options::expect},
        {"--repeat", &Options::repeat_text},
        {"--server", &Options::server}};
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            // Whatever follows goes to the program unread: in `-- --help` the help asked for is
            // the program's. With nothing after "--" the range is empty.
            options.program_arguments.assign(argv + i + 1, argv + argc);
            break;
        }
        if (word == "--version") {
            // Parsing goes on after --version and --help, so a wrong word later in the line still
            // makes the whole call fail.
            options.version = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            options.help = true;
            continue;
        }
        bool known = false;
        for (const auto &[name, member] : valued) {
            if (word != name)
                continue;
            // A value that looks like an option is one whose value was
            // forgotten (`--png --junit report.xml`).
            const std::string value = i + 1 < argc ? argv[i + 1] : "";
            // An empty value stands both for a missing last word and for an argument given as "".
            // Only two leading dashes are refused, so "-" or "-5" passes as a value here.
            if (value.empty() || value.rfind("--", 0) == 0) {
                std::cerr << "reverse-blend-check: " << name << " needs a value"
                          << (value.empty() ? "" : ", not " + terminal_text(value)) << "\n";
                return std::nullopt;
            }
            // The names already seen are kept, not the values, so repeating an option is refused
            // even with the same value.
            if (std::find(given.begin(), given.end(), word) != given.end()) {
                std::cerr << "reverse-blend-check: " << name << " given twice\n";
                return std::nullopt;
            }
            given.push_back(word);
            options.*member = value;
            // Steps over the value, so that the outer loop goes on with the word after it. `word`
            // is a copy and the table's names differ, so no further entry matches.
            ++i;
            known = true;
        }
        if (!known) {
            std::cerr << "reverse-blend-check: unknown argument " << terminal_text(word) << "\n";
            return std::nullopt;
        }
    }
    if (!options.server.empty() && options.server != "xvfb" && options.server != "xwayland") {
        std::cerr << "reverse-blend-check: --server is xvfb or xwayland, not "
                  << terminal_text(options.server) << "\n";
        return std::nullopt;
    }
    // Only the two options exclude each other; a $DISPLAY in the environment is no conflict.
    if (!options.server.empty() && !options.display.empty()) {
        std::cerr << "reverse-blend-check: --server starts a display of its own: not with "
                     "--display\n";
        return std::nullopt;
    }
    // Two outputs in one file would leave only the last, both said written.
    const std::pair<const char *, const std::string *> outputs[] = {
        {"--png", &options.png},
        {"--diff", &options.diff},
        {"--junit", &options.junit},
        {"--html", &options.html}};
    // Starting j after i compares each pair once, six for four outputs, and never an output with
    // itself. Outputs not asked for are empty and skipped.
    for (std::size_t i = 0; i < std::size(outputs); ++i)
        for (std::size_t j = i + 1; j < std::size(outputs); ++j)
            if (!outputs[i].second->empty() && !outputs[j].second->empty() &&
                name_one_file(*outputs[i].second, *outputs[j].second)) {
                std::cerr << "reverse-blend-check: " << outputs[i].first << " and "
                          << outputs[j].first << " name one file, "
                          << terminal_text(*outputs[j].second) << "\n";
                return std::nullopt;
            }
    if (!options.repeat_text.empty()) {
        char *end = nullptr;
        const long runs = std::strtol(options.repeat_text.c_str(), &end, 10);
        // For "12x" the conversion stops at the x, so *end is not the terminator. A number too
        // large for long comes back as the largest long and fails the range test.
        if (*end != '\0' || runs < 1 || runs > max_repeat) {
            std::cerr << "reverse-blend-check: --repeat is a number of runs from 1 to "
                      << max_repeat << ", not " << options.repeat_text << "\n";
            return std::nullopt;
        }
        // The range test above makes the cast lossless. The least value is 1, so main, which tests
        // for more than 0, takes `--repeat 1` as a repeated run too.
        options.repeat = static_cast<int>(runs);
    }
    if (!options.expect.empty()) {
        // Binary mode hands the bytes to the parser unchanged, without line-end translation on
        // Windows.
        std::ifstream file(options.expect, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        // A failed open shows here, after the copy. An empty file does not count as unreadable:
        // copying nothing sets the fail state of `text`, not of `file`.
        if (!file) {
            std::cerr << "reverse-blend-check: cannot read --expect " << options.expect << "\n";
            return std::nullopt;
        }
        const ExpectationList list = parse_expectations(text.str(), options.expect);
        if (!list.error.empty()) {
            std::cerr << "reverse-blend-check: --expect " << list.error << "\n";
            return std::nullopt;
        }
        // Set only when --expect was given, so a list without lines stays distinct from no list at
        // all.
        options.expectations = list.lines;
    }
    // `--program wine` runs Wine, as a shell would.
    options.program = find_program(options.program);
    // No output has been opened by now, so a result here does not mean that the files can be
    // written.
    return options;
}

}  // namespace check
