/*
 * Starts Weston or mutter in a fresh runtime folder and learns the X display by searching the
 * compositor's log until a line names it. The constructor does the whole start-up and leaves its
 * findings in the members, which the other methods only read. What is signalled is
 * compositor_pid_, while process_ is what is waited for; under mutter these are two processes. The
 * destructor stops the compositor before it removes the folder.
 */
#include "x_harness/headless_compositor.h"

#include "run_clock/run_clock.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace x_harness {

namespace {

std::string file_text(const std::string &path)
{
    // A file that cannot be opened gives an empty string, which callers take as "nothing found
    // yet" or skip.
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The first file in `directory` whose name starts with `prefix`.
std::string file_starting_with(const std::string &directory, const std::string &prefix)
{
    DIR *entries = opendir(directory.c_str());
    if (!entries)
        return {};
    std::string found;
    while (const dirent *entry = readdir(entries)) {
        if (std::string(entry->d_name).rfind(prefix, 0) == 0) {
            found = directory + "/" + entry->d_name;
            break;
        }
    }
    closedir(entries);
    return found;
}

// The processes whose parent is `parent`, with their command names.
std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent)
{
    std::vector<std::pair<pid_t, std::string>> children;
    DIR *entries = opendir("/proc");
    if (!entries)
        return children;
    while (const dirent *entry = readdir(entries)) {
        // Entries of /proc that are no process, and processes that have ended since readdir, give
        // text without parentheses and are passed over below.
        const std::string stat = file_text(std::string("/proc/") + entry->d_name + "/stat");
        // "PID (COMM) STATE PPID ...", where COMM may hold spaces.
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // The last ')' ends the name, since a name may hold one itself: "812 (a) b) S 7 ..." gives
        // the name "a) b", and the rest read from two characters on is "S 7 ...", so the parent is
        // 7.
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent_pid = -1;
        rest >> state >> parent_pid;
        if (parent_pid == parent)
            children.emplace_back(static_cast<pid_t>(std::atol(entry->d_name)),
                                  stat.substr(open + 1, close - open - 1));
    }
    closedir(entries);
    return children;
}

// The process named `name` whose parent is `parent`; -1 when there is none.
pid_t child_named(pid_t parent, const std::string &name)
{
    for (const auto &[pid, command] : children_of(parent))
        if (command == name)
            return pid;
    return -1;
}

// Both kinds end up with their log here: Weston is told so by --log, mutter has its standard error
// sent here.
std::string log_path(const std::string &runtime_directory)
{
    return runtime_directory + "/compositor.log";
}

}  // namespace

const char *compositor_name(CompositorKind kind)
{
    return kind == CompositorKind::weston ? "weston" : "mutter";
}

std::vector<std::string> missing_compositor_programs(CompositorKind kind)
{
    const std::vector<std::string> needed =
        kind == CompositorKind::weston
            ? std::vector<std::string>{"/usr/bin/weston", "/usr/bin/Xwayland"}
            : std::vector<std::string>{"/usr/bin/mutter", "/usr/bin/Xwayland",
                                       "/usr/bin/dbus-run-session"};
    std::vector<std::string> missing;
    for (const std::string &program : needed)
        if (access(program.c_str(), X_OK) != 0)
            missing.push_back(program);
    return missing;
}

