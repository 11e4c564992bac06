// reverse-blend-check: the verdict on a driver's reverse subtractive blending.
//
// Runs the reverse-blend program on an X display, reads its first stable
// frame back and holds every pixel against the colours computed from the
// scene.  Which picture is right depends on the driver, so it is asked, while
// the program starts, through a GL context of our own on that display and the
// way the program asks, whether it offers GL_EXT_blend_subtract and
// glBlendEquationEXT.  It is asked in a child process: a driver that aborts or
// crashes there is reported, not fatal.
//
// Reading the output: the driver's strings; a table of regions (pixels
// judged, pixels wrong, and for the first wrong pixel "Probe color at (x,y)"
// with its expected and observed colour); how the program ended on Escape and
// its console report; and one verdict line:
//   PASS  (exit 0)   the extension is offered and the picture subtracts;
//   SKIP  (exit 77)  it is not offered and the additive fallback is right;
//   FAIL  (exit 1)   anything is wrong, a window that stays black included;
//                    the line says what and whose fault;
//   ERROR (exit 2)   nothing could be judged; the line says why.
#include "report.h"
#include "verdict.h"

#include "picture/frame_image.h"
#include "x_harness/child_process.h"
#include "x_harness/x_display.h"
#include "x_harness/xvfb_server.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

constexpr double window_timeout = 10.0;  // seconds, for the window to show
constexpr double frame_timeout = 10.0;   // and then for a stable picture
constexpr double escape_timeout = 5.0;   // and for the program to end on Escape
// A typed Escape not acted on within this is sent to the window directly.
constexpr double escape_typed_timeout = 2.0;
constexpr double probe_timeout = 10.0;  // for the driver to answer our questions

const char *const usage =
    "usage: reverse-blend-check [--program PATH] [--display NAME] [--png FILE] [--diff FILE]\n"
    "                           [--junit FILE] [-- ARGS]\n"
    "       reverse-blend-check --version\n"
    "Runs reverse-blend (by default the one beside this tool, with ARGS) on the display\n"
    "(--display, else $DISPLAY, else a private Xvfb), judges its picture and prints the\n"
    "verdict: PASS (exit 0), SKIP (77), FAIL (1), or ERROR (2) when it cannot judge.\n"
    "  --png FILE    write the captured frame\n"
    "  --diff FILE   when pixels are wrong, write the frame dimmed with them in magenta\n"
    "  --junit FILE  write a JUnit XML report, one test case per region\n"
    "  --version     print the version and exit\n";

struct Options {
    std::string program, display, png, diff, junit;
    std::vector<std::string> program_arguments;
    bool version = false;
};

std::string program_beside_us()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "reverse-blend";
    const std::string self(path, static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + "reverse-blend";
}

std::optional<Options> parse_options(int argc, char **argv)
{
    Options options;
    options.program = program_beside_us();
    const std::pair<const char *, std::string Options::*> valued[] = {
        {"--program", &Options::program}, {"--display", &Options::display},
        {"--png", &Options::png},         {"--diff", &Options::diff},
        {"--junit", &Options::junit}};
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
        bool known = false;
        for (const auto &[name, member] : valued) {
            if (word != name)
                continue;
            if (i + 1 == argc) {
                std::cerr << "reverse-blend-check: " << name << " needs a value\n";
                return std::nullopt;
            }
            options.*member = argv[++i];
            known = true;
        }
        if (!known) {
            std::cerr << "reverse-blend-check: unknown argument " << word << "\n";
            return std::nullopt;
        }
    }
    // `--program wine` runs Wine, as a shell would.
    options.program = x_harness::find_on_path(options.program);
    return options;
}

// The program's standard output goes to a file of its own, shown after it ends.
struct ReportFile {
    std::string path;
    ReportFile()
    {
        const char *directory = std::getenv("TMPDIR");
        std::string pattern = std::string(directory && *directory ? directory : "/tmp") +
                              "/reverse-blend-report-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            close(fd);
            path = pattern;
        }
    }
    ~ReportFile()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
    std::string text() const { return x_harness::read_file(path).value_or(""); }
};

