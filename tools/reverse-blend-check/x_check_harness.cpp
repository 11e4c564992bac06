// The check's X back end: the program on an X display (the one named, else
// $DISPLAY, else a private Xvfb), its window the one whose X client is that
// program, read back once its size settled and no other window covers it,
// keys typed as a person would.  Every wait's X requests are cut off once it
// has gone on too long: a stopped server or a client's grab cannot hang us.
#include "harness.h"
#include "options.h"
#include "relayed_stream.h"
#include "terminal_text.h"

#include "picture/driver_probe.h"
#include "x_harness/child_process.h"
#include "x_harness/headless_compositor.h"
#include "x_harness/render_nodes.h"
#include "x_harness/run_guard.h"
#include "x_harness/window_owner.h"
#include "x_harness/window_watch.h"
#include "x_harness/x_connection.h"
#include "x_harness/x_display.h"
#include "x_harness/xvfb_server.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <sys/statvfs.h>
#include <unistd.h>

namespace check {

namespace {

// An X request still unanswered this long after its wait should have ended
// is cut off: the server is stopped, or a client has grabbed it.
constexpr double x_answer_margin = 1.0;

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The program's process group while it runs, killed at once on a stop
// signal; 0 when there is none.
volatile sig_atomic_t program_group = 0;

void on_stop_signal(int number)
{
    request_stop(number);
    if (program_group > 0)
        kill(-program_group, SIGKILL);
    x_harness::cut_all_connections();
}

// While it lives, a stop signal kills the program's process group at once.
struct GroupKilledOnSignal {
    explicit GroupKilledOnSignal(pid_t group) { program_group = group; }
    ~GroupKilledOnSignal() { program_group = 0; }
};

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

// The program's standard output goes to a file of its own in TMPDIR (else
// /tmp), shown after it ends.  The file has no name there: it is made
// unnamed (O_TMPFILE) where the file system can, else unlinked at once, and
// the program is given our descriptor.  Nothing of it is left in TMPDIR,
// however the check ends.
struct ReportFile {
    int fd = -1;
    std::string directory;
    std::string error;  // why there is none
    ReportFile()
    {
        const char *variable = std::getenv("TMPDIR");
        directory = variable && *variable ? variable : "/tmp";
        fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            std::string pattern = directory + "/reverse-blend-report-XXXXXX";
            fd = mkostemp(pattern.data(), O_CLOEXEC);
            if (fd >= 0)
                unlink(pattern.c_str());
        }
        if (fd < 0)
            error = "cannot make the program's report file in " + directory +
                    (variable && *variable ? " (TMPDIR)" : "") + ": " + std::strerror(errno);
    }
    ~ReportFile()
    {
        if (fd >= 0)
            close(fd);
    }
    ReportFile(const ReportFile &) = delete;
    ReportFile &operator=(const ReportFile &) = delete;

    // All that the program wrote, or empty, saying why in `unavailable` when
    // nothing could be written.
    std::string contents(std::string &unavailable) const
    {
        std::string text;
        char buffer[65536];
        for (off_t at = 0;;) {
            const ssize_t got = pread(fd, buffer, sizeof buffer, at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(got));
            at += got;
        }
        struct statvfs space;
        struct rlimit file_size;
        if (getrlimit(RLIMIT_FSIZE, &file_size) == 0 && file_size.rlim_cur != RLIM_INFINITY &&
            text.size() >= file_size.rlim_cur)
            unavailable = "the limit on file sizes (ulimit -f) is " +
                          std::to_string(file_size.rlim_cur) +
                          " bytes, and what the program wrote beyond it was lost";
        else if (text.empty() && fstatvfs(fd, &space) == 0 && space.f_bavail == 0)
            unavailable = "the file system of " + directory +
                          " is full, and what the program wrote there was lost";
        return text;
    }
};

ProgramEnding program_ending_of(const x_harness::Ending &ending)
{
    ProgramEnding result;
    if (ending.exited) {
        result.exit_status = ending.status;
    } else {
        const char *abbreviation = sigabbrev_np(ending.status);
        result.killed_by = abbreviation ? std::string("SIG") + abbreviation
                                        : "signal " + std::to_string(ending.status);
    }
    result.description = x_harness::describe_ending(ending);
    return result;
}

class XCheckHarness final : public Harness {
public:
    ~XCheckHarness() override
    {
        // What the program started goes before the server it draws on.
        group_on_signal_.reset();
        program_.reset();
        release();
    }

