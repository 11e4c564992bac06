#include "picture/driver_probe.h"

#include "picture/probe_records.h"

#include "platform/gl_proc_address.h"
#include "run_clock/run_clock.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace picture {

namespace {

// The first step of asking, named as it ends the sentence "the driver
// aborted (SIGABRT) while ..."; the others are probe_records.h's.  The child
// announces each before taking it, so that the last one announced is where
// it died.
const char *const step_glx = "starting GLX on the display";

// The child's answers, as probe_records.h has them.
void write_record(int fd, const std::string &tag, const std::string &value)
{
    const std::string record = probe_record(tag, value);
    const char *at = record.data();
    std::size_t left = record.size();
    while (left > 0) {
        const ssize_t written = write(fd, at, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            _exit(1);
        at += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string gl_string(GLenum name)
{
    const GLubyte *text = glGetString(name);
    return text ? reinterpret_cast<const char *>(text) : "(null)";
}

// The child's whole life.  It ends with _exit: nothing of the parent's
// (buffers, exit handlers, its X connection) is run or flushed twice.
[[noreturn]] void ask_driver(int fd, const std::string &display_name)
{
    auto give_up = [fd](const std::string &why) {
        write_record(fd, "failure", why);
        _exit(0);
    };
    write_record(fd, "step", step_glx);
    Display *display = XOpenDisplay(display_name.c_str());
    if (display == nullptr)
        give_up("cannot open display " + display_name);
    int error_base, event_base;
    // Xvfb offers no GLX on a screen of 8 bits, say: a shallow screen tells a
    // reader where to look; on any other the server left it out.
    const int depth = DefaultDepth(display, DefaultScreen(display));
    if (!glXQueryExtension(display, &error_base, &event_base))
        give_up("display " + display_name + " has no GLX extension " +
                (depth < 24 ? "(its screen is " + std::to_string(depth) + " bits deep)"
                            : std::string("(the server was started without it, or could not "
                                          "set it up)")));
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
    XVisualInfo *visual = glXChooseVisual(display, DefaultScreen(display), attributes);
    if (visual == nullptr)
        give_up("display " + display_name + " has GLX but no RGB double-buffered visual");

    write_record(fd, "step", probe_step_context);
    const Window root = RootWindow(display, visual->screen);
    XSetWindowAttributes window_attributes = {};
    window_attributes.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    // Never mapped: a context can be made current on it without showing it.
    const Window window = XCreateWindow(display, root, 0, 0, 16, 16, 0, visual->depth,
                                        InputOutput, visual->visual, CWColormap,
                                        &window_attributes);
    const GLXContext context = glXCreateContext(display, visual, nullptr, True);
    if (!context || !glXMakeCurrent(display, window, context))
        give_up("the driver made no GL context on display " + display_name);

    write_record(fd, "step", probe_step_strings);
    const std::string extensions = gl_string(GL_EXTENSIONS);
    write_record(fd, "vendor", gl_string(GL_VENDOR));
    write_record(fd, "version", gl_string(GL_VERSION));
    write_record(fd, "renderer", gl_string(GL_RENDERER));
    write_record(fd, "extensions", extensions);

    write_record(fd, "step", probe_step_entry_point);
    write_record(fd, "entry", gl_proc_address("glBlendEquationEXT") ? "1" : "0");
    write_record(fd, "done", "");
    _exit(0);
}

// The program each probe's child is started from; empty: the child is the
// fork itself.
std::string probe_program;

// The hidden option of a probe's child: OPTION FD DISPLAY.
const char *const probe_child_option = "--answer-as-driver-probe";

// "aborted (SIGABRT)", "crashed (SIGSEGV)", "was killed by SIGTERM".
std::string death_by(int signal_number)
{
    const char *abbreviation = sigabbrev_np(signal_number);
    const std::string name = abbreviation ? std::string("SIG") + abbreviation
                                          : "signal " + std::to_string(signal_number);
    switch (signal_number) {
    case SIGABRT: return "aborted (" + name + ")";
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE: return "crashed (" + name + ")";
    default: return "was killed by " + name;
    }
}

}  // namespace

DriverProbe::DriverProbe(const std::string &display_name) : display_name_(display_name)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // It goes with us, even should we be killed; dead already, before
        // that was set up, it has no one to answer.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(1);
        close(fds[0]);
        if (!probe_program.empty()) {
            const std::string fd = std::to_string(fds[1]);
            const char *const arguments[] = {probe_program.c_str(), probe_child_option,
                                             fd.c_str(), display_name_.c_str(), nullptr};
            execv(probe_program.c_str(), const_cast<char *const *>(arguments));
            write_record(fds[1], "failure",
                         "cannot start " + probe_program + " to ask the driver (" +
                             std::strerror(errno) + ")");
            _exit(0);
        }
        ask_driver(fds[1], display_name_);
    }
    close(fds[1]);
    if (pid_ < 0)
        close(fds[0]);
    else
        answers_fd_ = fds[0];
}

void start_probes_from(const std::string &program) { probe_program = program; }

void answer_if_probe_child(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], probe_child_option) == 0)
        ask_driver(std::atoi(argv[2]), argv[3]);
}

DriverProbe::~DriverProbe()
{
    if (answers_fd_ >= 0)
        close(answers_fd_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

ProbeResult DriverProbe::result(double seconds, const std::function<bool()> &keep_waiting)
{
    ProbeResult result;
    if (pid_ < 0) {
        result.failure = "cannot start a process to ask the driver";
        return result;
    }
    // Our own running time: a stop of ours is no slowness of the driver's.
    const auto deadline = run_clock::deadline_after(seconds);
    std::string text;
    bool answered = false;  // the child closed its end: it ended
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - run_clock::Clock::now());
        if (left.count() < 0 || !keep_waiting())
            break;
        // In slices, so that the deadline and the caller's stop are looked at
        // again.
        pollfd ready = {answers_fd_, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::min<long>(100, left.count() + 1)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0)
            continue;
        if (polled < 0)
            break;
        char buffer[4096];
        const ssize_t got = read(answers_fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            answered = true;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(answers_fd_);
    answers_fd_ = -1;

    if (!answered)
        kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;

    const ProbeAnswers answers = read_probe_answers(text, step_glx);
    result = answers.result;
    const std::string &step = answers.last_step;
    if (result.driver || !result.failure.empty())
        return result;
    std::ostringstream why;
    if (!answered)
        why << "the driver did not answer within " << seconds << " s";
    else if (WIFSIGNALED(status))
        why << "the driver " << death_by(WTERMSIG(status));
    else
        why << "the driver ended the process with exit status " << WEXITSTATUS(status);
    why << " while " << step;
    result.failure = why.str();
    return result;
}

ProbeResult probe_driver(const std::string &display_name, double seconds)
{
    DriverProbe probe(display_name);
    return probe.result(seconds);
}

}  // namespace picture
