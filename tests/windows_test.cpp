// The Windows build (scripts/build-windows.sh) under Wine, on the same X
// server and Mesa driver as the Linux build: its first frame held pixel by
// pixel against the computed oracle, with and without GL_EXT_blend_subtract,
// its exit status on Escape, its console report, the verdict of
// reverse-blend-check on it, and the DLLs it needs.
//
// The .exe is named by REVERSE_BLEND_WINDOWS_EXE and runs in the Wine prefix
// named by WINEPREFIX, which scripts/test.sh makes once per run; without
// them, or without Wine, these tests are skipped.  Under Wine the window's
// frame, not its client area, lands at (0, 0): where it is is not judged.
#include "support/frame_matching.h"
#include "support/program_fixture.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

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
    options.environment = {quiet_wine};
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

// The DLLs a program needs are named in its import table; only those that
// come with Windows may be there (no libstdc++, libgcc, winpthread or
// freeglut DLL).
TEST(WindowsBuild, ImportsOnlyWindowsOwnDlls)
{
    const std::string exe = environment_value("REVERSE_BLEND_WINDOWS_EXE");
    if (!is_file(exe))
        GTEST_SKIP() << "no Windows build: REVERSE_BLEND_WINDOWS_EXE names no file";
    const std::string objdump = x_harness::find_on_path("x86_64-w64-mingw32-objdump");
    if (!is_file(objdump))
        GTEST_SKIP() << "mingw-w64's objdump is not installed";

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
        "opengl32.dll", "user32.dll", "winmm.dll"};
    for (const std::string &name : imports)
        EXPECT_NE(std::find(windows_own.begin(), windows_own.end(), name), windows_own.end())
            << exe << " needs " << name << ", which Windows does not have";
    for (const char *needed : {"opengl32.dll", "glu32.dll"})
        EXPECT_NE(std::find(imports.begin(), imports.end(), needed), imports.end())
            << exe << " does not import " << needed;
}

}  // namespace