    std::optional<std::string> prepare(const Options &options) override
    {
        if (!report_.error.empty())
            return report_.error;
        const char *environment_display = std::getenv("DISPLAY");
        if (options.server.empty())
            display_name_ = !options.display.empty() ? options.display
                            : environment_display    ? environment_display
                                                     : "";
        if (!display_name_.empty())
            return std::nullopt;
        const std::string device_directory = x_harness::render_node_directory();
        const std::vector<std::string> nodes = x_harness::render_nodes(device_directory);
        if (options.server == "xwayland")
            return start_xwayland(nodes, device_directory);

        auto xvfb = std::make_unique<x_harness::XvfbServer>();
        if (stop_requested())
            return std::nullopt;
        if (!xvfb->started())
            return std::string(options.server.empty() ? "no display is set and no"
                                                      : "no") +
                   " private Xvfb could be started: " + xvfb->failure();
        private_xvfb_ = xvfb.get();
        private_display_ = std::move(xvfb);
        display_name_ = private_display_->display_name();
        on_private_xvfb_ = true;
        note(RunStep::prepare, std::string(options.server.empty() ? "No display set: running"
                                                                  : "--server xvfb: running") +
                                   " on a private Xvfb at " + display_name_ + ".");
        // A lab's headless machine: its PASS would say nothing of its GPU.
        if (!nodes.empty())
            note(RunStep::prepare,
                 "This machine has a GPU (render node " + node_list(nodes) +
                     "), but Xvfb draws GL with Mesa's software rasteriser: this run does not "
                     "test the GPU.  To test it, run with --server xwayland (a private headless "
                     "Weston on the render node, with XWayland), or with --display naming the "
                     "GPU's X display.");
        return std::nullopt;
    }

    std::string place() const override { return "display " + display_name_; }
    std::string place_name() const override { return display_name_; }
    // Only on the check's own Xvfb: Weston's XWayland has Weston's window
    // manager, which maps, places and focuses windows as a desktop's does.
    bool place_is_private() const override { return on_private_xvfb_; }

    std::optional<std::string> connect() override
    {
        display_ = x_harness::open_display(display_name_);
        if (!display_)
            return "cannot open display " + display_name_ + " (refused, or no answer within 10 s)";
        if (!on_private_xvfb_) {
            managers_ = x_harness::find_display_managers(display_.get());
            note(RunStep::prepare, managers_account());
        }
        return std::nullopt;
    }

    void start_driver_probe() override { probe_.emplace(display_name_); }

    picture::ProbeResult driver_answers(double seconds) override
    {
        return probe_->result(seconds, [] { return !stop_requested(); });
    }

    // A server that cannot say whose a window is leaves only the title, and
    // a window of that title open before (a tester's own run) is then taken
    // for someone else's; a private server has none.
    void note_windows_before_start() override
    {
        // The windows made from now on: the program's is followed from the
        // moment it is made, and where a window manager resizes it as it
        // maps it, the size the program made it with is known.
        creations_.emplace(display_.get());
        owners_unknown_ = x_harness::why_window_owners_unknown(display_.get());
        if (!owners_unknown_)
            return;
        note(RunStep::windows, "Which window is the program's: " + *owners_unknown_ +
                                   "; taking the first new window titled \"" +
                                   x_harness::program_window_title +
                                   "\", which may be another program's.");
        if (!on_private_xvfb_)
            earlier_windows_ =
                x_harness::find_windows(display_.get(), x_harness::program_window_title);
    }

    std::optional<std::string> start_program(const std::string &path,
                                             const std::vector<std::string> &arguments) override
    {
        x_harness::LaunchOptions launch;
        launch.path = path;
        launch.arguments = arguments;
        launch.environment = {{"DISPLAY", display_name_}};
        launch.stdout_fd = report_.fd;
        // Its standard error reaches ours as text.
        program_stderr_.emplace(STDERR_FILENO);
        launch.stderr_fd = program_stderr_->write_fd();
        // Whatever the program starts goes with it.
        launch.own_process_group = true;
        program_.emplace(launch);
        program_stderr_->close_write_end();
        if (!program_->started())
            return program_->output_failure().empty()
                       ? why_not_started(path, program_->start_error())
                       : program_->output_failure();
        group_on_signal_.emplace(program_->pid());
        return std::nullopt;
    }

