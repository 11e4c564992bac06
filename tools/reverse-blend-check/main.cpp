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
#include "x_harness/deadline.h"
#include "x_harness/window_owner.h"
#include "x_harness/window_watch.h"
#include "x_harness/x_connection.h"
#include "x_harness/x_display.h"
#include "x_harness/xvfb_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double window_timeout = 10.0;  // seconds, for the window to show
constexpr double frame_timeout = 10.0;   // and then for a settled picture, and its redraw
constexpr double escape_timeout = 5.0;   // and for the program to end on Escape
// A typed Escape not acted on within this is sent to the window directly.
constexpr double escape_typed_timeout = 2.0;
constexpr double probe_timeout = 10.0;  // for the driver to answer our questions
// An X request still unanswered this long after its wait should have ended
// is cut off: the server is stopped, or a client has grabbed it.
constexpr double x_answer_margin = 1.0;
// Lines of the program's console report shown, and bytes of each.
constexpr int report_lines_shown = 40;
constexpr std::size_t report_line_bytes = 200;

const char *const usage =
    "usage: reverse-blend-check [--program PATH] [--display NAME] [--png FILE] [--diff FILE]\n"
    "                           [--junit FILE] [-- ARGS]\n"
    "       reverse-blend-check --help | -h | --version\n"
    "Runs reverse-blend (by default the one beside this tool, with ARGS) on the display\n"
    "(--display, else $DISPLAY, else a private Xvfb), judges its picture and prints the\n"
    "verdict: PASS (exit 0), SKIP (77), FAIL (1), or ERROR (2) when it cannot judge\n"
    "(2 as well when a requested file could not be written).\n"
    "  --program PATH  run this program; one without a slash is looked up on PATH\n"
    "  --display NAME  run on this X display\n"
    "  --png FILE      write the captured frame\n"
    "  --diff FILE     when pixels are wrong, write the frame dimmed with them in magenta\n"
    "  --junit FILE    write a JUnit XML report, one test case per region\n"
    "  --version       print the version and exit\n"
    "  -h, --help      print this and exit\n";

struct Options {
    std::string program, display, png, diff, junit;
    std::vector<std::string> program_arguments;
    bool version = false;
    bool help = false;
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
    std::vector<std::string> given;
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
    options.program = x_harness::find_on_path(options.program);
    return options;
}

// The signal (SIGINT, SIGTERM, SIGHUP) that asked the check to stop, or 0.
// Every wait below gives up when it is set; the handler also cuts the X
// connections, so that no request goes on waiting.
volatile sig_atomic_t stop_signal = 0;
// The program's process group while it runs, killed at once on a stop
// signal; 0 when there is none.
volatile sig_atomic_t program_group = 0;

void on_stop_signal(int number)
{
    if (stop_signal == 0)
        stop_signal = number;
    if (program_group > 0)
        kill(-program_group, SIGKILL);
    x_harness::cut_all_connections();
}

// A signal that we were started with ignored (nohup, `&` in a script) stays
// ignored.  No SA_RESTART: a write blocked on a stalled reader gives up too.
void catch_stop_signals()
{
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, number);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before = {};
        if (sigaction(number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(number, &action, nullptr);
    }
}

bool stopping() { return stop_signal != 0; }

// A closed standard output or error gets /dev/null in its place, before any
// connection can take the descriptor and have our text written into it.
void hold_standard_streams()
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) >= 0)
            continue;
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

