// Starting a process whose standard output or error file cannot be opened:
// the start must fail and say which file and why, and the process must not
// run with the descriptor it inherited, writing into the test's own output.
// Each case starts /bin/echo with a word; on failure the test names the case,
// the expected failure and what ChildProcess reported, and whether the word
// reached the test's standard output.
#include "x_harness/child_process.h"

#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

struct OutputCase {
    const char *name;
    const char *stdout_path;
    const char *stderr_path;
    int error;
    const char *said;  // the start of output_failure()
};

const OutputCase output_cases[] = {
    {"StdoutInAMissingDirectory", "/nonexistent/out.txt", "", ENOENT,
     "its standard output file /nonexistent/out.txt could not be opened (No such file"},
    {"StdoutOntoADirectory", "/", "", EISDIR,
     "its standard output file / could not be opened (Is a directory"},
    {"StderrInAMissingDirectory", "/dev/null", "/nonexistent/err.txt", ENOENT,
     "its standard error file /nonexistent/err.txt could not be opened (No such file"},
};

void PrintTo(const OutputCase &test, std::ostream *out) { *out << test.name; }

class OutputFiles : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFiles, UnopenedFileFailsTheStartAndNamesIt)
{
    const OutputCase &test = GetParam();
    // The test's own standard output goes to a file for the start, so that
    // anything the process wrote there is seen.
    char captured[] = "/tmp/child_process_test-XXXXXX";
    const int capture = mkstemp(captured);
    ASSERT_GE(capture, 0);
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    dup2(capture, STDOUT_FILENO);

    x_harness::LaunchOptions options;
    options.path = "/bin/echo";
    options.arguments = {"leaked-into-the-parent"};
    options.stdout_path = test.stdout_path;
    options.stderr_path = test.stderr_path;
    bool started, ended;
    {
        x_harness::ChildProcess child(options);
        started = child.started();
        ended = started && child.wait_for_end(5.0).has_value();
        EXPECT_EQ(child.start_error(), test.error) << test.name;
        EXPECT_EQ(child.output_failure().rfind(test.said, 0), 0u)
            << test.name << "\n  expected: " << test.said << "...\n  observed: "
            << child.output_failure();
    }
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    const std::string leaked = x_harness::read_file(captured).value_or("");
    close(capture);
    std::remove(captured);
    EXPECT_FALSE(started) << test.name << ": started (and ended: " << ended << ")";
    EXPECT_EQ(leaked, "") << test.name << ": the process wrote into the test's standard output";
}

INSTANTIATE_TEST_SUITE_P(ChildProcess, OutputFiles, ::testing::ValuesIn(output_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A program that is not there still fails at its exec, with no file named.
TEST(ChildProcessStart, MissingProgramFailsAtExec)
{
    x_harness::LaunchOptions options;
    options.path = "/nonexistent/program";
    x_harness::ChildProcess child(options);
    EXPECT_FALSE(child.started());
    EXPECT_EQ(child.start_error(), ENOENT);
    EXPECT_EQ(child.output_failure(), "");
}

}  // namespace
