/*
 * Starts a program suspended, puts it in a Job object and only then lets it run, so that ending
 * the job ends the program and what it started. The constructor does all of the starting; a step
 * that fails leaves its reason in start_error_ and process_ null. The first ending learnt, by
 * waiting or by killing, is kept in ending_ and given again from then on. The helpers at the top
 * build what CreateProcessW takes: a quoted command line, a merged environment and an output
 * handle that the child can inherit.
 */
#include "win_harness/job_process.h"

#include "picture/output_file.h"
#include "picture/wide_text.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <cstdio>
#include <cwchar>
#include <map>

namespace win_harness {

namespace {

// Reads the thread's last error when called, so it has to come straight after the call that
// failed, before another API call can change it.
std::string last_error_text() { return picture::windows_error_text(GetLastError()); }

// The exception codes a crashing driver or program ends with most often.
const char *exception_name(unsigned long code)
{
    // These are NTSTATUS values as they show up in an exit code; for one not listed the null makes
    // describe_ending give the number alone.
    switch (code) {
    case 0xC0000005: return "access violation";
    case 0xC000001D: return "illegal instruction";
    case 0xC0000094: return "integer division by zero";
    case 0xC00000FD: return "stack overflow";
    case 0xC0000409: return "fast fail: the program ended itself on a fatal error";
    case 0xC000013A: return "ended by Ctrl+C";
    case 0xC0000135: return "a DLL it needs was not found";
    case 0xC0000139: return "an entry point it needs was not found in a DLL";
    case 0xC0000142: return "a DLL failed to initialise";
    default: return nullptr;
    }
}

// One argument quoted for CommandLineToArgvW and the C runtime: backslashes
// are literal except before a quote, where they are doubled.
std::string quoted(const std::string &argument)
{
    // An empty argument has to be quoted, or it would vanish from the command line. Without blanks
    // or quotes the text can stay as it is, since backslashes on their own mean nothing special.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A run of n backslashes is written only once the character after it is known: 2n + 1
        // before a quote (each doubled, and one more to escape the quote), else n. So a\"b, with
        // one backslash, gets three before its quote.
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, '\\');
    return text + "\"";
}

// Our environment with `overrides` set on top, as CreateProcessW wants it
// (CREATE_UNICODE_ENVIRONMENT): NAME=VALUE strings, each ending in a NUL,
// and a NUL after the last.  Names are matched without regard to case, as
// Windows does.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>> &overrides)
{
    auto upper = [](std::wstring name) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
        return name;
    };
    // One entry for each name, so an override replaces the inherited value even when the case
    // differs (Path and PATH share a key). The map also puts the block in order of the upper-case
    // names.
    std::map<std::wstring, std::wstring> variables;  // by upper-case name: NAME=VALUE
    wchar_t *inherited = GetEnvironmentStringsW();
    for (const wchar_t *entry = inherited; entry && *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring text = entry;
        // Entries such as "=C:=C:\dir" keep their leading '='.
        const std::size_t equals = text.find(L'=', 1);
        // When there is no '=' after the first character, equals is npos and the whole entry
        // serves as its key.
        variables[upper(text.substr(0, equals))] = text;
    }
    if (inherited)
        FreeEnvironmentStringsW(inherited);
    for (const auto &[name, value] : overrides)
        variables[upper(picture::wide_text(name))] = picture::wide_text(name + "=" + value);
    std::wstring block;
    for (const auto &[name, entry] : variables)
        block += entry + L'\0';
    return block + L'\0';
}

