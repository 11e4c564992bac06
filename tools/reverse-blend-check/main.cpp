// reverse-blend-check: the verdict on a driver's reverse subtractive blending.
//
// Runs the reverse-blend program on a desktop (an X display, or Windows'),
// reads back its window (the one that program made) once its size has
// settled, and again after a key makes the program redraw, and holds every pixel against the
// colours computed from the scene; a window that another covers is not read.
// Which picture is right depends on the driver, so it is asked, while the
// program starts, through a GL context of our own there and the way the
// program asks, whether it offers GL_EXT_blend_subtract and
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
#include "harness.h"
#include "options.h"
#include "run_sequence.h"
#include "verdict.h"

#include <fcntl.h>
#include <iostream>
#include <system_error>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#include <string>
#include <vector>

namespace {

// A standard descriptor that we were started without (`<&-`, `>&-`) gets
// the null device in its place, before anything of ours opens one: a pipe
// or connection of ours that took it would be read or written as standard
// input, output or error by whatever we start.
void open_closed_standard_descriptors()
{
#ifdef _WIN32
    const char *const null_device = "NUL";
#else
    const char *const null_device = "/dev/null";
#endif
    for (int fd = 0; fd <= 2; ++fd) {
        const int copy = dup(fd);
        if (copy >= 0) {
            close(copy);
            continue;
        }
        // The lowest free descriptor, which is this one.
        const int null_fd = open(null_device, fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd > fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

int check_and_report(int argc, char **argv)
{
    std::vector<std::string> arguments = check::command_line_arguments(argc, argv);
    std::vector<char *> words;
    for (std::string &argument : arguments)
        words.push_back(argument.data());
    const int count = static_cast<int>(words.size());
    words.push_back(nullptr);
    if (const std::optional<int> helper_status = check::run_as_helper(count, words.data()))
        return *helper_status;
    check::prepare_process();
    const std::optional<check::Options> options =
        check::parse_options(count, words.data(), check::program_beside_check());
    if (!options) {
        std::cerr << check::usage;
        return exit_status(Outcome::error);
    }
    if (options->help) {
        std::cout << check::usage;
        return 0;
    }
    if (options->version) {
        std::cout << "reverse-blend-check " REVERSE_BLEND_VERSION "\n";
        return 0;
    }
    if (options->repeat > 0) {
        const int status = check::run_repeated(*options);
        if (check::stop_requested())
            check::end_as_stopped();
        return status;
    }
    std::unique_ptr<check::Harness> harness = check::make_harness();
    const int status = check::run_and_report(*options, *harness);
    // The program and any place of the check's own are gone with it.
    harness.reset();
    // The last line and the exit status agree, whenever a stop comes.
    if (check::close_stops())
        check::end_as_stopped();
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    open_closed_standard_descriptors();
    // A thread of the check's own that could not be made (at the limit on a
    // user's processes and threads) ends the run as an ERROR like any other,
    // whatever it was doing: what it started is ended as the stack unwinds.
    try {
        return check_and_report(argc, argv);
    } catch (const std::system_error &error) {
        const std::string limit = check::system_limit_reached();
        std::cout << "ERROR: could not judge: the check could not start a thread of its own ("
                  << error.what() << ")" << (limit.empty() ? "" : ": " + limit) << std::endl;
        return exit_status(Outcome::error);
    }
}