// The program's standard output goes to a file of its own in TMPDIR (else
// /tmp), shown after it ends.
struct ReportFile {
    std::string path;
    std::string error;  // why there is none
    ReportFile()
    {
        const char *variable = std::getenv("TMPDIR");
        const std::string directory = variable && *variable ? variable : "/tmp";
        std::string pattern = directory + "/reverse-blend-report-XXXXXX";
        const int fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            error = "cannot make the program's report file in " + directory +
                    (variable && *variable ? " (TMPDIR)" : "") + ": " + std::strerror(errno);
            return;
        }
        close(fd);
        path = pattern;
    }
    ~ReportFile()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
    // The report indented, up to report_lines_shown lines, each cut at
    // report_line_bytes; what is left is counted.  Empty when there is none.
    // A Windows program's CRLF line ends are shown as ours.
    std::string shown() const
    {
        std::ifstream file(path);
        std::ostringstream text;
        long lines = 0;
        for (std::string line; std::getline(file, line); ++lines) {
            if (lines >= report_lines_shown)
                continue;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.size() > report_line_bytes)
                line = line.substr(0, report_line_bytes) + " [... " +
                       std::to_string(line.size() - report_line_bytes) + " more bytes]";
            text << (line.empty() ? "" : "  ") << line << "\n";
        }
        if (lines > report_lines_shown)
            text << "  (" << lines - report_lines_shown << " more lines)\n";
        return text.str();
    }
};

// The moment past which an X request made during a wait of `seconds` from
// now is cut off.
std::chrono::steady_clock::time_point x_answer_deadline(double seconds)
{
    return x_harness::deadline_after(seconds + x_answer_margin);
}

// Why the display stopped serving us during `wait` ("waiting for the
// window"); empty while it serves.
std::string display_failure(Display *display, const x_harness::RequestDeadline &deadline,
                            const std::string &name, const std::string &wait, double seconds)
{
    if (!x_harness::connection_lost(display))
        return {};
    if (!deadline.expired())
        return "the connection to display " + name + " was lost while " + wait;
    std::ostringstream text;
    text << "display " << name << " stopped answering while " << wait << " (no answer within "
         << seconds + x_answer_margin
         << " s): the server is stopped or hung, or a client (the program?) has grabbed it";
    return text.str();
}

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

// Waits up to `seconds` for the program to end, or for a stop signal.
std::optional<x_harness::Ending> wait_for_program(x_harness::ChildProcess &program, double seconds)
{
    const auto deadline = x_harness::deadline_after(seconds);
    for (;;) {
        const auto ending = program.wait_for_end(0.05);
        if (ending || stopping() || std::chrono::steady_clock::now() > deadline)
            return ending;
    }
}