// Why CreateProcess could not start the program at `path`, from its error.
std::string why_not_started(const std::string &path, DWORD error)
{
    const DWORD attributes = GetFileAttributesW(picture::wide_text(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "it is a directory";
    if (error == ERROR_BAD_EXE_FORMAT || error == ERROR_EXE_MACHINE_TYPE_MISMATCH)
        return "it is not a program that this Windows can run";
    // The attribute query above may have changed the thread's last error, so the one
    // CreateProcessW left is put back before it is put into words.
    SetLastError(error);
    return last_error_text();
}

// An inheritable handle to `file` for the child's standard output, or to
// NUL when there is none.
HANDLE inheritable_output(void *file, std::string &error)
{
    // What is returned is a new handle in both cases: the caller of this function closes it, and
    // `file` itself stays open.
    HANDLE output = INVALID_HANDLE_VALUE;
    if (file) {
        if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &output, 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            error = "cannot hand on the file for its standard output: " + last_error_text();
        return output;
    }
    // The TRUE makes the handle inheritable; the child could not use it as its standard output
    // otherwise.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    output = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        error = "cannot open NUL for its standard output: " + last_error_text();
    return output;
}

}  // namespace

std::string describe_ending(const Ending &ending)
{
    // Tested before the code, which is then the 1 given by kill_now and says nothing of the
    // program.
    if (ending.killed)
        return "the end of its Job object";
    if (!ending.by_exception())
        return "exit status " + std::to_string(ending.code);
    // "0x", eight hex digits and the NUL take 11 of these 16 characters.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", ending.code);
    const char *name = exception_name(ending.code);
    return std::string("exception ") + code + (name ? std::string(" (") + name + ")" : "");
}

std::string command_line(const std::string &path, const std::vector<std::string> &arguments)
{
    // The path goes first because the C runtime takes the first word of the line as argv[0].
    std::string line = quoted(path);
    for (const std::string &argument : arguments)
        line += " " + quoted(argument);
    return line;
}

JobProcess::JobProcess(const LaunchOptions &options)
{
    job_ = CreateJobObjectW(nullptr, nullptr);
    if (!job_) {
        start_error_ = "cannot make a Job object: " + last_error_text();
        return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // With this limit the processes end when the last handle to the job closes. Windows closes our
    // handles when we end, so the child does not outlive us even if the destructor never runs.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        start_error_ = "cannot make the Job object end its processes: " + last_error_text();
        return;
    }

    HANDLE output = INVALID_HANDLE_VALUE;
    if (options.stdout_to_pipe) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE read_end = nullptr;
        if (!CreatePipe(&read_end, &output, &inherit, 0)) {
            start_error_ = "cannot make a pipe for its standard output: " + last_error_text();
            return;
        }
        // Both ends were made inheritable, but only the write end is for the child. If it held the
        // read end too, the pipe would still have a reader after ours is closed.
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        output_pipe_ = read_end;
    } else {
        output = inheritable_output(options.stdout_file, start_error_);
        if (output == INVALID_HANDLE_VALUE)
            return;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // With this flag all three standard handles are taken from this structure, so input and error
    // are filled in with our own. It needs the TRUE for inheriting handles in the CreateProcessW
    // call.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring path = picture::wide_text(options.path);
    // Not const, since CreateProcessW may write into the command line it is given.
    std::wstring line = picture::wide_text(command_line(options.path, options.arguments));
    std::wstring environment = environment_block(options.environment);
    PROCESS_INFORMATION process = {};
    // Suspended until it is in the job, so that nothing it starts escapes it.
    // Wine's CreateProcess now and then fails with ERROR_INTERNAL_ERROR while
    // its server is busy (1 run in 4 of the windows suite); that alone is
    // tried again, a few times.
    BOOL created = FALSE;
    DWORD create_error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        created = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                                 CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                                 environment.data(), nullptr, &startup, &process);
        // Read at once, before Sleep or CloseHandle can change it. Success counts as 0, which
        // leaves the loop just as an error other than ERROR_INTERNAL_ERROR does.
        create_error = created ? 0 : GetLastError();
        if (create_error != ERROR_INTERNAL_ERROR)
            break;
        Sleep(100);
    }
    // Closed whether or not the child started, as the child has its own copy. For a pipe this
    // leaves no write end here, so the pipe closes once the processes that write to it are gone.
    CloseHandle(output);
    if (!created) {
        start_error_ = why_not_started(options.path, create_error);
        return;
    }
    // On failure the child is still suspended and outside job_, so closing the job would not end
    // it: it has to be terminated by its own handle.
    if (!AssignProcessToJobObject(job_, process.hProcess)) {
        start_error_ = "cannot put it in a Job object: " + last_error_text();
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    process_id_ = process.dwProcessId;
}