// Each early return leaves display_name_ empty, which is how started() tells that the start
// failed. A process that did start is then left to the destructor.
HeadlessCompositor::HeadlessCompositor(const CompositorOptions &options)
    : kind_(options.kind), gl_renderer_(options.gl_renderer && options.kind == CompositorKind::weston)
{
    const CompositorKind kind = kind_;
    // mkdtemp writes the chosen name over the X's in place, so the string must be modifiable.
    std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                          "/reverse-blend-" + compositor_name(kind) + "-XXXXXX";
    if (!mkdtemp(pattern.data()))  // mode 700, as a runtime folder must be
        return;
    runtime_directory_ = pattern;

    LaunchOptions launch;
    // Nothing of a desktop we may run in reaches the compositor.
    launch.environment = {{"XDG_RUNTIME_DIR", runtime_directory_}, {"WAYLAND_DISPLAY", ""},
                          {"DISPLAY", ""}, {"LD_PRELOAD", ""}};
    launch.stdout_path = runtime_directory_ + "/compositor.out";
    launch.stderr_path = log_path(runtime_directory_);
    std::regex display_line;
    if (kind == CompositorKind::weston) {
        launch.path = "/usr/bin/weston";
        launch.arguments = {"--backend=headless-backend.so", "--xwayland",
                            "--log=" + log_path(runtime_directory_)};
        if (gl_renderer_)
            launch.arguments.push_back("--use-gl");
        // Weston opens the log itself, so its standard error needs a file of its own.
        launch.stderr_path = runtime_directory_ + "/compositor.err";
        display_line = std::regex("xserver listening on display :([0-9]+)");
    } else {
        // The process started here is the D-Bus session; mutter runs as its child and has to be
        // looked up later.
        launch.path = "/usr/bin/dbus-run-session";
        launch.arguments = {"--", "mutter", "--wayland", "--headless", "--virtual-monitor",
                            "1280x1024"};
        // "Using public X11 display :N, (using :M for managed services)"
        display_line = std::regex("Using public X11 display :([0-9]+)(, \\(using :([0-9]+))?");
    }
    // Should we be killed, the compositor is asked to end, and removes its
    // sockets.
    launch.death_signal = SIGTERM;
    process_ = std::make_unique<ChildProcess>(launch);
    if (!process_->started())
        return;

    const auto deadline = run_clock::deadline_after(20.0);
    // The match holds iterators into the searched text, so both live outside the loop, and the
    // text must stay unchanged while the match is read.
    std::smatch match;
    std::string text;
    while (process_->running() && run_clock::Clock::now() < deadline &&
           !(options.stop_requested && options.stop_requested())) {
        text = file_text(log_path(runtime_directory_));
        if (std::regex_search(text, match, display_line))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Empty when the process ended, time ran out or a stop was requested before the line was seen.
    if (match.empty())
        return;
    compositor_pid_ = kind == CompositorKind::weston ? process_->pid()
                                                     : child_named(process_->pid(), "mutter");
    held_displays_ = {":" + match[1].str()};
    // Weston's pattern has one group, so size() is 2 and this is skipped. For mutter, "display :2,
    // (using :3" gives ":2" and ":3"; without the second part, group 3 exists but is unmatched.
    if (match.size() > 3 && match[3].matched)
        held_displays_.push_back(":" + match[3].str());
    if (kind == CompositorKind::mutter) {
        xauthority_ = file_starting_with(runtime_directory_, ".mutter-Xwaylandauth.");
        if (xauthority_.empty() || compositor_pid_ < 0)
            return;
    }
    // Set last, so that started() holds only once mutter's authority file and pid are known too;
    // held_displays_ may be filled without it.
    display_name_ = held_displays_.front();
}

HeadlessCompositor::~HeadlessCompositor()
{
    stop();
    std::error_code ignored;
    if (!runtime_directory_.empty())
        std::filesystem::remove_all(runtime_directory_, ignored);
}

std::string HeadlessCompositor::log() const { return file_text(log_path(runtime_directory_)); }

std::string HeadlessCompositor::gl_renderer() const
{
    if (!gl_renderer_)
        return {};
    static const std::regex renderer_line("GL renderer: ([^\n]*)");
    const std::string text = log();
    std::smatch match;
    return std::regex_search(text, match, renderer_line) ? match[1].str() : std::string();
}

// Goes down from the compositor level by level, nearest first, for at most four levels. The
// compositor itself and its D-Bus session are not in the result.
std::vector<pid_t> HeadlessCompositor::helper_processes() const
{
    std::vector<pid_t> found;
    if (compositor_pid_ <= 0)
        return found;
    // XWayland and what it starts (xkbcomp) lie a level or two down.
    std::vector<pid_t> parents = {compositor_pid_};
    for (int depth = 0; depth < 4 && !parents.empty(); ++depth) {
        std::vector<pid_t> next;
        for (const pid_t parent : parents)
            for (const auto &child : children_of(parent))
                next.push_back(child.first);
        found.insert(found.end(), next.begin(), next.end());
        parents = std::move(next);
    }
    return found;
}

void HeadlessCompositor::ask_to_end()
{
    if (process_ && process_->running() && compositor_pid_ > 0)
        kill(compositor_pid_, SIGTERM);
}

bool HeadlessCompositor::stop()
{
    if (!process_ || !process_->running())
        return true;
    // The check matters: kill() with a pid of -1 would signal every process we are permitted to
    // signal.
    if (compositor_pid_ > 0)
        kill(compositor_pid_, SIGTERM);
    // For mutter this waits for the D-Bus session, which ends after the command it runs.
    if (process_->wait_for_end(10.0))
        return true;
    // Killing process_ would end only the D-Bus session, so mutter is killed by its own pid first.
    // For Weston the two pids are equal and kill_now() is enough.
    if (compositor_pid_ > 0 && compositor_pid_ != process_->pid())
        kill(compositor_pid_, SIGKILL);
    process_->kill_now();
    return false;
}

}  // namespace x_harness