bool all_black(const picture::Frame &frame)
{
    return std::all_of(frame.pixels.begin(), frame.pixels.end(),
                       [](picture::Rgb pixel) { return pixel == picture::Rgb{}; });
}

// Why no `thing` ("window", "stable picture") came from the program.
std::string why_nothing_came(x_harness::ChildProcess &program, const std::string &thing,
                             double seconds)
{
    if (const auto ending = program.wait_for_end(0.0))
        return "the program ended with " + x_harness::describe_ending(*ending) +
               " before showing a " + thing;
    std::ostringstream text;
    text << "the program showed no " << thing << " within " << seconds << " s";
    return text.str();
}

// How the program's end on Escape went.
struct EscapeEnding {
    bool delivered = true;  // false: Escape never reached the window
    bool killed = false;    // the check had to end the program itself
    std::string fault;      // empty when it ended with exit status 1
};

// Delivers Escape to the window, typed or sent to it directly, and waits for
// the program to end.
EscapeEnding end_with_escape(Display *display, Window window, x_harness::ChildProcess &program)
{
    EscapeEnding result;
    const x_harness::KeyDelivery delivery = x_harness::deliver_key(
        display, window, "Escape", [&] { return !program.running(); }, escape_typed_timeout);
    result.delivered = delivery.route != x_harness::KeyRoute::undelivered;
    std::cout << (result.delivered ? "Escape delivered: " : "Escape not delivered: ")
              << delivery.account << ".\n";
    const auto ending = program.wait_for_end(result.delivered ? escape_timeout : 0.0);
    if (!ending) {
        program.kill_now();
        result.killed = true;
        if (result.delivered) {
            std::ostringstream text;
            text << "the program did not end within " << escape_timeout << " s of Escape";
            result.fault = text.str();
        }
        return result;
    }
    std::cout << "Escape: the program ended with " << x_harness::describe_ending(*ending) << ".\n";
    if (!ending->exited_with(1))
        result.fault = "the program ended with " + x_harness::describe_ending(*ending) +
                       " after Escape, not with exit status 1";
    return result;
}

void print_driver(const picture::DriverInfo &driver)
{
    std::cout << "Driver:\n"
              << "  Vendor: " << driver.vendor << "\n"
              << "  Version: " << driver.version << "\n"
              << "  Renderer: " << driver.renderer << "\n"
              << "  GL_EXT_blend_subtract: "
              << (driver.lists_blend_subtract ? "listed" : "not listed") << "\n"
              << "  glBlendEquationEXT: "
              << (!driver.lists_blend_subtract     ? "not looked up"
                  : driver.has_blend_equation_entry ? "found"
                                                    : "not found")
              << "\n"
              << "Expected picture: " << picture::equation_name(driver.expected_equation())
              << "\n";
}

void print_indented(const std::string &text)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        std::cout << (line.empty() ? "" : "  ") << line << "\n";
}

// What the run found, kept for the files written after it.
struct CheckRun {
    std::unique_ptr<x_harness::XvfbServer> private_display;  // outlives the program
    std::string display_name;
    std::optional<picture::DriverInfo> driver;
    std::optional<picture::Frame> frame;
};