// Delivers Escape to the window, typed or sent to it directly, and waits for
// the program to end.  On a private Xvfb of the check's own no window manager
// contests the focus.  A program that has already ended cannot show how it
// ends on Escape, whatever its status.
EscapeEnding end_with_escape(Display *display, Window window, x_harness::ChildProcess &program,
                             bool private_display)
{
    EscapeEnding result;
    if (const auto ending = program.wait_for_end(0.0)) {
        result.fault = "the program ended with " + x_harness::describe_ending(*ending) +
                       " before Escape was sent";
        std::cout << "Escape: not sent, " << result.fault << ".\n";
        return result;
    }
    const x_harness::KeyDelivery delivery = x_harness::deliver_key(
        display, window, "Escape", [&] { return !program.running() || stopping(); },
        escape_typed_timeout, !private_display);
    result.delivered = delivery.route != x_harness::KeyRoute::undelivered;
    std::cout << (result.delivered ? "Escape delivered: " : "Escape not delivered: ")
              << delivery.account << ".\n";
    // With the display gone, what the program does next shows nothing.
    const bool worth_waiting = result.delivered && !x_harness::connection_lost(display);
    const auto ending = wait_for_program(program, worth_waiting ? escape_timeout : 0.0);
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

// Why the program at `path` could not be started, from the errno of its
// execve.
std::string why_not_started(const std::string &path, int error)
{
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return "it is a directory";
    const std::string text = std::strerror(error);
    switch (error) {
    case ENOENT:
        // The file itself is there: what it names to run it is not.
        return "its interpreter (the #! line) or loader was not found (" + text + ")";
    case ENOEXEC:
        return "it is not in a format this system can run (" + text + ")";
    default:
        return text;
    }
}

// What the run found, kept for the files written after it.
struct CheckRun {
    std::unique_ptr<x_harness::XvfbServer> private_display;  // outlives the program
    std::string display_name;
    std::optional<picture::DriverInfo> driver;
    std::optional<picture::Frame> frame;  // the redrawn frame, which the verdict is on
};

const Verdict stopped = could_not_judge("stopped by a signal");

// While it lives, a stop signal kills the program's process group at once.
struct GroupKilledOnSignal {
    explicit GroupKilledOnSignal(pid_t group) { program_group = group; }
    ~GroupKilledOnSignal() { program_group = 0; }
};

// One wait on the display at a time is bounded: its X requests are cut off
// once it has gone on `seconds` and the margin.  end() says how it went:
// empty while the display serves and no stop was asked for.
class BoundedWait {
public:
    BoundedWait(Display *display, std::string display_name)
        : display_(display), display_name_(std::move(display_name))
    {
    }
    void begin(const std::string &wait, double seconds)
    {
        wait_ = wait;
        seconds_ = seconds;
        deadline_ = std::make_unique<x_harness::RequestDeadline>(display_,
                                                                 x_answer_deadline(seconds));
    }
    std::optional<Verdict> end()
    {
        const std::string failure =
            display_failure(display_, *deadline_, display_name_, wait_, seconds_);
        deadline_.reset();
        if (stopping())
            return stopped;
        if (!failure.empty())
            return could_not_judge(failure);
        return std::nullopt;
    }

private:
    Display *display_;
    std::string display_name_, wait_;
    double seconds_ = 0;
    std::unique_ptr<x_harness::RequestDeadline> deadline_;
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
    struct stat program_status;
    if (stat(options.program.c_str(), &program_status) != 0)
        return could_not_judge("no program to run at " + options.program + " (" +
                               std::strerror(errno) + ")");
    const ReportFile report;
    if (!report.error.empty())
        return could_not_judge(report.error);

    const char *environment_display = std::getenv("DISPLAY");
    run.display_name = !options.display.empty() ? options.display
                       : environment_display    ? environment_display
                                                : "";
    if (run.display_name.empty()) {
        run.private_display = std::make_unique<x_harness::XvfbServer>();
        if (stopping())
            return stopped;
        if (!run.private_display->started())
            return could_not_judge("no display is set and no private Xvfb could be started");
        run.display_name = run.private_display->display_name();
        std::cout << "No display set: running on a private Xvfb at " << run.display_name
                  << ".\n";
    }
    std::cout << "Checking " << options.program << " on display " << run.display_name << ".\n";
    x_harness::LaunchOptions launch;
    launch.path = options.program;
    launch.arguments = options.program_arguments;
    launch.environment = {{"DISPLAY", run.display_name}};
    launch.stdout_path = report.path;
    // Whatever the program starts goes with it.
    launch.own_process_group = true;
    std::optional<x_harness::ChildProcess> started;
    std::optional<GroupKilledOnSignal> group_on_signal;
    const auto start_program = [&] {
        std::cout.flush();
        started.emplace(launch);
        if (started->started())
            group_on_signal.emplace(started->pid());
        return started->started();
    };
    const auto not_started = [&] {
        return could_not_judge("cannot start " + options.program + ": " +
                               (started->output_failure().empty()
                                    ? why_not_started(options.program, started->start_error())
                                    : started->output_failure()));
    };
    // No other client can be on a private server: the program starts at
    // once, while we connect and ask the driver.
    if (run.private_display && !start_program())
        return not_started();
    x_harness::DisplayHandle display = x_harness::open_display(run.display_name);
    if (!display)
        return could_not_judge("cannot open display " + run.display_name +
                               " (refused, or no answer within 10 s)");
    BoundedWait bounded(display.get(), run.display_name);
    // The driver is asked while the program starts: neither waits for the other.
    picture::DriverProbe probe(run.display_name);

    // The window judged is the one whose X client is the program started here
    // (or a process it started).  A server that cannot say leaves only the
    // title, and a window of that title open before (a tester's own run) is
    // then taken for someone else's; a private server has none.
    bounded.begin("looking at its windows", probe_timeout);
    const std::optional<std::string> owners_unknown =
        x_harness::why_window_owners_unknown(display.get());
    std::vector<Window> earlier;
    if (owners_unknown) {
        std::cout << "Which window is the program's: " << *owners_unknown
                  << "; taking the first new window titled \"" << x_harness::program_window_title
                  << "\", which may be another program's.\n";
        if (!run.private_display)
            earlier = x_harness::find_windows(display.get(), x_harness::program_window_title);
    }
    if (const auto failed = bounded.end())
        return *failed;
    if (!run.private_display && !start_program())
        return not_started();
    x_harness::ChildProcess &program = *started;
    const picture::ProbeResult asked = probe.result(probe_timeout);
    if (stopping())
        return stopped;
    if (!asked.driver)
        return could_not_judge(asked.failure);
    run.driver = asked.driver;
    print_driver(*run.driver);

    bounded.begin("waiting for the window", window_timeout);
    const auto window = x_harness::while_running(program, window_timeout, [&] {
        const std::string title = x_harness::program_window_title;
        return owners_unknown
                   ? x_harness::find_window(display.get(), title, 0.1, earlier)
                   : x_harness::find_window_of_process(display.get(), title, program.pid(), 0.1);
    });
    if (const auto failed = bounded.end())
        return *failed;
    if (!window)
        return could_not_judge(why_nothing_came(program, "window", window_timeout));

    // Judged: the first frame drawn once the window's size settled, then the
    // frame drawn again on a key.  A window manager may resize the window as
    // it maps it, and the frame shown then may be one of the older size.
    bounded.begin("waiting for a settled picture", frame_timeout);
    std::optional<x_harness::WindowWatch> watching;
    x_harness::WindowWatch &watch =
        watching.emplace(display.get(), *window, run.private_display != nullptr);
    if (!watch.sees_drawing())
        std::cout << "The X server has no Damage extension: a frame counts as drawn once two "
                     "reads 50 ms apart agree.\n";
    const auto running = [&] { return program.running(); };
    const x_harness::SettledFrame first = watch.wait_for_settled_frame(frame_timeout, running);
    if (const auto failed = bounded.end())
        return *failed;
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
    bounded.begin("waiting for the redrawn picture", escape_typed_timeout + frame_timeout);
    const x_harness::SettledFrame redrawn =
        redrawn_frame(display.get(), *window, watch, program, run.private_display != nullptr);
    if (const auto failed = bounded.end())
        return *failed;
    if (!redrawn.frame)
        return could_not_judge(redrawn.failure.empty()
                                   ? why_nothing_came(program, "redrawn picture", frame_timeout)
                                   : "no redrawn picture after the key " +
                                         std::string(redraw_key) + ": " + redrawn.failure);
    run.frame = redrawn.frame;
    std::cout << "Captured the " << run.frame->width << "x" << run.frame->height
              << " frame redrawn on the key " << redraw_key << ".\n";

    // Both frames are judged while the program ends on Escape, on a thread
    // that leaves the stop signals to this one, whose waits they cut short.
    sigset_t stop_signals, signals_before;
    sigemptyset(&stop_signals);
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop_signals, number);
    pthread_sigmask(SIG_BLOCK, &stop_signals, &signals_before);
    std::future<Verdict> judging = std::async(std::launch::async, [&] {
        Verdict judged = judge_check(*run.driver, *run.frame, "");
        judge_first_frame(judged, *first.frame, drawn_note(first));
        return judged;
    });
    pthread_sigmask(SIG_SETMASK, &signals_before, nullptr);
    bounded.begin("delivering Escape", escape_typed_timeout + escape_timeout);
    const EscapeEnding ending =
        end_with_escape(display.get(), *window, program, run.private_display != nullptr);
    if (const auto failed = bounded.end())
        return *failed;
    // Done with the display: a private server ends while the verdict is
    // written out, and is waited for before the check exits.  What the
    // program started goes first.
    watching.reset();
    display.reset();
    program.kill_now();
    if (run.private_display)
        run.private_display->ask_to_end();
    Verdict verdict = judging.get();
    add_ending_fault(verdict, ending.fault);
    if (!ending.delivered)
        escape_not_delivered(verdict);
    if (!verdict.first_frame_note.empty())
        std::cout << "First frame: " << verdict.first_frame_note << "\n";
    if (verdict.pixel_counts)
        std::cout << "\n" << region_table(*verdict.pixel_counts) << "\n";
    std::cout << "The program's console report:\n";
    const std::string report_text = report.shown();
    std::cout << report_text;
    // The program's output to a file waits in its buffer until it exits.
    if (ending.killed)
        std::cout << (report_text.empty() ? "  (none: " : "  (")
                  << "the check had to end the program, and the report it still held in its "
                     "buffer was lost with it)\n";
    return verdict;
}

