// reverse-blend-check: the verdict on a driver's reverse subtractive blending.
//
// Runs the reverse-blend program on an X display, reads back its window (the
// one whose X client is that program) once its size has settled, and again
// after a key makes the program redraw, and holds every pixel against the
// colours computed from the scene; a window that another covers is not read.
// Which picture is right depends on the driver, so it is asked, while the
// program starts, through a GL context of our own on that display and the way
// the program asks, whether it offers GL_EXT_blend_subtract and
// glBlendEquationEXT.  It is asked in a child process: a driver that aborts or
// crashes there is reported, not fatal.
//
// Reading the output: the driver's strings; a table of regions (pixels
// judged, pixels wrong, and for the first wrong pixel "Probe color at (x,y)"
// with its expected and observed colour) for the redrawn frame, and a
// "First frame:" line when the first differs from it; how the program ended
// on Escape and its console report; and one verdict line:
//   PASS  (exit 0)   the extension is offered and the picture subtracts;
//   SKIP  (exit 77)  it is not offered and the additive fallback is right;
//   FAIL  (exit 1)   anything is wrong, a window that stays black included;
//                    the line says what and whose fault;
//   ERROR (exit 2)   nothing could be judged; the line says why.
#include "report.h"
#include "verdict.h"

#include "picture/frame_image.h"
#include "x_harness/child_process.h"
#include "x_harness/window_owner.h"
#include "x_harness/window_watch.h"
#include "x_harness/x_display.h"
#include "x_harness/xvfb_server.h"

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
constexpr double frame_timeout = 10.0;   // and then for a settled picture, and its redraw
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

// Any key but Escape makes the program draw its frame again.
const char *const redraw_key = "space";

// Why no `thing` ("window", "settled picture") came from the program.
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
// the program to end.  On a private Xvfb of the check's own no window manager
// contests the focus.
EscapeEnding end_with_escape(Display *display, Window window, x_harness::ChildProcess &program,
                             bool private_display)
{
    EscapeEnding result;
    const x_harness::KeyDelivery delivery =
        x_harness::deliver_key(display, window, "Escape", [&] { return !program.running(); },
                               escape_typed_timeout, !private_display);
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
    std::optional<picture::Frame> frame;  // the redrawn frame, which the verdict is on
};

// How much of the window the drawing behind a frame covered, when that was
// less than all of it.
std::string drawn_note(const x_harness::SettledFrame &settled)
{
    const picture::Frame &frame = *settled.frame;
    if (settled.drawn_width == 0 ||
        (settled.drawn_width >= frame.width && settled.drawn_height >= frame.height))
        return {};
    std::ostringstream text;
    text << "what was drawn into the " << frame.width << "x" << frame.height
         << " window covered only " << settled.drawn_width << "x" << settled.drawn_height
         << " of it";
    return text.str();
}