Verdict run_check(const Options &options, CheckRun &run)
{
    if (access(options.program.c_str(), X_OK) != 0)
        return could_not_judge("no program to run at " + options.program + " (" +
                               std::strerror(errno) + ")");

    const char *environment_display = std::getenv("DISPLAY");
    run.display_name = !options.display.empty() ? options.display
                       : environment_display    ? environment_display
                                                : "";
    if (run.display_name.empty()) {
        run.private_display = std::make_unique<x_harness::XvfbServer>();
        if (!run.private_display->started())
            return could_not_judge("no display is set and no private Xvfb could be started");
        run.display_name = run.private_display->display_name();
        std::cout << "No display set: running on a private Xvfb at " << run.display_name
                  << ".\n";
    }
    std::cout << "Checking " << options.program << " on display " << run.display_name << ".\n";
    const x_harness::DisplayHandle display = x_harness::open_display(run.display_name);
    if (!display)
        return could_not_judge("cannot open display " + run.display_name);
    // The driver is asked while the program starts: neither waits for the other.
    picture::DriverProbe probe(run.display_name);

    // A window of the same title already open (a tester's own run) is not ours.
    const std::vector<Window> earlier = x_harness::find_windows(display.get(), x_harness::program_window_title);
    const ReportFile report;
    x_harness::LaunchOptions launch;
    launch.path = options.program;
    launch.arguments = options.program_arguments;
    launch.environment = {{"DISPLAY", run.display_name}};
    launch.stdout_path = report.path;
    std::cout.flush();
    x_harness::ChildProcess program(launch);
    if (!program.started())
        return could_not_judge("cannot start " + options.program);
    const picture::ProbeResult asked = probe.result(probe_timeout);
    if (!asked.driver)
        return could_not_judge(asked.failure);
    run.driver = asked.driver;
    print_driver(*run.driver);

    const auto window = x_harness::while_running(program, window_timeout, [&] {
        return x_harness::find_window(display.get(), x_harness::program_window_title, 0.1, earlier);
    });
    if (!window)
        return could_not_judge(why_nothing_came(program, "window", window_timeout));
    // Between attempts the window is read once more, to tell a window that
    // never showed anything from one whose picture kept changing.
    std::optional<picture::Frame> last_read;
    bool drawn_once = false;
    run.frame = x_harness::while_running(program, frame_timeout, [&] {
        auto frame = x_harness::wait_for_stable_frame(display.get(), *window, 0.5);
        if (!frame && (last_read = x_harness::read_window(display.get(), *window)))
            drawn_once = drawn_once || !all_black(*last_read);
        return frame;
    });
    if (!run.frame && program.running() && last_read && !drawn_once) {
        run.frame = last_read;
        return nothing_presented(frame_timeout);
    }
    if (!run.frame)
        return could_not_judge(why_nothing_came(program, "stable picture", frame_timeout));
    std::cout << "Captured a stable " << run.frame->width << "x" << run.frame->height
              << " frame.\n";

    const EscapeEnding ending = end_with_escape(display.get(), *window, program);
    Verdict verdict = judge_check(*run.driver, *run.frame, ending.fault);
    if (!ending.delivered)
        escape_not_delivered(verdict);
    if (verdict.pixel_counts)
        std::cout << "\n" << region_table(*verdict.pixel_counts) << "\n";
    std::cout << "The program's console report:\n";
    const std::string report_text = report.text();
    print_indented(report_text);
    // The program's output to a file waits in its buffer until it exits.
    if (ending.killed)
        std::cout << (report_text.empty() ? "  (none: " : "  (")
                  << "the check had to end the program, and the report it still held in its "
                     "buffer was lost with it)\n";
    return verdict;
}

// Says where each file went, or why it did not.
void write_files(const Options &options, const CheckRun &run, const Verdict &verdict)
{
    auto say = [](bool written, const std::string &what, const std::string &path) {
        std::cout << (written ? what + " written to " : "Could not write " + what + " to ")
                  << path << "\n";
    };
    if (!options.png.empty() && run.frame)
        say(picture::write_png(options.png, *run.frame), "Captured frame", options.png);
    const auto &counts = verdict.pixel_counts;
    if (!options.diff.empty() && run.frame && counts && counts->wrong() > 0)
        say(picture::write_png(options.diff, picture::mismatch_image(*run.frame, *counts)),
            "Diff (wrong pixels in magenta)", options.diff);
    if (!options.junit.empty())
        say(write_junit(options.junit, verdict, {run.display_name, run.driver}), "JUnit report",
            options.junit);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::cerr << usage;
        return exit_status(Outcome::error);
    }
    if (options->version) {
        std::cout << "reverse-blend-check " REVERSE_BLEND_VERSION "\n";
        return 0;
    }
    CheckRun run;
    const Verdict verdict = run_check(*options, run);
    std::cout << "\n";
    write_files(*options, run, verdict);
    std::cout << outcome_name(verdict.outcome) << ": " << verdict.reason << "\n";
    return exit_status(verdict.outcome);
}
