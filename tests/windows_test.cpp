// The Windows build (scripts/build-windows.sh) under Wine, on the same X
// server and Mesa driver as the Linux build: its first frame held pixel by
// pixel against the computed oracle, with and without GL_EXT_blend_subtract,
// its exit status on Escape, its console report, the DLLs it needs, and the
// verdicts of both checks on it: reverse-blend-check.exe, the Windows check,
// and the Linux check running it through Wine, case by case the same, with
// the driver broken by the opengl32.dll fixture (tests/windows_fixture).
//
// The .exe is named by REVERSE_BLEND_WINDOWS_EXE (the check and the fixture
// directory are beside it) and runs in the Wine prefix named by WINEPREFIX,
// which scripts/test.sh makes once per run; without them, or without Wine,
// these tests are skipped.  Under Wine the window's frame, not its client
// area, lands at (0, 0): where it is is not judged.
#include "picture/frame_image.h"
#include "support/desktop.h"
#include "support/frame_matching.h"
#include "support/junit_reading.h"
#include "support/program_fixture.h"
#include "x_harness/deadline.h"
#include "x_harness/xvfb_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using picture::BlendEquation;
using test_support::expected_report;
using test_support::frame_matches;

std::string environment_value(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

bool is_file(const std::string &path)
{
    struct stat file;
    return !path.empty() && stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
}

std::string directory_of(const std::string &path) { return path.substr(0, path.rfind('/') + 1); }

// A Linux path as a Windows program under Wine names it: on drive Z:.
std::string wine_path(const std::string &path)
{
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// The check's output with the Windows line ends of reverse-blend-check.exe
// made Linux ones, so that both checks' lines compare.
std::string without_carriage_returns(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The region table's rows ("  blended  1014  0"), in order.
std::vector<std::string> region_rows(const std::string &output)
{
    std::vector<std::string> rows;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        for (const char *region : {"  clear ", "  background ", "  blended ", "  reference ", "  all "})
            if (line.rfind(region, 0) == 0)
                rows.push_back(line);
    return rows;
}

// The processes running `program` (their first word ends with it) with
// `argument` among their arguments.
std::vector<pid_t> processes_running(const std::string &program, const std::string &argument)
{
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    while (proc) {
        const dirent *entry = readdir(proc);
        if (!entry)
            break;
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::istringstream words(
            x_harness::read_file("/proc/" + std::string(entry->d_name) + "/cmdline").value_or(""));
        std::vector<std::string> command;
        for (std::string word; std::getline(words, word, '\0');)
            command.push_back(word);
        if (!command.empty() && command[0].size() >= program.size() &&
            command[0].compare(command[0].size() - program.size(), program.size(), program) == 0 &&
            std::find(command.begin() + 1, command.end(), argument) != command.end())
            found.push_back(pid);
    }
    if (proc)
        closedir(proc);
    return found;
}

// Windows programs write text with CRLF line ends.
std::string with_crlf(const std::string &text)
{
    std::string converted;
    for (char c : text) {
        if (c == '\n')
            converted += '\r';
        converted += c;
    }
    return converted;
}

class WindowsTest : public ProgramTest {
protected:
    void SetUp() override
    {
        exe_ = environment_value("REVERSE_BLEND_WINDOWS_EXE");
        if (!is_file(exe_))
            GTEST_SKIP() << "no Windows build: REVERSE_BLEND_WINDOWS_EXE names no file ("
                         << exe_ << "); scripts/test.sh builds one";
        wine_ = x_harness::find_on_path("wine");
        if (!is_file(wine_))
            GTEST_SKIP() << "Wine is not installed";
        // A prefix made here would take the first test's time for its own.
        const std::string prefix = environment_value("WINEPREFIX");
        if (!is_file(prefix + "/system.reg"))
            GTEST_SKIP() << "no ready Wine prefix: WINEPREFIX (" << prefix
                         << ") holds no system.reg; scripts/test.sh makes one";
        ProgramTest::SetUp();
        command_ = {wine_, exe_};
    }

    static constexpr std::pair<const char *, const char *> quiet_wine{"WINEDEBUG", "-all"};
    // The prefix's server keeps its socket under the TMPDIR that
    // scripts/test.sh's wineboot started it with; a Wine process given
    // another would start a second server, and leave its socket there.
    static constexpr std::pair<const char *, const char *> wine_tmpdir{"TMPDIR", "/tmp"};
    std::string exe_, wine_;
};

struct WineCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> environment;
    BlendEquation equation;
    // Mesa writes a warning of its own to standard output before the report.
    bool mesa_warns_first;
};

void PrintTo(const WineCase &test, std::ostream *out) { *out << test.name; }

// Mesa's own override hides the extension from the Windows program: Wine
// looks the extension string up through its own GL calls.
const WineCase wine_cases[] = {
    {"extension_offered", {}, BlendEquation::reverse_subtract, false},
    {"extension_hidden", {{"MESA_EXTENSION_OVERRIDE", "-GL_EXT_blend_subtract"}},
     BlendEquation::add, true},
};

class WindowsPicture : public WindowsTest, public ::testing::WithParamInterface<WineCase> {};

TEST_P(WindowsPicture, FirstFrameThenEscapeWithStatusOneAndTheReport)
{
    const WineCase &test = GetParam();
    ASSERT_TRUE(driver()) << "no GLX on " << display_name_;
    if (test.equation == BlendEquation::reverse_subtract &&
        driver()->expected_equation() != test.equation)
        GTEST_SKIP() << "renderer " << driver()->renderer << " does not offer GL_EXT_blend_subtract";

    ProgramStart start;
    start.environment = test.environment;
    start.environment.emplace_back(quiet_wine);
    start.environment.emplace_back(wine_tmpdir);
    ASSERT_TRUE(start_program(start));
    const auto geometry = x_harness::window_geometry(display_.get(), window_);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 300);
    EXPECT_EQ(geometry->height, 300);
    picture::Frame frame;
    ASSERT_TRUE(stable_frame(&frame));
    EXPECT_TRUE(frame_matches(frame, test.equation));

    EXPECT_TRUE(test_support::exited_with(ending_on_escape(), 1)) << "(wine, after Escape)";
    const std::string report = with_crlf(expected_report(*driver()));
    const std::string output = stdout_text();
    if (test.mesa_warns_first) {
        EXPECT_TRUE(output.size() > report.size() &&
                    output.compare(output.size() - report.size(), report.size(), report) == 0)
            << "standard output does not end with the report:\n" << output;
    } else {
        EXPECT_EQ(output, report);
    }
}

INSTANTIATE_TEST_SUITE_P(Wine, WindowsPicture, ::testing::ValuesIn(wine_cases),
                         [](const ::testing::TestParamInfo<WineCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(WindowsTest, CheckPassesTheProgramUnderWine)
{
    x_harness::LaunchOptions options;
    options.path = REVERSE_BLEND_CHECK;
    options.arguments = {"--display", display_name_, "--program", "wine", "--", exe_};
    options.environment = {quiet_wine, wine_tmpdir};
    options.stdout_path = stdout_path_;
    x_harness::ChildProcess check(options);
    ASSERT_TRUE(check.started());
    const auto ending = check.wait_for_end(60.0);
    ASSERT_TRUE(ending) << "reverse-blend-check did not end within 60 s";
    const std::string output = stdout_text();
    EXPECT_TRUE(ending->exited_with(0))
        << "reverse-blend-check ended with " << x_harness::describe_ending(*ending) << ":\n"
        << output;
    EXPECT_NE(output.find("\nPASS: "), std::string::npos) << output;
    // The .exe's report comes in CRLF lines; the check shows it in its own.
    EXPECT_NE(output.find("\n  Renderer: "), std::string::npos)
        << "no console report shown:\n" << output;
    EXPECT_EQ(output.find('\r'), std::string::npos)
        << "a line of the report shown with its carriage return:\n" << output;
}

// reverse-blend-check.exe and the Linux check, each run through Wine on the
// display of the test, with the opengl32.dll fixture chosen for every
// Windows process it starts.
class WindowsCheckTest : public WindowsTest {
protected:
    void SetUp() override
    {
        WindowsTest::SetUp();
        if (IsSkipped())
            return;
        build_dir_ = directory_of(exe_);
        fixture_dir_ = build_dir_ + "fixture/";
        for (const std::string &file :
             {build_dir_ + "reverse-blend-check.exe", fixture_dir_ + "opengl32.dll",
              fixture_dir_ + "reverse-blend.exe", fixture_dir_ + "reverse-blend-check.exe",
              fixture_dir_ + "windows_standin.exe"})
            ASSERT_TRUE(is_file(file)) << file << " is missing: scripts/build-windows.sh makes it";
        output_path_ = stdout_path_ + ".check";
    }

    void TearDown() override
    {
        std::remove(output_path_.c_str());
        std::remove((stdout_path_ + ".fixture-log").c_str());
        WindowsTest::TearDown();
    }

    std::vector<std::pair<std::string, std::string>>
    wine_environment(std::vector<std::pair<std::string, std::string>> environment,
                     const std::string &display = {}) const
    {
        environment.emplace_back("DISPLAY", display.empty() ? display_name_ : display);
        environment.emplace_back(quiet_wine);
        environment.emplace_back(wine_tmpdir);
        environment.emplace_back("WINEDLLOVERRIDES", "opengl32=n,b");
        return environment;
    }

    // reverse-blend-check.exe of the fixture directory (or of `directory`)
    // with `arguments`, on the test's display (or `display`).
    test_support::CheckToolRun
    start_windows_check(const std::vector<std::string> &arguments,
                        const std::vector<std::pair<std::string, std::string>> &environment = {},
                        const std::string &display = {}, const std::string &directory = {})
    {
        std::vector<std::string> words = {(directory.empty() ? fixture_dir_ : directory) +
                                          "reverse-blend-check.exe"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return test_support::CheckToolRun(wine_, words, output_path_,
                                          wine_environment(environment, display));
    }

    test_support::CheckRun
    windows_check(const std::vector<std::string> &arguments,
                  const std::vector<std::pair<std::string, std::string>> &environment = {})
    {
        test_support::CheckRun run = start_windows_check(arguments, environment).finish(60.0);
        run.text = without_carriage_returns(run.text);
        return run;
    }

    // The Linux check on `program` (of the fixture directory, or a path)
    // under Wine, with `check_arguments` before the program's.
    test_support::CheckToolRun
    start_linux_check(const std::string &program,
                      const std::vector<std::string> &program_arguments,
                      const std::vector<std::pair<std::string, std::string>> &environment = {},
                      const std::string &display = {},
                      const std::vector<std::string> &check_arguments = {})
    {
        const std::string shown = display.empty() ? display_name_ : display;
        std::vector<std::string> words = {"--display", shown};
        words.insert(words.end(), check_arguments.begin(), check_arguments.end());
        for (const std::string &word :
             {std::string("--program"), std::string("wine"), std::string("--"),
              program.find('/') == std::string::npos ? fixture_dir_ + program : program})
            words.push_back(word);
        words.insert(words.end(), program_arguments.begin(), program_arguments.end());
        return test_support::CheckToolRun(REVERSE_BLEND_CHECK, words, output_path_,
                                          wine_environment(environment, shown));
    }

    test_support::CheckRun
    linux_check(const std::string &program, const std::vector<std::string> &program_arguments,
                const std::vector<std::pair<std::string, std::string>> &environment = {})
    {
        return start_linux_check(program, program_arguments, environment).finish(60.0);
    }

    std::string build_dir_, fixture_dir_, output_path_;
};

// A fault of the driver, as the fixture makes it, and what each check says
// of it: the same where both ask the same driver.
struct FaultCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> environment;
    const char *windows_verdict;  // the start of the Windows check's verdict line
    // The start of the Linux check's, or null where it is the same line
    // with the same region counts.
    const char *linux_verdict;
};

void PrintTo(const FaultCase &test, std::ostream *out) { *out << test.name; }

const FaultCase fault_cases[] = {
    {"extension_offered", {}, "PASS: ", nullptr},
    {"extension_hidden_by_mesa", {{"MESA_EXTENSION_OVERRIDE", "-GL_EXT_blend_subtract"}},
     "SKIP: ", nullptr},
    {"equation_ignored", {{"DRIVER_FIXTURE_EQUATION", "ignore"}},
     "FAIL: the driver applied GL_FUNC_ADD: source plus framebuffer: "
     "glBlendEquationEXT(GL_FUNC_REVERSE_SUBTRACT_EXT) had no effect",
     nullptr},
    {"equation_swapped", {{"DRIVER_FIXTURE_EQUATION", "subtract"}},
     "FAIL: the driver applied GL_FUNC_SUBTRACT: source minus framebuffer", nullptr},
    {"blending_never_switched_on", {{"DRIVER_FIXTURE_IGNORE_ENABLE", "blend"}},
     "FAIL: blending never switched on", nullptr},
    {"blending_left_on", {{"DRIVER_FIXTURE_IGNORE_DISABLE", "blend"}},
     "FAIL: blending stayed on after glDisable(GL_BLEND)", nullptr},
    {"no_swap", {{"DRIVER_FIXTURE_SWAP", "none"}}, "FAIL: the window stayed black", nullptr},
    // The Linux check asks the host's driver, which the DLL beside the .exe
    // does not reach: it expects reverse subtraction and sees the fallback.
    {"extension_hidden_by_the_fixture", {{"DRIVER_FIXTURE_EXTENSIONS", "GL_ARB_multitexture"}},
     "SKIP: ", "FAIL: the driver applied GL_FUNC_ADD"},
    // Only the Windows check's probe goes through the fixture before the
    // program does; the program, crashing in Wine, never draws.
    {"driver_crashes_in_the_probe", {{"DRIVER_FIXTURE_DIE", "get_string:segv"}},
     "ERROR: could not judge: the driver crashed (exception 0xC0000005 (access violation)) "
     "while being asked for its strings",
     "ERROR: "},
};

class WindowsFault : public WindowsCheckTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WindowsFault, BothChecksGiveTheVerdictOfTheFault)
{
    const FaultCase &test = GetParam();
    const std::string log = stdout_path_ + ".fixture-log";
    std::remove(log.c_str());
    std::vector<std::pair<std::string, std::string>> environment = test.environment;
    environment.emplace_back("DRIVER_FIXTURE_LOG", wine_path(log));

    const test_support::CheckRun windows = windows_check({}, environment);
    EXPECT_EQ(windows.verdict_line().rfind(test.windows_verdict, 0), 0u)
        << "the Windows check:\n" << windows.text;
    // The fault is the fixture's: it was loaded, and forwards to the real DLL.
    EXPECT_NE(x_harness::read_file(log).value_or("").find(
                  "opengl32 fixture loaded, forwarding to C:\\windows\\system32\\opengl32.dll"),
              std::string::npos)
        << "the opengl32.dll fixture was not loaded";

    const test_support::CheckRun linux_run = linux_check("reverse-blend.exe", {}, environment);
    if (test.linux_verdict) {
        EXPECT_EQ(linux_run.verdict_line().rfind(test.linux_verdict, 0), 0u)
            << "the Linux check:\n" << linux_run.text;
        return;
    }
    EXPECT_EQ(windows.verdict_line(), linux_run.verdict_line())
        << "the Windows check:\n" << windows.text << "\nthe Linux check:\n" << linux_run.text;
    EXPECT_EQ(region_rows(windows.text), region_rows(linux_run.text))
        << "the Windows check:\n" << windows.text << "\nthe Linux check:\n" << linux_run.text;
    EXPECT_EQ(windows.ending.exited, linux_run.ending.exited);
    EXPECT_EQ(windows.ending.status, linux_run.ending.status);
}

INSTANTIATE_TEST_SUITE_P(Fixture, WindowsFault, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                             return std::string(info.param.name);
                         });

// What the desktop holds, besides the program, in a case of the table below.
enum class Desktop {
    plain,
    // A window of another program under the program's, at the same place:
    // what a window never drawn into shows there.
    window_behind,
    // A private Xvfb of 16 bits a pixel, 5/6/5.
    screen_16_bit,
    // The check, the program and the PNG in a folder named outside any ANSI
    // code page.
    non_ansi_folder,
    // The check is killed (SIGKILL) while it waits for a window that never
    // comes.
    check_killed,
};

// The status and the words a check must give.
struct Expected {
    int status;
    // The start of its verdict line; "{png}" stands for the --png path as
    // that check was given it.
    std::string verdict;
    // A line that its output must hold as well; empty: none.
    std::string shown;
    // Words that its verdict line must hold past its start; empty: none.
    std::string verdict_holds = {};
};

// A case that Wine can show, and what each check must say of it.
struct DesktopCase {
    const char *name;
    Desktop desktop;
    const char *program;  // of the fixture directory
    std::vector<std::string> program_arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    // The --png name (in a scratch folder) both checks are given, or null.
    const char *png;
    Expected windows, linux_check;
    // Each check must give its verdict within this.
    double seconds = 60.0;
};

void PrintTo(const DesktopCase &test, std::ostream *out) { *out << test.name; }

const Expected passes = {0, "PASS: ", ""};
Expected refused_device(const char *device)
{
    return {2,
            "PASS, but the captured frame could not be written to {png} (it is the Windows device " +
                std::string(device) + ", not a file",
            ""};
}
const Expected written = {0, "PASS: ", "Captured frame written to {png}"};

const DesktopCase desktop_cases[] = {
    // The Windows check blanks the window first, as X shows a new one, and
    // so reads it black; the Linux check sees that nothing was drawn.
    {"window_behind_nothing_presented", Desktop::window_behind, "reverse-blend.exe", {},
     {{"DRIVER_FIXTURE_SWAP", "none"}}, nullptr,
     {1, "FAIL: the window stayed black: nothing was presented in 10 s", ""},
     {2, "ERROR: could not judge: no settled picture within 10 s: nothing was drawn into the "
         "window since it took its size",
      ""}},
    {"window_behind_sound_driver", Desktop::window_behind, "reverse-blend.exe", {}, {}, nullptr,
     passes, passes},
    {"screen_16_bit", Desktop::screen_16_bit, "reverse-blend.exe", {}, {}, nullptr,
     {0, "PASS: ", "Colour buffer: 5/6/5 bits (red/green/blue); each channel judged within one of "
                   "its codes."},
     {0, "PASS: ", "Colour buffer: 5/6/5 bits (red/green/blue); each channel judged within one of "
                   "its codes."}},
    // At once, not after the 10 s of a window that never settles.
    {"off_screen", Desktop::plain, "windows_standin.exe", {"off-screen"}, {}, nullptr,
     {2, "ERROR: could not judge: no settled picture: the window reaches beyond the screen, "
         "where it cannot be read back",
      ""},
     {2, "ERROR: could not judge: no settled picture: the window reaches beyond the screen, "
         "where it cannot be read back",
      ""},
     8.0},
    {"minimised", Desktop::plain, "reverse-blend.exe", {"-iconic"}, {}, nullptr,
     {2, "ERROR: could not judge: no settled picture within 10 s: the window is minimised", ""},
     {2, "ERROR: could not judge: no settled picture within 10 s: the window is minimised", ""}},
    // Wine's debugger holds a crashed program until its window is closed;
    // Wine then ends it with the exception code's low byte, or SIGKILL.
    {"crash_at_once", Desktop::plain, "windows_standin.exe", {"crash-at-once"}, {}, nullptr,
     {2, "ERROR: could not judge: the program ended with exception 0xC0000005 (access "
         "violation) before showing a window",
      ""},
     {2, "ERROR: could not judge: the program ended with ", "",
      " after a crash (Wine's debugger showed its \"Program Error\" window, which the check "
      "closed) before showing a window"},
     20.0},
    {"crash_on_the_key", Desktop::plain, "windows_standin.exe", {"crash-on-key"}, {}, nullptr,
     {2, "ERROR: could not judge: the program ended with exception 0xC0000005 (access "
         "violation) before drawing the redrawn picture",
      ""},
     {2, "ERROR: could not judge: the program ended with ", "",
      " after a crash (Wine's debugger showed its \"Program Error\" window, which the check "
      "closed) before showing a redrawn picture"},
     20.0},
    {"non_ansi_folder", Desktop::non_ansi_folder, "reverse-blend.exe", {}, {},
     "frame \xC3\xBC.png", written, written},
    // Windows takes these names for devices in any folder; Linux for files.
    {"device_com1", Desktop::plain, "reverse-blend.exe", {}, {}, "COM1", refused_device("COM1"),
     written},
    {"device_nul_with_an_extension", Desktop::plain, "reverse-blend.exe", {}, {}, "NUL.png",
     refused_device("NUL"), written},
    {"device_aux_lower_case", Desktop::plain, "reverse-blend.exe", {}, {}, "aux.txt",
     refused_device("AUX"), written},
    {"check_killed", Desktop::check_killed, "windows_standin.exe", {"no-window-parent"}, {},
     nullptr, {}, {}},
};

// Each user's Temp in the prefix, where the Windows check's report files go.
std::vector<std::string> files_in_temp(const std::string &prefix)
{
    std::vector<std::string> names;
    const std::string users = prefix + "/drive_c/users";
    DIR *each_user = opendir(users.c_str());
    while (const dirent *user = each_user ? readdir(each_user) : nullptr) {
        const std::string directory = users + "/" + user->d_name + "/Temp";
        if (DIR *files = opendir(directory.c_str())) {
            while (const dirent *entry = readdir(files))
                if (entry->d_name[0] != '.')
                    names.push_back(directory + "/" + entry->d_name);
            closedir(files);
        }
    }
    if (each_user)
        closedir(each_user);
    std::sort(names.begin(), names.end());
    return names;
}

class WindowsDesktop : public WindowsCheckTest,
                       public ::testing::WithParamInterface<DesktopCase> {
protected:
    // The check's verdict, status and lines against what it must give; the
    // PNG asked for is there when it says it was written.
    void expect(const char *which, const test_support::CheckRun &run, const Expected &expected,
                const std::string &png, const std::string &png_on_linux)
    {
        auto filled = [&](std::string text) {
            const std::size_t at = text.find("{png}");
            if (at != std::string::npos)
                text.replace(at, 5, png);
            return text;
        };
        EXPECT_TRUE(run.ending.exited_with(expected.status))
            << which << " ended with " << x_harness::describe_ending(run.ending) << ":\n"
            << run.text;
        EXPECT_EQ(run.verdict_line().rfind(filled(expected.verdict), 0), 0u)
            << which << ":\n" << run.text;
        if (!expected.verdict_holds.empty()) {
            EXPECT_NE(run.verdict_line().find(expected.verdict_holds), std::string::npos)
                << which << ":\n" << run.text;
        }
        if (!expected.shown.empty()) {
            EXPECT_NE(run.text.find("\n" + filled(expected.shown) + "\n"), std::string::npos)
                << which << ":\n" << run.text;
        }
        EXPECT_LT(run.seconds, GetParam().seconds) << which << ":\n" << run.text;
        if (png_on_linux.empty())
            return;
        const bool said_written = run.text.find("Captured frame written to ") != std::string::npos;
        EXPECT_EQ(is_file(png_on_linux), said_written) << which << ": " << png_on_linux;
        std::remove(png_on_linux.c_str());
    }

    // Starts the check, waits for the program and the one it starts, kills
    // the check: nothing of the run may be left, process or file.
    void expect_nothing_left(const char *which, test_support::CheckToolRun check,
                             const std::string &token)
    {
        const std::string prefix = environment_value("WINEPREFIX");
        const auto deadline = x_harness::deadline_after(15.0);
        while (processes_running("windows_standin.exe", token).size() < 2 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(processes_running("windows_standin.exe", token).size(), 2u)
            << which << ": the stand-in program and the one it starts never ran";
        kill(check.pid(), SIGKILL);
        check.finish(10.0);
        const auto gone = x_harness::deadline_after(10.0);
        while (!processes_running("windows_standin.exe", token).empty() &&
               std::chrono::steady_clock::now() < gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(processes_running("windows_standin.exe", token).empty())
            << which << ": the program, or the one it started, outlived the check";
        // Windows deletes a file on its last close as that process ends.
        const auto cleaned = x_harness::deadline_after(5.0);
        while (files_in_temp(prefix) != temp_before_ && std::chrono::steady_clock::now() < cleaned)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(files_in_temp(prefix), temp_before_)
            << which << ": a file of the run was left in the prefix's Temp";
    }

    std::vector<std::string> temp_before_;
};

TEST_P(WindowsDesktop, BothChecksGiveTheStatusAndWordsOfTheCase)
{
    const DesktopCase &test = GetParam();
    std::string display;
    std::unique_ptr<x_harness::XvfbServer> screen;
    if (test.desktop == Desktop::screen_16_bit) {
        x_harness::XvfbOptions options;
        options.depth = 16;
        screen = std::make_unique<x_harness::XvfbServer>(options);
        ASSERT_TRUE(screen->started()) << "no 16-bit Xvfb";
        display = screen->display_name();
    }
    std::unique_ptr<x_harness::ChildProcess> behind;
    if (test.desktop == Desktop::window_behind) {
        x_harness::LaunchOptions window;
        window.path = wine_;
        window.arguments = {fixture_dir_ + "windows_standin.exe", "behind"};
        window.environment = wine_environment({});
        behind = std::make_unique<x_harness::ChildProcess>(window);
        ASSERT_TRUE(behind->started());
        ASSERT_TRUE(x_harness::find_window(display_.get(), "Window behind", 20.0, {}))
            << "the window behind did not show";
    }
    // The programs in a folder of their own: the check finds the program
    // beside it.
    std::string folder = fixture_dir_;
    const std::string scratch = stdout_path_ + ".desktop/";
    mkdir(scratch.c_str(), 0755);
    if (test.desktop == Desktop::non_ansi_folder) {
        folder = scratch + "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82 \xE6\xB5\x8B\xE8\xAF\x95/";
        mkdir(folder.c_str(), 0755);
        for (const char *exe : {"reverse-blend.exe", "reverse-blend-check.exe"}) {
            std::ifstream from(fixture_dir_ + exe, std::ios::binary);
            std::ofstream(folder + exe, std::ios::binary) << from.rdbuf();
        }
    }
    // Beside the programs in their own folder, else in the scratch folder.
    const std::string png =
        test.png ? (test.desktop == Desktop::non_ansi_folder ? folder : scratch) + test.png : "";
    std::vector<std::string> windows_arguments;
    if (test.png)
        windows_arguments = {"--png", wine_path(png)};
    if (folder == fixture_dir_) {
        windows_arguments.insert(windows_arguments.end(),
                                 {"--program", fixture_dir_ + test.program});
        windows_arguments.push_back("--");
        windows_arguments.insert(windows_arguments.end(), test.program_arguments.begin(),
                                 test.program_arguments.end());
    }
    std::vector<std::string> linux_arguments;
    if (test.png)
        linux_arguments = {"--png", png};
    std::vector<std::string> program_arguments = test.program_arguments;

    if (test.desktop == Desktop::check_killed) {
        temp_before_ = files_in_temp(environment_value("WINEPREFIX"));
        const std::string token = "killed-run-" + std::to_string(getpid());
        windows_arguments.push_back(token);
        program_arguments.push_back(token);
        expect_nothing_left("the Windows check",
                            start_windows_check(windows_arguments, test.environment), token);
        expect_nothing_left("the Linux check",
                            start_linux_check(test.program, program_arguments, test.environment),
                            token);
        rmdir(scratch.c_str());
        return;
    }
    test_support::CheckRun windows =
        start_windows_check(windows_arguments, test.environment, display, folder).finish(60.0);
    windows.text = without_carriage_returns(windows.text);
    expect("the Windows check", windows, test.windows, test.png ? wine_path(png) : "", png);
    const test_support::CheckRun linux_run =
        start_linux_check(folder + test.program, program_arguments, test.environment, display,
                          linux_arguments)
            .finish(60.0);
    expect("the Linux check", linux_run, test.linux_check, png, png);
    if (test.desktop == Desktop::non_ansi_folder) {
        for (const char *exe : {"reverse-blend.exe", "reverse-blend-check.exe"})
            std::remove((folder + exe).c_str());
        rmdir(folder.c_str());
    }
    rmdir(scratch.c_str());
}

INSTANTIATE_TEST_SUITE_P(Wine, WindowsDesktop, ::testing::ValuesIn(desktop_cases),
                         [](const ::testing::TestParamInfo<DesktopCase> &info) {
                             return std::string(info.param.name);
                         });

// A program whose redraw on the key is slow to come, and different from its
// first frame, drawn 40 pixels off: the redrawn frame judged is the one drawn
// after the key (a check that read it too soon would judge the first one
// again), and the first frame is a fault of its own.
TEST_F(WindowsCheckTest, RedrawnFrameIsTheOneDrawnAfterTheKey)
{
    const test_support::CheckRun windows =
        windows_check({"--program", fixture_dir_ + "windows_standin.exe", "--", "late-redraw"});
    const std::string verdict = windows.verdict_line();
    EXPECT_EQ(verdict.rfind("FAIL: the first frame is wrong where the redrawn one is right", 0), 0u)
        << windows.text;
    // A verdict too long for its line is given in full above it.
    EXPECT_NE(windows.text.find("; the redrawn frame alone: PASS: "), std::string::npos)
        << windows.text;
    const std::vector<std::string> rows = region_rows(windows.text);
    ASSERT_FALSE(rows.empty()) << windows.text;
    const std::string &all = rows.back();  // "  all  89712  0"
    EXPECT_EQ(all.substr(all.size() - 2), " 0")
        << "pixels of the redrawn frame are wrong:\n" << windows.text;
    const test_support::CheckRun linux_run = linux_check("windows_standin.exe", {"late-redraw"});
    EXPECT_EQ(verdict, linux_run.verdict_line()) << linux_run.text;
    EXPECT_EQ(rows, region_rows(linux_run.text)) << linux_run.text;
}

TEST_F(WindowsCheckTest, ProgramThatShowsNoWindowIsAnError)
{
    const test_support::CheckRun run =
        windows_check({"--program", fixture_dir_ + "windows_standin.exe", "--", "no-window"});
    EXPECT_TRUE(run.ending.exited_with(2)) << run.text;
    EXPECT_EQ(run.verdict_line(),
              "ERROR: could not judge: the program showed no window within 10 s")
        << run.text;
}

TEST_F(WindowsCheckTest, CoveredWindowIsNotJudgedButNamed)
{
    x_harness::LaunchOptions cover;
    cover.path = wine_;
    cover.arguments = {fixture_dir_ + "windows_standin.exe", "cover"};
    cover.environment = wine_environment({});
    x_harness::ChildProcess covering(cover);
    ASSERT_TRUE(covering.started());
    ASSERT_TRUE(x_harness::find_window(display_.get(), "Covering window", 20.0, {}))
        << "the covering window did not show";

    const test_support::CheckRun run = windows_check({});
    EXPECT_TRUE(run.ending.exited_with(2)) << run.text;
    const std::string verdict = run.verdict_line();
    EXPECT_EQ(verdict.rfind("ERROR: could not judge: no settled picture within 10 s: the window "
                            "is covered by window 0x",
                            0),
              0u)
        << run.text;
    EXPECT_NE(verdict.find("\"Covering window\""), std::string::npos) << run.text;
}

// Ctrl+C (SIGINT, which Wine hands to the console's control handler) ends
// the program's job at once, with the process the program started, and
// removes the report file in the prefix's temporary directory.
TEST_F(WindowsCheckTest, CtrlCEndsTheProgramAndRemovesTheReportFile)
{
    // Each user's Temp in the prefix: the report files are named rbr*.tmp.
    const std::string temporary = environment_value("WINEPREFIX") + "/drive_c/users";
    const auto report_files = [&] {
        std::vector<std::string> names;
        DIR *users = opendir(temporary.c_str());
        while (const dirent *user = users ? readdir(users) : nullptr) {
            const std::string directory = temporary + "/" + user->d_name + "/Temp";
            if (DIR *files = opendir(directory.c_str())) {
                while (const dirent *entry = readdir(files))
                    if (std::string(entry->d_name).rfind("rbr", 0) == 0)
                        names.push_back(directory + "/" + entry->d_name);
                closedir(files);
            }
        }
        if (users)
            closedir(users);
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = report_files();
    const std::string token = "ctrl-c-run-" + std::to_string(getpid());
    test_support::CheckToolRun check = start_windows_check(
        {"--program", fixture_dir_ + "windows_standin.exe", "--", "no-window-parent", token});
    // Stopped while it waits for the window that never comes.
    const auto deadline = x_harness::deadline_after(8.0);
    while (processes_running("windows_standin.exe", token).size() < 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(processes_running("windows_standin.exe", token).size(), 2u)
        << "the stand-in program and the one it starts never ran";
    EXPECT_GT(report_files().size(), before.size()) << "no report file in " << temporary;
    kill(check.pid(), SIGINT);
    const test_support::CheckRun run = check.finish(10.0);
    EXPECT_LT(run.seconds, 25.0);
    // STATUS_CONTROL_C_EXIT, as Wine hands it on: its low byte.
    EXPECT_TRUE(run.ending.exited_with(0x3A)) << x_harness::describe_ending(run.ending);
    const auto gone = x_harness::deadline_after(5.0);
    while (!processes_running("windows_standin.exe", token).empty() && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(processes_running("windows_standin.exe", token).empty())
        << "the program, or the one it started, outlived the check";
    EXPECT_EQ(report_files(), before) << "the report file was left in " << temporary;
}

TEST_F(WindowsCheckTest, WritesThePngTheDiffAndTheJunitReport)
{
    const std::string png = stdout_path_ + ".png", diff = stdout_path_ + ".diff.png",
                      junit = stdout_path_ + ".xml";
    // One there already is replaced.
    std::ofstream(png) << "old";
    const test_support::CheckRun run =
        windows_check({"--png", wine_path(png), "--diff", wine_path(diff), "--junit",
                       wine_path(junit)},
                      {{"DRIVER_FIXTURE_EQUATION", "ignore"}});
    EXPECT_TRUE(run.ending.exited_with(1)) << run.text;
    const std::optional<picture::Frame> frame = picture::read_png(png);
    ASSERT_TRUE(frame) << run.text;
    EXPECT_TRUE(frame_matches(*frame, BlendEquation::add))
        << "the PNG is not the frame judged (the additive picture of the fault)";
    const std::optional<picture::Frame> shown = picture::read_png(diff);
    ASSERT_TRUE(shown) << run.text;
    EXPECT_EQ(std::count(shown->pixels.begin(), shown->pixels.end(), picture::mismatch_colour),
              1014);
    const auto report = test_support::read_junit(junit);
    ASSERT_TRUE(report) << run.text;
    for (const std::string &path : {png, diff, junit})
        std::remove(path.c_str());
}

// A file whose path is as long as Windows takes (MAX_PATH, 259 characters
// and the ending NUL) is written: the name written first beside it, to be
// renamed into place, keeps within that too.
TEST_F(WindowsCheckTest, WritesAPngOfTheLongestPath)
{
    const std::string directory = stdout_path_.substr(0, stdout_path_.rfind('/') + 1);
    const std::size_t windows_directory = wine_path(directory + "x").size() - 1;
    const std::string png = directory + std::string(259 - windows_directory - 4, 'n') + ".png";
    ASSERT_EQ(wine_path(png).size(), 259u);
    const test_support::CheckRun run = windows_check({"--png", wine_path(png)});
    EXPECT_TRUE(run.ending.exited_with(0)) << run.text;
    EXPECT_TRUE(picture::read_png(png)) << run.text;
    std::remove(png.c_str());
}

struct UnwritableCase {
    const char *name;
    std::string (*path)(const std::string &scratch);
    const char *reason;  // in the verdict line, as Windows (Wine) says it
};

void PrintTo(const UnwritableCase &test, std::ostream *out) { *out << test.name; }

const UnwritableCase unwritable_cases[] = {
    {"directory_missing", [](const std::string &scratch) { return scratch + "/none/frame.png"; },
     "Path not found"},
    {"a_directory", [](const std::string &scratch) { return scratch; }, "it is a directory"},
};

class WindowsUnwritable : public WindowsCheckTest,
                          public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(WindowsUnwritable, AFileThatCannotBeWrittenMakesTheRunAnError)
{
    const UnwritableCase &test = GetParam();
    const std::string scratch = stdout_path_ + ".scratch";
    mkdir(scratch.c_str(), 0755);
    const std::string path = wine_path(test.path(scratch));
    const test_support::CheckRun run = windows_check({"--png", path});
    EXPECT_TRUE(run.ending.exited_with(2)) << run.text;
    EXPECT_EQ(run.verdict_line().rfind("PASS, but the captured frame could not be written to " +
                                           path + " (" + test.reason + "): ",
                                       0),
              0u)
        << run.text;
    // Nothing of ours left beside it.
    DIR *directory = opendir(scratch.c_str());
    ASSERT_NE(directory, nullptr);
    while (const dirent *entry = readdir(directory))
        EXPECT_TRUE(std::string(entry->d_name) == "." || std::string(entry->d_name) == "..")
            << entry->d_name << " left in " << scratch;
    closedir(directory);
    rmdir(scratch.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, WindowsUnwritable, ::testing::ValuesIn(unwritable_cases),
                         [](const ::testing::TestParamInfo<UnwritableCase> &info) {
                             return std::string(info.param.name);
                         });

// The DLLs a program needs are named in its import table; only those that
// come with Windows may be there (no libstdc++, libgcc, winpthread or
// freeglut DLL), for the program and the check alike.
struct ImportCase {
    const char *exe;  // beside REVERSE_BLEND_WINDOWS_EXE
    std::vector<std::string> needed;
};

void PrintTo(const ImportCase &test, std::ostream *out) { *out << test.exe; }

const ImportCase import_cases[] = {
    {"reverse-blend.exe", {"opengl32.dll", "glu32.dll"}},
    // WIC is reached through COM (ole32), DWM's dwmapi.dll looked up when there;
    // shell32 splits the wide command line.
    {"reverse-blend-check.exe",
     {"opengl32.dll", "gdi32.dll", "user32.dll", "ole32.dll", "shell32.dll"}},
};

class WindowsBuild : public ::testing::TestWithParam<ImportCase> {};

TEST_P(WindowsBuild, ImportsOnlyWindowsOwnDlls)
{
    const std::string program = environment_value("REVERSE_BLEND_WINDOWS_EXE");
    if (!is_file(program))
        GTEST_SKIP() << "no Windows build: REVERSE_BLEND_WINDOWS_EXE names no file";
    const std::string objdump = x_harness::find_on_path("x86_64-w64-mingw32-objdump");
    if (!is_file(objdump))
        GTEST_SKIP() << "mingw-w64's objdump is not installed";
    const std::string exe = directory_of(program) + GetParam().exe;
    ASSERT_TRUE(is_file(exe)) << exe << " is missing: scripts/build-windows.sh makes it";

    const std::string command = "'" + objdump + "' -p '" + exe + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> imports;
    std::array<char, 512> line;
    const std::string label = "DLL Name: ";
    while (std::fgets(line.data(), line.size(), pipe)) {
        std::string text(line.data());
        const std::size_t at = text.find(label);
        if (at == std::string::npos)
            continue;
        std::string name = text.substr(at + label.size());
        name.erase(name.find_last_not_of(" \r\n") + 1);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        imports.push_back(name);
    }
    ASSERT_EQ(pclose(pipe), 0) << command << " failed";
    ASSERT_FALSE(imports.empty()) << command << " lists no imported DLL";

    const std::vector<std::string> windows_own = {
        "advapi32.dll", "gdi32.dll", "glu32.dll", "kernel32.dll", "msvcrt.dll",
        "ole32.dll",    "opengl32.dll", "shell32.dll", "user32.dll", "winmm.dll"};
    for (const std::string &name : imports)
        EXPECT_NE(std::find(windows_own.begin(), windows_own.end(), name), windows_own.end())
            << exe << " needs " << name << ", which Windows does not have";
    for (const std::string &needed : GetParam().needed)
        EXPECT_NE(std::find(imports.begin(), imports.end(), needed), imports.end())
            << exe << " does not import " << needed;
}

INSTANTIATE_TEST_SUITE_P(Exe, WindowsBuild, ::testing::ValuesIn(import_cases),
                         [](const ::testing::TestParamInfo<ImportCase> &info) {
                             std::string name = info.param.exe;
                             std::replace_if(name.begin(), name.end(),
                                             [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

}  // namespace
