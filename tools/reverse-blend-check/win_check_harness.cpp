// The check's Windows back end: the program in a Job object that ends all it
// started, its window the one of that title owned by a process in the job,
// read from the screen (what the desktop shows there) once two reads agree
// and no other window covers it, keys posted to it.  The driver is asked by
// this same .exe started again with a hidden option.  Ctrl+C, Ctrl+Break
// and closing the console stop the check as SIGINT and SIGHUP do on X.
#include "harness.h"
#include "options.h"

#include "win_harness/console_stop.h"
#include "win_harness/job_process.h"
#include "win_harness/program_window.h"
#include "win_harness/wgl_probe.h"

#include "picture/output_file.h"
#include "picture/wide_text.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

namespace check {

namespace {

const char *const program_window_title = "Reverse subtractive blending";

// The stop reasons of request_stop: the console events, counted from 1.
int stop_reason_of(unsigned long event) { return static_cast<int>(event) + 1; }

void on_console_stop(unsigned long event) { request_stop(stop_reason_of(event)); }

// Our own .exe's path; empty should Windows not say.
std::wstring own_path()
{
    // Long enough for any path Windows allows (32767 characters).
    std::wstring path(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length > 0 && length < path.size() ? length : 0);
    return path;
}

// The program's standard output goes to a file of its own in the user's
// temporary directory, shown after it ends.  The file is gone once the last
// handle to it closes (FILE_FLAG_DELETE_ON_CLOSE), ours and the program's:
// nothing of it is left, however the check ends, killed included.
struct ReportFile {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string error;  // why there is none
    ReportFile()
    {
        std::wstring directory(MAX_PATH + 1, L'\0');
        const DWORD length =
            GetTempPathW(static_cast<DWORD>(directory.size()), directory.data());
        directory.resize(length > 0 && length < directory.size() ? length : 0);
        // A name of our own, made new; tried again on the rare clash.
        for (unsigned attempt = 0; !directory.empty() && attempt < 100; ++attempt) {
            const std::wstring name = directory + L"rbr" +
                                      std::to_wstring(GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(GetTickCount() + attempt) + L".tmp";
            file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        if (file == INVALID_HANDLE_VALUE)
            error = "cannot make the program's report file in the temporary directory " +
                    (directory.empty() ? std::string("(none)") : picture::utf8_text(directory)) +
                    " (TEMP)" +
                    (directory.empty() ? "" : ": " + picture::windows_error_text(GetLastError()));
    }
    ~ReportFile()
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    ReportFile(const ReportFile &) = delete;
    ReportFile &operator=(const ReportFile &) = delete;

    // All that the program wrote, read from the start.
    std::string contents(std::string &unavailable) const
    {
        std::string text;
        for (LONGLONG at = 0;;) {
            char buffer[65536];
            OVERLAPPED from = {};
            from.Offset = static_cast<DWORD>(at);
            from.OffsetHigh = static_cast<DWORD>(at >> 32);
            DWORD got = 0;
            if (!ReadFile(file, buffer, sizeof buffer, &got, &from)) {
                if (GetLastError() != ERROR_HANDLE_EOF)
                    unavailable = "the report file could not be read: " +
                                  picture::windows_error_text(GetLastError());
                break;
            }
            if (got == 0)
                break;
            text.append(buffer, got);
            at += got;
        }
        return text;
    }
};

ProgramEnding program_ending_of(const win_harness::Ending &ending)
{
    ProgramEnding result;
    if (!ending.killed && !ending.by_exception())
        result.exit_status = static_cast<int>(ending.code);
    result.description = win_harness::describe_ending(ending);
    return result;
}

class WindowsCheckHarness final : public Harness {
public:
    ~WindowsCheckHarness() override
    {
        ended_on_stop_.reset();
        program_.reset();
    }

    std::optional<std::string> prepare(const Options &options) override
    {
        if (!options.display.empty() || !options.server.empty())
            return std::string(options.display.empty() ? "--server starts" : "--display names") +
                   " an X display; on Windows the check runs the program on the desktop it was "
                   "started on";
        return report_.error.empty() ? std::nullopt : std::optional<std::string>(report_.error);
    }

    std::string place() const override { return "the Windows desktop"; }
    std::string place_name() const override { return "Windows desktop"; }
    // Any program may open windows there.
    bool place_is_private() const override { return false; }

    std::optional<std::string> connect() override { return std::nullopt; }

    void start_driver_probe() override { probe_.emplace(); }

    picture::ProbeResult driver_answers(double seconds) override
    {
        return probe_->result(seconds, [] { return !stop_requested(); });
    }

    // The window judged is one that a process of the program's job made:
    // none made before it started can be taken for it.
    void note_windows_before_start() override {}

    std::optional<std::string> start_program(const std::string &path,
                                             const std::vector<std::string> &arguments) override
    {
        win_harness::LaunchOptions launch;
        launch.path = path;
        launch.arguments = arguments;
        launch.stdout_file = report_.file;
        program_.emplace(launch);
        if (!program_->started())
            return program_->start_error();
        ended_on_stop_.emplace(*program_);
        return std::nullopt;
    }

    bool program_running() override
    {
        let_crashed_program_end();
        return program_->running();
    }

    std::optional<ProgramEnding> program_ending(double seconds) override
    {
        let_crashed_program_end();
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
        window_ = win_harness::find_window_of_job(*program_, program_window_title, seconds,
                                                  keep_waiting());
        return window_.has_value();
    }

    Capture settled_frame(double seconds) override
    {
        if (const auto stretched = win_harness::why_stretched(*window_)) {
            Capture failed;
            failed.failure = *stretched;
            failed.known_at_once = true;
            return failed;
        }
        if (win_harness::reaches_beyond_screen(*window_)) {
            Capture beyond;
            beyond.failure = "the window reaches beyond the screen, where it cannot be read back";
            beyond.known_at_once = true;
            return beyond;
        }
        note(RunStep::settled_frame, "On Windows a frame counts as drawn once two reads of the "
                                     "screen 50 ms apart agree.");
        // What the window shows before the program presents is not the
        // program's: blanked, it reads black until a frame comes.
        win_harness::blank_client_area(*window_, blank_seconds);
        win_harness::wait_for_message_loop(*window_, blank_seconds);
        return capture_of(win_harness::wait_for_settled_frame(*window_, seconds, keep_waiting()));
    }

    // The key is posted; once the program's message loop has been round
    // twice more, the frame it drew on the key is on the screen.
    Capture redrawn_frame(const std::string &key, double typed_seconds, double seconds) override
    {
        Capture failed;
        const win_harness::KeyDelivery delivery = win_harness::post_key(*window_, key);
        if (!delivery.delivered) {
            failed.failure = "the key " + key + " could not be delivered: " + delivery.account;
            return failed;
        }
        if (!win_harness::wait_for_message_loop(*window_, typed_seconds)) {
            std::ostringstream text;
            text << "the program's window took no messages within " << typed_seconds
                 << " s of the key " << key << " (" << delivery.account << ")";
            failed.failure = text.str();
            return failed;
        }
        return capture_of(win_harness::wait_for_settled_frame(*window_, seconds, keep_waiting()));
    }

    KeyDelivery deliver_escape(double) override
    {
        const win_harness::KeyDelivery delivery = win_harness::post_key(*window_, "Escape");
        return {delivery.delivered, delivery.account};
    }

    // Nothing stands between the check and the desktop that can be lost.
    bool connection_lost() override { return false; }

    // Every wait here is bounded by itself: no request can hang.
    void begin_wait(const std::string &, double) override {}
    std::optional<std::string> end_wait() override { return std::nullopt; }

    void release() override {}

private:
    std::function<bool()> keep_waiting()
    {
        return [this] { return !stop_requested() && program_running(); };
    }

    // Under Wine a crash starts a debugger in the job, whose window waits for
    // someone to close it, with the program held until then: closed, the
    // debugger lets the program end with its exception's code.
    void let_crashed_program_end()
    {
        const unsigned long debugger = program_->crash_debugger();
        if (debugger != 0 && win_harness::close_windows_of_process(debugger))
            program_->wait_for_end(crash_ending_seconds);
    }
    // A close asked for before the debugger's window takes it is asked for
    // again at the next look.
    static constexpr double crash_ending_seconds = 5.0;
    static constexpr double blank_seconds = 1.0;
    // The probe says the bits as it starts; a driver that takes longer to
    // choose a pixel format leaves the screen's masks to say them.
    static constexpr double probe_bits_seconds = 2.0;

    // The frames' bits are the colour buffer's, the pixel format's that the
    // driver chose, where it said: the screen's masks may not be (Wine says
    // 5/5/5 of an X screen of 5/6/5).
    Capture capture_of(win_harness::SettledFrame settled)
    {
        Capture capture;
        capture.frame = std::move(settled.frame);
        capture.failure = settled.failure;
        capture.black_frame = std::move(settled.black_frame);
        const std::optional<picture::ChannelBits> bits = probe_->colour_bits(probe_bits_seconds);
        for (std::optional<picture::Frame> *frame : {&capture.frame, &capture.black_frame})
            if (*frame && bits)
                (*frame)->bits = *bits;
        return capture;
    }

    const ReportFile report_;
    std::optional<win_harness::WglDriverProbe> probe_;
    std::optional<win_harness::JobProcess> program_;
    std::optional<win_harness::JobEndedOnStop> ended_on_stop_;
    std::optional<HWND> window_;
};

}  // namespace

std::unique_ptr<Harness> make_harness() { return std::make_unique<WindowsCheckHarness>(); }

// A process that crashes ends with its exception code, which the check
// reports, rather than waiting on a crash dialog (Wine: a debugger) that no
// one may be there to close.  The program and the probe inherit it.
void end_crashed_processes_at_once()
{
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

std::optional<int> run_as_helper(int argc, char **argv)
{
    if (argc != 2 || std::string(argv[1]) != win_harness::ask_driver_option)
        return std::nullopt;
    end_crashed_processes_at_once();
    return win_harness::ask_driver_here();
}

// The check writes UTF-8: a console is asked to show it so, and set back to
// its own code page once the check ends.
UINT console_code_page_before = 0;

void restore_console_code_page()
{
    if (console_code_page_before != 0)
        SetConsoleOutputCP(console_code_page_before);
}

void prepare_process()
{
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR ||
        GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR) {
        const UINT before = GetConsoleOutputCP();
        if (before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            console_code_page_before = before;
            std::atexit(restore_console_code_page);
        }
    }
    end_crashed_processes_at_once();
    win_harness::catch_console_stops(on_console_stop);
    win_harness::read_screen_unscaled();
}

std::string program_beside_check()
{
    const std::wstring self = own_path();
    return picture::utf8_text(self.substr(0, self.find_last_of(L"\\/") + 1)) +
           "reverse-blend.exe";
}

namespace {

class WinCheckProcess final : public CheckProcess {
public:
    explicit WinCheckProcess(const win_harness::LaunchOptions &options) : process_(options) {}
    bool started() const { return process_.started(); }
    const std::string &start_error() const { return process_.start_error(); }