// Presses the redraw key and waits for the frame drawn on it.  A window
// manager that resizes the window meanwhile (a second window tiled beside
// it) may again get a frame of the older size: the key is pressed again.  On a
// private Xvfb of the check's own no window manager contests the focus.
x_harness::SettledFrame redrawn_frame(Display *display, Window window,
                                      x_harness::WindowWatch &watch,
                                      x_harness::ChildProcess &program, bool private_display)
{
    x_harness::SettledFrame settled;
    for (int presses = 0; presses < 3; ++presses) {
        watch.expect_redraw();
        // Acted on once something is drawn; without Damage, typed is enough.
        std::function<bool()> redrawn;
        if (watch.sees_drawing())
            redrawn = [&] { return watch.drawn_since_redraw_expected(); };
        const x_harness::KeyDelivery delivery =
            x_harness::deliver_key(display, window, redraw_key, redrawn, escape_typed_timeout,
                                   !private_display);
        if (delivery.route == x_harness::KeyRoute::undelivered) {
            settled.failure = std::string("the key ") + redraw_key + " could not be delivered: " +
                              delivery.account;
            return settled;
        }
        if (delivery.route == x_harness::KeyRoute::sent)
            std::cout << "The key " << redraw_key << " " << delivery.account << ".\n";
        settled = watch.wait_for_settled_frame(frame_timeout, [&] { return program.running(); });
        if (!settled.frame || !watch.resized_since_redraw_expected())
            return settled;
    }
    return settled;
}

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

    // The window judged is the one whose X client is the program started here
    // (or a process it started).  A server that cannot say leaves only the
    // title, and a window of that title open before (a tester's own run) is
    // then taken for someone else's.
    const std::optional<std::string> owners_unknown =
        x_harness::why_window_owners_unknown(display.get());
    std::vector<Window> earlier;
    if (owners_unknown) {
        std::cout << "Which window is the program's: " << *owners_unknown
                  << "; taking the first new window titled \"" << x_harness::program_window_title
                  << "\", which may be another program's.\n";
        earlier = x_harness::find_windows(display.get(), x_harness::program_window_title);
    }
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
        const std::string title = x_harness::program_window_title;
        return owners_unknown
                   ? x_harness::find_window(display.get(), title, 0.1, earlier)
                   : x_harness::find_window_of_process(display.get(), title, program.pid(), 0.1);
    });
    if (!window)
        return could_not_judge(why_nothing_came(program, "window", window_timeout));

    // Judged: the first frame drawn once the window's size settled, then the
    // frame drawn again on a key.  A window manager may resize the window as
    // it maps it, and the frame shown then may be one of the older size.
    x_harness::WindowWatch watch(display.get(), *window, run.private_display != nullptr);
    if (!watch.sees_drawing())
        std::cout << "The X server has no Damage extension: a frame counts as drawn once two "
                     "reads 50 ms apart agree.\n";
    const auto running = [&] { return program.running(); };
    const x_harness::SettledFrame first = watch.wait_for_settled_frame(frame_timeout, running);
    if (!first.frame && program.running() && first.black_frame) {
        run.frame = first.black_frame;
        return nothing_presented(frame_timeout);
    }
    if (!first.frame)
        return could_not_judge(first.failure.empty()
                                   ? why_nothing_came(program, "settled picture", frame_timeout)
                                   : "no settled picture within " +
                                         std::to_string(static_cast<int>(frame_timeout)) +
                                         " s: " + first.failure);
    std::cout << "Captured the first " << first.frame->width << "x" << first.frame->height
              << " frame drawn once the window's size settled.\n";
    const x_harness::SettledFrame redrawn =
        redrawn_frame(display.get(), *window, watch, program, run.private_display != nullptr);
    if (!redrawn.frame)
        return could_not_judge(redrawn.failure.empty()
                                   ? why_nothing_came(program, "redrawn picture", frame_timeout)
                                   : "no redrawn picture after the key " +
                                         std::string(redraw_key) + ": " + redrawn.failure);
    run.frame = redrawn.frame;
    std::cout << "Captured the " << run.frame->width << "x" << run.frame->height
              << " frame redrawn on the key " << redraw_key << ".\n";

    const EscapeEnding ending =
        end_with_escape(display.get(), *window, program, run.private_display != nullptr);
    Verdict verdict = judge_check(*run.driver, *run.frame, ending.fault);
    if (!ending.delivered)
        escape_not_delivered(verdict);
    judge_first_frame(verdict, *first.frame, drawn_note(first));
    if (!verdict.first_frame_note.empty())
        std::cout << "First frame: " << verdict.first_frame_note << "\n";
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
    // Its clients gone, the private server ends while the files are written.
    if (run.private_display)
        run.private_display->ask_to_end();
    std::cout << "\n";
    write_files(*options, run, verdict);
    std::cout << outcome_name(verdict.outcome) << ": " << verdict.reason << "\n";
    return exit_status(verdict.outcome);
}