    bool program_running() override { return program_->running(); }

    std::optional<ProgramEnding> program_ending(double seconds) override
    {
        const auto ending = program_->wait_for_end(seconds);
        if (!ending)
            return std::nullopt;
        return program_ending_of(*ending);
    }

    void end_program() override
    {
        if (program_)
            program_->kill_now();
    }

    std::string program_report(std::string &unavailable) override
    {
        return report_.contents(unavailable);
    }

    bool find_window(double seconds) override
    {
        const auto deadline = run_clock::deadline_after(seconds);
        const std::string title = x_harness::program_window_title;
        for (;;) {
            window_ = owners_unknown_
                          ? x_harness::find_window(display_.get(), title, 0.0, earlier_windows_)
                          : made_by_program(title);
            // A stop cuts the connection, on which every look fails at once.
            if (window_ || !program_->running() || run_clock::Clock::now() > deadline ||
                stop_requested() || x_harness::connection_lost(display_.get()))
                break;
            // Looked for again as soon as a window is made, mapped or titled.
            x_harness::wait_for_news(display_.get(), 20);
        }
        if (window_ && creations_)
            created_size_ = creations_->created(*window_);
        return window_.has_value();
    }

    Capture settled_frame(double seconds) override
    {
        x_harness::WindowWatch &watch =
            watch_.emplace(display_.get(), *window_, !window_manager_seen(), created_size_);
        // A connection cut by a stop or a deadline answers no question at all.
        if (!watch.sees_drawing() && !x_harness::connection_lost(display_.get()))
            note(RunStep::settled_frame, "The X server has no Damage extension: a frame counts "
                                         "as drawn once two reads 50 ms apart agree.");
        return capture_of(watch.wait_for_settled_frame(seconds, running()));
    }

    // A window manager that resizes the window meanwhile (a second window
    // tiled beside it) may again get a frame of the older size: the key is
    // pressed again.
    Capture redrawn_frame(const std::string &key, double typed_seconds, double seconds) override
    {
        x_harness::WindowWatch &watch = *watch_;
        x_harness::SettledFrame settled;
        std::vector<Capture> before_key;
        for (int presses = 0; presses < 3; ++presses) {
            if (std::optional<x_harness::PresentedFrame> presented = watch.expect_redraw())
                before_key.push_back(capture_of(std::move(*presented)));
            // Acted on once something is drawn; without Damage, typed is enough.
            std::function<bool()> redrawn;
            if (watch.sees_drawing())
                redrawn = [&] { return watch.drawn_since_redraw_expected(); };
            const x_harness::KeyDelivery delivery =
                x_harness::deliver_key(display_.get(), *window_, key, redrawn, typed_seconds,
                                       focus_contested());
            if (delivery.route == x_harness::KeyRoute::undelivered) {
                Capture failed;
                failed.failure = "the key " + key + " could not be delivered: " + delivery.account;
                return failed;
            }
            if (delivery.route == x_harness::KeyRoute::sent)
                note(RunStep::redrawn_frame, "The key " + key + " " + delivery.account + ".");
            settled = watch.wait_for_settled_frame(seconds, running());
            if (!settled.frame || !watch.resized_since_redraw_expected())
                break;
        }
        Capture redrawn = capture_of(std::move(settled));
        redrawn.presented_before_key = std::move(before_key);
        redrawn.drawn_over = watch.frames_drawn_over();
        return redrawn;
    }

    KeyDelivery deliver_escape(double seconds) override
    {
        const x_harness::KeyDelivery delivery = x_harness::deliver_key(
            display_.get(), *window_, "Escape",
            [&] { return !program_->running() || stop_requested(); }, seconds,
            focus_contested());
        return {delivery.route != x_harness::KeyRoute::undelivered, delivery.account};
    }

    bool connection_lost() override { return x_harness::connection_lost(display_.get()); }

