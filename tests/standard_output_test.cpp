// Where standard output may lead: nowhere (closed), into a pipe whose reader
// has gone, into a full device, or to a terminal.
//
// Write errors are ignored and the program goes on, so in none of these may
// it end early or be killed by a signal; Escape still ends it with status 1.
// On a terminal the report is there while the window is up.
#include "support/program_fixture.h"

#include "support/pseudo_terminal.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

enum class Output { closed, pipe_without_reader, full_device };

struct OutputCase {
    const char *what;
    Output output;
};

const OutputCase output_cases[] = {
    {"closed (>&-)", Output::closed},
    {"a pipe whose reader has gone", Output::pipe_without_reader},
    {"a full device (/dev/full)", Output::full_device},
};

// Our end of what the program's standard output leads to; closed once the
// program has its own copy.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Close-on-exec throughout: the program must hold no reader of the pipe.
void open_output(Output output, ProgramStart &start, Descriptor &ours)
{
    switch (output) {
    case Output::closed:
        start.stdout_closed = true;
        break;
    case Output::pipe_without_reader: {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);
        ours.fd = ends[1];
        break;
    }
    case Output::full_device:
        ours.fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(ours.fd, 0);
        break;
    }
    start.stdout_fd = ours.fd;
}

std::string descriptor_target(pid_t pid, int fd)
{
    std::error_code error;
    return std::filesystem::read_symlink(
               "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error)
        .string();
}

}  // namespace

TEST_F(ProgramTest, UnwritableStandardOutputNeitherEndsNorKillsIt)
{
    for (const OutputCase &test : output_cases) {
        SCOPED_TRACE(test.what);
        ProgramStart start;
        {
            Descriptor ours;
            ASSERT_NO_FATAL_FAILURE(open_output(test.output, start, ours));
            ASSERT_TRUE(start_program(start));
        }
        ASSERT_TRUE(stable_frame());
        ASSERT_TRUE(x_harness::send_key(display_.get(), window_, "a"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(still_running());
        // A closed standard output must not be taken over by a descriptor the
        // program opens later (its X connection), or the report goes there.
        const std::string target = descriptor_target(program_->pid(), STDOUT_FILENO);
        EXPECT_FALSE(target.rfind("socket:", 0) == 0)
            << "standard output leads to " << target << ", a connection the program opened";

        EXPECT_TRUE(test_support::exited_with(ending_on_escape(), 1));
    }
}

TEST_F(ProgramTest, OnATerminalTheReportShowsWhileTheWindowIsUp)
{
    ASSERT_TRUE(driver());
    test_support::PseudoTerminal terminal;
    ASSERT_TRUE(terminal.opened());
    ProgramStart start;
    start.stdout_fd = terminal.terminal_fd();
    ASSERT_TRUE(start_program(start));

    const std::string expected = test_support::expected_report(*driver());
    const std::string shown = terminal.read(expected.size(), 5.0);
    EXPECT_TRUE(still_running()) << "before its report was read";
    EXPECT_EQ(shown, expected);

    EXPECT_TRUE(test_support::exited_with(ending_on_escape(), 1));
}