JobProcess::~JobProcess()
{
    // First, because it needs the job and process handles that are closed below.
    kill_now();
    if (process_)
        CloseHandle(process_);
    if (output_pipe_)
        CloseHandle(output_pipe_);
    if (job_)
        CloseHandle(job_);
}

std::vector<unsigned long> JobProcess::process_ids() const
{
    // The program's id is put in here and skipped in the loop below, so it comes first and just
    // once, also after the program has ended and left the job, or when the query fails.
    std::vector<unsigned long> ids = {process_id_};
    if (!job_)
        return ids;
    // Room for the program and what it starts (Wine adds conhost.exe).
    struct {
        // This structure has room for a single id; the 63 in `more` lie right behind it and bring
        // the room to 64.
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[63];
    } listed = {};
    listed.list.NumberOfAssignedProcesses = 64;
    if (!QueryInformationJobObject(job_, JobObjectBasicProcessIdList, &listed, sizeof listed,
                                   nullptr))
        return ids;
    for (DWORD i = 0; i < listed.list.NumberOfProcessIdsInList; ++i) {
        const auto id = static_cast<unsigned long>(listed.list.ProcessIdList[i]);
        if (id != process_id_)
            ids.push_back(id);
    }
    return ids;
}

unsigned long JobProcess::crash_debugger() const
{
    // With no debugger attached to the program the answer is 0, and no snapshot of the system's
    // processes is taken.
    BOOL debugged = FALSE;
    if (!process_ || !CheckRemoteDebuggerPresent(process_, &debugged) || !debugged)
        return 0;
    // The debugger is started by the crashing process, outside the job.
    const std::vector<unsigned long> in_job = process_ids();
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    unsigned long debugger = 0;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless dwSize is set.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && debugger == 0;
         more = Process32NextW(snapshot, &entry)) {
        // Looked for is a process whose parent is in the job and which is not in it itself. With
        // 100 and 104 in the job, 200 started by 104 is taken, while 104 started by 100 is passed
        // over.
        const auto started_by = [&](unsigned long id) { return id == entry.th32ParentProcessID; };
        if (std::any_of(in_job.begin(), in_job.end(), started_by) &&
            std::find(in_job.begin(), in_job.end(), entry.th32ProcessID) == in_job.end())
            debugger = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    return debugger;
}

std::optional<Ending> JobProcess::wait_for_end(double seconds)
{
    // An ending already known is returned without waiting. A process that was never started gives
    // an empty result too, so running() means something only when started() is true.
    if (ending_ || !process_)
        return ending_;
    // Negative seconds count as 0, which makes this a mere look at the state, as running() uses
    // it; 0.25 becomes 250.
    const DWORD milliseconds = static_cast<DWORD>(std::max(0.0, seconds) * 1000.0);
    if (WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    // Asked only once the process has ended; before that Windows would give STILL_ACTIVE (259) for
    // a code.
    GetExitCodeProcess(process_, &code);
    ending_ = Ending{code};
    return ending_;
}

void JobProcess::kill_now()
{
    if (!job_)
        return;
    // Everything in the job, the program's own children too, even after the
    // program itself has ended.
    const bool was_running = process_ && !ending_ && running();
    // The running() above also records an ending that came by itself, so a program that ended
    // before this keeps its own code and is not marked as killed. The 1 becomes the exit code of
    // the processes ended here.
    TerminateJobObject(job_, 1);
    // TerminateJobObject does not wait until the processes are gone. The program is given 5
    // seconds; if it takes longer, ending_ stays empty.
    if (was_running && WaitForSingleObject(process_, 5000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        ending_ = Ending{code, true};
    }
}

std::string JobProcess::read_output()
{
    std::string text;
    if (!output_pipe_)
        return text;
    // PeekNamedPipe tells how much has arrived, and ReadFile then asks for no more than that, so
    // it does not block. An empty pipe, or one whose writers are gone, ends the loop with what was
    // gathered.
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(output_pipe_, nullptr, 0, nullptr, &available, nullptr) ||
            available == 0)
            return text;
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(output_pipe_, buffer, std::min<DWORD>(available, sizeof buffer), &got,
                      nullptr) ||
            got == 0)
            return text;
        text.append(buffer, got);
    }
}

}  // namespace win_harness