    void begin_wait(const std::string &wait, double seconds) override
    {
        wait_ = wait;
        wait_seconds_ = seconds;
        deadline_ = std::make_unique<x_harness::RequestDeadline>(
            display_.get(), run_clock::deadline_after(seconds + x_answer_margin));
    }

    std::optional<std::string> end_wait() override
    {
        const bool expired = deadline_->expired();
        deadline_.reset();
        if (!x_harness::connection_lost(display_.get()))
            return std::nullopt;
        if (!expired)
            return "the connection to display " + display_name_ + " was lost while " + wait_;
        std::ostringstream text;
        text << "display " << display_name_ << " stopped answering while " << wait_
             << " (no answer within " << wait_seconds_ + x_answer_margin
             << " s): the server is stopped or hung, or a client (the program?) has grabbed it";
        return text.str();
    }

    // Everything of the run ends here, whatever the program started, in a
    // session of its own or not: as a subreaper the check has it among its
    // descendants.  What the program left running is named.
    std::optional<std::string> place_lost() override
    {
        note_server_lost();
        return server_lost_;
    }

    void release() override
    {
        note_server_lost();
        // What goes with the window asks the server once more (a stopped
        // one never answers): bounded as every wait is, by cutting it off.
        if (display_) {
            const x_harness::RequestDeadline deadline(
                display_.get(), run_clock::deadline_after(x_answer_margin));
            watch_.reset();
            creations_.reset();
        }
        display_.reset();
        probe_.reset();
        group_on_signal_.reset();
        end_program();
        std::vector<pid_t> server_helpers;
        if (private_display_) {
            server_helpers = private_display_->helper_processes();
            private_display_->ask_to_end();
            private_xvfb_ = nullptr;
        }
        std::vector<x_harness::EndedProcess> left = x_harness::end_all_descendants(2.0);
        // Its writers gone, what the program said last is passed on.
        program_stderr_.reset();
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [&](const x_harness::EndedProcess &process) {
                                      return std::find(server_helpers.begin(),
                                                       server_helpers.end(),
                                                       process.pid) != server_helpers.end();
                                  }),
                   left.end());
        if (left.empty())
            return;
        std::string ended = "Ended what the program left running:";
        for (std::size_t i = 0; i < left.size(); ++i)
            ended += (i == 0 ? " " : ", ") + left[i].name + " (pid " +
                     std::to_string(left[i].pid) + ")";
        note(RunStep::release, ended + ".");
    }

