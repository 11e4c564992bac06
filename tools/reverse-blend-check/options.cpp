#include "options.h"

#include "harness.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace check {

// The same options everywhere; where the program runs is each platform's.
#ifdef _WIN32
#define CHECK_USAGE_WHERE                                                                   \
    "Runs reverse-blend.exe (by default the one beside this tool, with ARGS) on the\n"      \
    "Windows desktop, judges its picture and prints the\n"
#define CHECK_USAGE_PROGRAM \
    "  --program PATH  run this program; one without a folder is looked for as Windows does\n"
// --display names an X display, which Windows has not: it is not offered.
#define CHECK_USAGE_DISPLAY ""
#define CHECK_USAGE_DISPLAY_OPTION " "
#else
#define CHECK_USAGE_WHERE                                                                   \
    "Runs reverse-blend (by default the one beside this tool, with ARGS) on the display\n" \
    "(--display, else $DISPLAY, else a private Xvfb), judges its picture and prints the\n"
#define CHECK_USAGE_PROGRAM \
    "  --program PATH  run this program; one without a slash is looked up on PATH\n"
#define CHECK_USAGE_DISPLAY "  --display NAME  run on this X display\n"
#define CHECK_USAGE_DISPLAY_OPTION " [--display NAME] "
#endif

const char *const usage =
    "usage: reverse-blend-check [--program PATH]" CHECK_USAGE_DISPLAY_OPTION
    "[--png FILE] [--diff FILE]\n"
    "                           [--junit FILE] [--html FILE] [-- ARGS]\n"
    "       reverse-blend-check --help | -h | --version\n" CHECK_USAGE_WHERE
    "verdict: PASS (exit 0), SKIP (77), FAIL (1), or ERROR (2) when it cannot judge\n"
    "(2 as well when a requested file could not be written).\n" CHECK_USAGE_PROGRAM
        CHECK_USAGE_DISPLAY
    "  --png FILE      write the captured frame\n"
    "  --diff FILE     when pixels are wrong, write the frame dimmed with them in magenta\n"
    "  --junit FILE    write a JUnit XML report, one test case per region\n"
    "  --html FILE     write a page of the run: verdict, driver, regions and pictures\n"
    "  --version       print the version and exit\n"
    "  -h, --help      print this and exit\n";

std::optional<Options> parse_options(int argc, char **argv, const std::string &default_program)
{
    Options options;
    options.program = default_program;
    std::vector<std::string> given;
    const std::pair<const char *, std::string Options::*> valued[] = {
        {"--program", &Options::program}, {"--display", &Options::display},
        {"--png", &Options::png},         {"--diff", &Options::diff},
        {"--junit", &Options::junit},     {"--html", &Options::html}};
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            options.program_arguments.assign(argv + i + 1, argv + argc);
            break;
        }
        if (word == "--version") {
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
            if (value.empty() || value.rfind("--", 0) == 0) {
                std::cerr << "reverse-blend-check: " << name << " needs a value"
                          << (value.empty() ? "" : ", not " + value) << "\n";
                return std::nullopt;
            }
            if (std::find(given.begin(), given.end(), word) != given.end()) {
                std::cerr << "reverse-blend-check: " << name << " given twice\n";
                return std::nullopt;
            }
            given.push_back(word);
            options.*member = value;
            ++i;
            known = true;
        }
        if (!known) {
            std::cerr << "reverse-blend-check: unknown argument " << word << "\n";
            return std::nullopt;
        }
    }
    // `--program wine` runs Wine, as a shell would.
    options.program = find_program(options.program);
    return options;
}

}  // namespace check