// Writes the files asked for and says where each went; returns what could
// not be written ("the JUnit report could not be written to F (reason)").
std::vector<std::string> write_files(const Options &options, const CheckRun &run,
                                     const Verdict &verdict)
{
    std::vector<std::string> unwritten;
    // `what` as the start of a line and inside one: "Captured frame",
    // "the captured frame".
    auto say = [&](const picture::WriteResult &written, const std::string &line_start,
                   const std::string &what, const std::string &path) {
        if (written) {
            std::cout << line_start << " written to " << path << "\n";
            return;
        }
        std::cout << "Could not write " << what << " to " << path << ": " << written.error
                  << "\n";
        unwritten.push_back(what + " could not be written to " + path + " (" + written.error +
                            ")");
    };
    if (!options.png.empty() && run.frame)
        say(picture::write_png(options.png, *run.frame), "Captured frame", "the captured frame",
            options.png);
    const auto &counts = verdict.pixel_counts;
    if (!options.diff.empty() && run.frame && counts && counts->wrong() > 0)
        say(picture::write_png(options.diff, picture::mismatch_image(*run.frame, picture::program_rendering(verdict.equation))),
            "Diff (wrong pixels in magenta)", "the diff", options.diff);
    if (!options.junit.empty()) {
        // In place on our own output (/dev/stdout): after what we said so far.
        std::cout.flush();
        say(write_junit(options.junit, verdict, {run.display_name, run.driver}),
            "JUnit report", "the JUnit report", options.junit);
    }
    return unwritten;
}