private:
    // Notes how the private Xvfb ended, should it have before it was asked to.
    void note_server_lost()
    {
        if (server_lost_ || private_xvfb_ == nullptr)
            return;
        // A connection lost at once may be a server just killed, whose end
        // shows a moment later.
        const double grace = display_ && x_harness::connection_lost(display_.get()) ? 0.5 : 0.0;
        if (const std::optional<x_harness::Ending> ending = private_xvfb_->ending(grace))
            server_lost_ = "the private Xvfb at " + display_name_ + " ended with " +
                           x_harness::describe_ending(*ending) + " under the run";
    }

    // The program's window, mapped or not yet: the first window made since
    // it started whose client is the program (or one it started) and which
    // has its title, so that it is followed from before its first frame; a
    // window of the program's made untitled is watched for its title.  Else
    // a window of that title and client found by looking through the tree.
    std::optional<Window> made_by_program(const std::string &title)
    {
        for (const auto &[window, size] : creations_->made()) {
            if (std::find(not_the_programs_.begin(), not_the_programs_.end(), window) !=
                not_the_programs_.end())
                continue;
            const std::optional<pid_t> owner = x_harness::window_client_pid(display_.get(), window);
            if (!owner || !x_harness::is_process_or_descendant(*owner, program_->pid())) {
                not_the_programs_.push_back(window);
                continue;
            }
            if (x_harness::window_title(display_.get(), window) == title)
                return window;
            x_harness::follow_property_changes(display_.get(), window);
        }
        return x_harness::find_window_of_process(display_.get(), title, program_->pid(), 0.0);
    }

    static std::string node_list(const std::vector<std::string> &nodes)
    {
        std::string list;
        for (const std::string &node : nodes)
            list += (list.empty() ? "" : ", ") + node;
        return list;
    }

    // A headless Weston with its GL renderer, and its XWayland as the place:
    // XWayland hands its GL clients the device Weston renders on.
    std::optional<std::string> start_xwayland(const std::vector<std::string> &nodes,
                                              const std::string &device_directory)
    {
        const auto missing = x_harness::missing_compositor_programs(x_harness::CompositorKind::weston);
        if (!missing.empty())
            return "--server xwayland needs " + missing.front() +
                   ", which is not installed (Debian packages weston and xwayland)";
        auto compositor = std::make_unique<x_harness::HeadlessCompositor>(x_harness::CompositorOptions{
            x_harness::CompositorKind::weston, true, [] { return stop_requested(); }});
        if (stop_requested())
            return std::nullopt;
        if (!compositor->started())
            return "no private headless Weston with XWayland could be started within 20 s" +
                   last_log_line(compositor->log());
        display_name_ = compositor->display_name();
        const std::string renderer = compositor->gl_renderer();
        note(RunStep::prepare,
             "--server xwayland: running on the XWayland of a private headless Weston at " +
                 display_name_ + "; Weston's GL renderer: " +
                 (renderer.empty() ? "not named in its log" : renderer) + ".");
        if (nodes.empty())
            note(RunStep::prepare, "No render node in " + device_directory +
                                       ": GL is Mesa's software rasteriser here, as on Xvfb.");
        private_display_ = std::move(compositor);
        return std::nullopt;
    }

    // "; its log ends: LINE", or nothing when the log is empty.
    static std::string last_log_line(const std::string &log)
    {
        const std::size_t end = log.find_last_not_of("\n");
        if (end == std::string::npos)
            return {};
        const std::size_t start = log.rfind('\n', end);
        return "; its log ends: " +
               terminal_text(log.substr(start == std::string::npos ? 0 : start + 1,
                                        end - (start == std::string::npos ? 0 : start + 1) + 1));
    }


    // On a private Xvfb of the check's own no other client can be.  Only a
    // window manager changes the window's size as it maps it, and only it
    // or a client that follows the focus takes the focus back.
    bool window_manager_seen() const
    {
        return !on_private_xvfb_ && !managers_.window_manager.empty();
    }
    bool focus_contested() const
    {
        return window_manager_seen() || (!on_private_xvfb_ && !managers_.focus_follower.empty());
    }

    // Who else is on the display, and what the check waits for because of
    // them, in a sentence.
    std::string managers_account() const
    {
        std::vector<std::string> found;
        if (!managers_.window_manager.empty())
            found.push_back("a window manager (" + managers_.window_manager + ")");
        if (!managers_.compositor.empty())
            found.push_back("a compositor (" + managers_.compositor + ")");
        if (!managers_.focus_follower.empty())
            found.push_back("a client that follows the focus (" + managers_.focus_follower + ")");
        std::string text = "On display " + display_name_ + ": ";
        if (found.empty())
            return text + "no window manager, compositor or client that follows the focus: "
                          "each frame is read once drawn, each key typed at once.";
        for (std::size_t i = 0; i < found.size(); ++i)
            text += (i == 0 ? "" : i + 1 == found.size() ? " and " : ", ") + terminal_text(found[i]);
        text += window_manager_seen()
                    ? ": a frame is read once the window has been unchanged for 300 ms"
                    : ": each frame is read once drawn";
        text += focus_contested() ? ", a key typed once the focus has stayed on the window for "
                                    "150 ms."
                                  : ", each key typed at once.";
        return text;
    }

    std::function<bool()> running()
    {
        return [this] { return program_->running() && !stop_requested(); };
    }

    static Capture capture_of(x_harness::SettledFrame settled)
    {
        Capture capture;
        capture.frame = std::move(settled.frame);
        capture.failure = settled.failure;
        capture.known_at_once = settled.known_at_once;
        capture.black_frame = std::move(settled.black_frame);
        capture.drawn_width = settled.drawn_width;
        capture.drawn_height = settled.drawn_height;
        capture.earlier_width = settled.earlier_width;
        capture.earlier_height = settled.earlier_height;
        capture.nothing_drawn = settled.nothing_drawn;
        return capture;
    }

    static Capture capture_of(x_harness::PresentedFrame presented)
    {
        Capture capture;
        capture.frame = std::move(presented.frame);
        capture.earlier_width = presented.earlier_width;
        capture.earlier_height = presented.earlier_height;
        return capture;
    }

    const ReportFile report_;
    std::unique_ptr<x_harness::PrivateServer> private_display_;  // outlives the program
    // The same while it is a private Xvfb not yet asked to end, whose end
    // can be asked after.
    x_harness::XvfbServer *private_xvfb_ = nullptr;
    // How that server ended before it was asked to, once seen.
    std::optional<std::string> server_lost_;
    bool on_private_xvfb_ = false;
    std::string display_name_;
    x_harness::DisplayHandle display_;
    std::optional<picture::DriverProbe> probe_;
    x_harness::DisplayManagers managers_;
    std::optional<std::string> owners_unknown_;
    std::vector<Window> earlier_windows_;
    std::optional<x_harness::ChildProcess> program_;
    std::optional<RelayedStream> program_stderr_;
    std::optional<GroupKilledOnSignal> group_on_signal_;
    std::optional<x_harness::WindowCreations> creations_;
    std::vector<Window> not_the_programs_;
    std::optional<Window> window_;
    std::optional<x_harness::WindowGeometry> created_size_;
    std::optional<x_harness::WindowWatch> watch_;
    std::string wait_;
    double wait_seconds_ = 0;
    std::unique_ptr<x_harness::RequestDeadline> deadline_;
};

}  // namespace