    std::optional<int> exit_status(double seconds) override
    {
        const auto ending = process_.wait_for_end(seconds);
        if (!ending)
            return std::nullopt;
        return static_cast<int>(ending->code);
    }

    // Windows has no signal to ask with: the run's job, the program's
    // included, ends at once.
    void ask_to_stop() override { process_.kill_now(); }

private:
    win_harness::JobProcess process_;
};

std::string path_of_check()
{
    const std::wstring self = own_path();
    return self.empty() ? "reverse-blend-check.exe" : picture::utf8_text(self);
}

}  // namespace

std::unique_ptr<CheckProcess> start_check_process(const std::vector<std::string> &arguments,
                                                  const std::string &output_path,
                                                  std::string &failure)
{
    const HANDLE output =
        CreateFileW(picture::wide_text(output_path).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        failure = "cannot open " + output_path + " for its standard output: " +
                  picture::windows_error_text(GetLastError());
        return nullptr;
    }
    win_harness::LaunchOptions launch;
    launch.path = path_of_check();
    launch.arguments = arguments;
    launch.stdout_file = output;
    auto process = std::make_unique<WinCheckProcess>(launch);
    // The run has a handle of its own to it now.
    CloseHandle(output);
    if (!process->started()) {
        failure = process->start_error();
        return nullptr;
    }
    return process;
}

// One desktop: its runs take turns.
int parallel_check_runs(const Options &) { return 1; }

// A name without a directory is looked for as Windows looks for a program:
// beside us, the current directory, the system's directories, PATH.
std::string find_program(const std::string &name)
{
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos)
        return name;
    std::wstring found(32768, L'\0');
    const DWORD length = SearchPathW(nullptr, picture::wide_text(name).c_str(), L".exe",
                                     static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0 || length >= found.size())
        return name;
    found.resize(length);
    return picture::utf8_text(found);
}

// Windows hands main its arguments in the ANSI code page, which cannot
// hold every name: they are taken again from the wide command line.
std::vector<std::string> command_line_arguments(int argc, char **argv)
{
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(picture::utf8_text(words[i]));
    LocalFree(words);
    return arguments;
}

// Windows sets no limit on a user's processes or memory that a run could reach.
std::string system_limit_reached() { return {}; }

void end_as_stopped()
{
    std::cerr << "reverse-blend-check: stopped by " << win_harness::stop_name()
              << "; the program was ended\n";
    std::cerr.flush();
    restore_console_code_page();
    // As a console program that Ctrl+C ended: STATUS_CONTROL_C_EXIT.
    ExitProcess(0xC000013A);
}

// Windows' thread descriptions need a newer kernel32 than the check asks for.
void name_this_thread(const char *) {}

// The console control handler runs on a thread of its own: no thread needs
// it held off.
struct HeldSignals {};

StopSignalsHeld::StopSignalsHeld() = default;
StopSignalsHeld::~StopSignalsHeld() = default;

}  // namespace check