// The whole check; its exit status.
int check(const Options &options)
{
    CheckRun run;
    const Verdict verdict = run_check(options, run);
    if (stopping())
        return exit_status(Outcome::error);
    // Its clients gone, the private server ends while the files are written.
    if (run.private_display)
        run.private_display->ask_to_end();
    std::cout << "\n";
    const std::vector<std::string> unwritten = write_files(options, run, verdict);
    // A report asked for and missing must not pass for success.
    std::cout << outcome_name(verdict.outcome);
    for (std::size_t i = 0; i < unwritten.size(); ++i)
        std::cout << (i == 0 ? ", but " : "; ") << unwritten[i];
    std::cout << ": " << verdict.reason << "\n";
    return unwritten.empty() ? exit_status(verdict.outcome) : exit_status(Outcome::error);
}

}  // namespace

int main(int argc, char **argv)
{
    hold_standard_streams();
    // A reader gone from our output must not end the run: the exit status
    // still carries the verdict, and the clean-up still happens.
    std::signal(SIGPIPE, SIG_IGN);
    catch_stop_signals();
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::cerr << usage;
        return exit_status(Outcome::error);
    }
    if (options->help) {
        std::cout << usage;
        return 0;
    }
    if (options->version) {
        std::cout << "reverse-blend-check " REVERSE_BLEND_VERSION "\n";
        return 0;
    }
    const int status = check(*options);
    if (stopping()) {
        // Everything of the run is gone by now; end as the signal asked.
        const int number = stop_signal;
        std::cerr << "reverse-blend-check: stopped by signal " << number << " ("
                  << strsignal(number) << "); the program and any private Xvfb were ended\n";
        std::signal(number, SIG_DFL);
        raise(number);
    }
    return status;
}