std::unique_ptr<Harness> make_harness() { return std::make_unique<XCheckHarness>(); }

// The X probe forks: it needs no helper process started anew.
std::optional<int> run_as_helper(int argc, char **argv)
{
    // The driver probe's child, started afresh from this program.
    picture::answer_if_probe_child(argc, argv);
    picture::start_probes_from("/proc/self/exe");
    return std::nullopt;
}

void prepare_process()
{
    // A reader gone from our output must not end the run: the exit status
    // still carries the verdict, and the clean-up still happens.
    std::signal(SIGPIPE, SIG_IGN);
    // A file over the limit on file sizes (ulimit -f) is a write that fails
    // (EFBIG), said as any other, not the end of the run; so it is for the
    // processes of the run, which inherit this (the program's report file
    // is ours, not the program's fault).
    std::signal(SIGXFSZ, SIG_IGN);
    // A signal that we were started with ignored (nohup, `&` in a script)
    // stays ignored.  No SA_RESTART: a write blocked on a stalled reader
    // gives up too.
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int number : stop_signals)
        sigaddset(&action.sa_mask, number);
    for (int number : stop_signals) {
        struct sigaction before = {};
        if (sigaction(number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(number, &action, nullptr);
    }
    // Whatever we were started with, our children's ends are ours to
    // collect, and whatever they start stays ours to end, even should we be
    // killed.
    x_harness::reset_inherited_signal_dispositions();
    x_harness::become_child_subreaper();
    x_harness::guard_descendants();
}

std::string program_beside_check()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "reverse-blend";
    const std::string self(path, static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + "reverse-blend";
}

std::string find_program(const std::string &name) { return x_harness::find_on_path(name); }

namespace {

class XCheckProcess final : public CheckProcess {
public:
    explicit XCheckProcess(const x_harness::LaunchOptions &options) : process_(options) {}
    bool started() const { return process_.started(); }
    int start_error() const { return process_.start_error(); }

    std::optional<int> exit_status(double seconds) override
    {
        const auto ending = process_.wait_for_end(seconds);
        if (!ending)
            return std::nullopt;
        return ending->exited ? ending->status : 128 + ending->status;
    }

    void ask_to_stop() override { process_.ask_to_end(); }

private:
    x_harness::ChildProcess process_;
};

}  // namespace

std::unique_ptr<CheckProcess> start_check_process(const std::vector<std::string> &arguments,
                                                  const std::string &output_path,
                                                  std::string &failure)
{
    x_harness::LaunchOptions launch;
    launch.path = "/proc/self/exe";
    launch.arguments = arguments;
    launch.stdout_path = output_path;
    // A run stops as the check asks, Ctrl+C at a terminal included: the
    // check then stops each, so that each ends what it started.
    launch.own_process_group = true;
    auto process = std::make_unique<XCheckProcess>(launch);
    if (!process->started()) {
        failure = std::strerror(process->start_error());
        return nullptr;
    }
    return process;
}

int parallel_check_runs(const Options &options)
{
    const char *environment_display = std::getenv("DISPLAY");
    const bool own_server =
        !options.server.empty() ||
        (options.display.empty() && !(environment_display && *environment_display));
    if (!own_server)
        return 1;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

namespace {

// The capabilities that lift the limit on processes (CAP_SYS_ADMIN,
// CAP_SYS_RESOURCE), from /proc/self/status.
bool exempt_from_process_limit()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0) {
            const unsigned long long effective = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (effective & ((1ull << 21) | (1ull << 24))) != 0;
        }
    return false;
}

// The tasks (processes and their threads) that the user `uid` runs, as the
// kernel counts them against its limit.
long tasks_of_user(uid_t uid)
{
    long tasks = 0;
    DIR *processes = opendir("/proc");
    if (processes == nullptr)
        return 0;
    for (dirent *entry; (entry = readdir(processes)) != nullptr;) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        long threads = 0;
        bool theirs = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) == 0)
                theirs = std::strtoul(line.c_str() + 4, nullptr, 10) == uid;
            else if (line.rfind("Threads:", 0) == 0)
                threads = std::strtol(line.c_str() + 8, nullptr, 10);
        }
        if (theirs)
            tasks += threads;
    }
    closedir(processes);
    return tasks;
}

}  // namespace

namespace {

// The limit on processes and threads, when it leaves a run too little room.
std::string process_limit_note()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || getuid() == 0 ||
        exempt_from_process_limit())
        return {};
    // What a run may take: the program and the driver's probe are each a GL
    // client, which on a software driver starts a thread per CPU (up to
    // 16); the check, its guard, the server and its helpers a few more.
    const long cpus = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const long needed = 2 * (std::min(cpus, 16L) + 4) + 8;
    const long running = tasks_of_user(getuid());
    if (running + needed <= static_cast<long>(limit.rlim_cur))
        return {};
    return "the limit on this user's processes and threads (ulimit -u) is " +
           std::to_string(limit.rlim_cur) + ", " + std::to_string(running) +
           " of them running as the run began, and a run may need " + std::to_string(needed) +
           " (a GL client on a software driver starts a thread per CPU)";
}

// The limit on virtual memory, when it is below what a GL driver may map:
// Mesa's software drivers map well over a gigabyte (LLVM's code among it),
// and a private server's GLX lives under the same limit.
std::string memory_limit_note()
{
    constexpr rlim_t room = 4ull << 30;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= room)
        return {};
    return "the limit on virtual memory (ulimit -v) is " + std::to_string(limit.rlim_cur >> 10) +
           " KiB, less than a GL driver may map (" + std::to_string(room >> 30) + " GiB)";
}

}  // namespace

std::string system_limit_reached()
{
    std::string notes = process_limit_note();
    if (const std::string memory = memory_limit_note(); !memory.empty())
        notes += (notes.empty() ? "" : "; ") + memory;
    return notes;
}

void end_as_stopped()
{
    // Everything of the run is gone by now; end as the signal asked.
    const int number = stop_reason();
    std::cerr << "reverse-blend-check: stopped by signal " << number << " (" << strsignal(number)
              << "); the program and any private Xvfb were ended\n";
    // The signal ends us without our exit's work: the guard goes first.
    x_harness::dismiss_guard();
    std::signal(number, SIG_DFL);
    raise(number);
    std::_Exit(128 + number);
}

void name_this_thread(const char *name) { pthread_setname_np(pthread_self(), name); }

struct HeldSignals {
    sigset_t before;
};

StopSignalsHeld::StopSignalsHeld() : held_(std::make_unique<HeldSignals>())
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int number : stop_signals)
        sigaddset(&blocked, number);
    pthread_sigmask(SIG_BLOCK, &blocked, &held_->before);
}

StopSignalsHeld::~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &held_->before, nullptr); }

}  // namespace check
