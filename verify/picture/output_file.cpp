#include "picture/output_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include "picture/wide_text.h"

#include <windows.h>

#include <cctype>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace picture {

#ifdef _WIN32

namespace {

WriteResult failure(DWORD error) { return {windows_error_text(error)}; }

// Writes all of `contents` to `file`; 0, or the error of the failed write.
DWORD write_all(HANDLE file, const std::string &contents)
{
    std::size_t done = 0;
    while (done < contents.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size() - done,
                                                                     1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(file, contents.data() + done, chunk, &wrote, nullptr))
            return GetLastError();
        if (wrote == 0)
            return ERROR_DISK_FULL;
        done += wrote;
    }
    return 0;
}

std::string upper_case(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The device that Windows takes a path's last name for, in any folder and
// with any extension ("COM1", "nul.png", "Aux .txt"), upper-cased; empty
// when it names none.  A path with the \\?\ prefix is taken literally.
std::string device_name(const std::string &path)
{
    if (path.rfind("\\\\?\\", 0) == 0)
        return {};
    const std::size_t separator = path.find_last_of("/\\:");
    std::string stem = path.substr(separator == std::string::npos ? 0 : separator + 1);
    stem = stem.substr(0, stem.find('.'));
    stem.erase(stem.find_last_not_of(' ') + 1);
    stem = upper_case(stem);
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : devices)
        if (stem == device)
            return stem;
    // COM1 to COM9 and LPT1 to LPT9, and with a superscript 1, 2 or 3.
    if (stem.size() >= 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0)) {
        const std::string number = stem.substr(3);
        if ((number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
            number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3")
            return stem;
    }
    return {};
}

// The path as the wide API takes it beyond MAX_PATH: absolute, with the
// \\?\ prefix (\\?\UNC\ for a share).  A device or pipe path (\\.\) and
// one with the prefix already are left as they are.
std::wstring long_path(const std::string &path)
{
    const std::wstring given = wide_text(path);
    if (given.rfind(L"\\\\?\\", 0) == 0 || given.rfind(L"\\\\.\\", 0) == 0)
        return given;
    const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return given;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return given;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Writes `contents` to an open device or pipe, in place, and closes it.
WriteResult write_to_device(HANDLE device, const std::string &contents)
{
    const DWORD error = write_all(device, contents);
    CloseHandle(device);
    return error ? failure(error) : WriteResult{};
}

WriteResult replace_atomically(const std::wstring &target, const std::string &contents)
{
    const std::size_t separator = target.find_last_of(L"\\");
    const std::wstring directory = target.substr(0, separator + 1);
    const std::wstring name = target.substr(separator + 1);
    // A name of our own beside the target, made new: never someone else's file.
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring temporary;
    for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        // Within the 255 characters a name may have (NTFS, FAT).
        const std::wstring suffix = L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(GetTickCount() + attempt) + L".tmp";
        constexpr std::size_t name_max = 255;
        const std::size_t added = 1 + suffix.size();
        const std::size_t kept = std::min(name.size(), name_max - added);
        temporary = directory + L"." + name.substr(0, kept) + suffix;
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return failure(GetLastError());
    }
    if (file == INVALID_HANDLE_VALUE)
        return failure(ERROR_FILE_EXISTS);
    // Flushed to the disk before it takes the old file's place: a full disk
    // may only show when the data is written out.
    DWORD error = write_all(file, contents);
    if (error == 0 && !FlushFileBuffers(file))
        error = GetLastError();
    if (!CloseHandle(file) && error == 0)
        error = GetLastError();
    if (error == 0 && !MoveFileExW(temporary.c_str(), target.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != 0) {
        DeleteFileW(temporary.c_str());
        return failure(error);
    }
    return {};
}

}  // namespace

std::string windows_error_text(unsigned long error)
{
    wchar_t *message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&message), 0, nullptr);
    std::string text = length > 0 ? utf8_text(std::wstring(message, length))
                                  : "error " + std::to_string(error);
    if (message)
        LocalFree(message);
    while (!text.empty() &&
           (text.back() == '.' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    return text;
}

WriteResult write_file(const std::string &path, const std::string &contents)
{
    if (path.empty())
        return failure(ERROR_PATH_NOT_FOUND);
    // A device is written to only when it was asked for by its own name:
    // NUL to discard, CON for the console.  COM1 would send the file down a
    // serial line, and NUL.png lose it where a file was meant.
    if (const std::string device = device_name(path); !device.empty()) {
        const std::string asked = upper_case(path);
        if ((asked != "NUL" && asked != "CON") || device != asked)
            return {"it is the Windows device " + device +
                    ", not a file: only NUL and CON, named alone, are written to as devices"};
        const std::wstring name = wide_text(path);
        const HANDLE opened = CreateFileW(name.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (opened == INVALID_HANDLE_VALUE)
            return failure(GetLastError());
        return write_to_device(opened, contents);
    }
    const std::wstring target = long_path(path);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {"it is a directory"};
    // A pipe (\\.\pipe\...) is written in place, never replaced.
    const HANDLE existing = CreateFileW(target.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(existing) != FILE_TYPE_DISK)
            return write_to_device(existing, contents);
        CloseHandle(existing);
    } else if (GetLastError() == ERROR_PATH_NOT_FOUND) {
        return failure(ERROR_PATH_NOT_FOUND);
    }
    return replace_atomically(target, contents);
}

#else

namespace {

WriteResult failure(int error) { return {std::strerror(error)}; }

// Seconds a reader (a FIFO's, a terminal's) may take no bytes at all before
// the write is given up: an output never holds the run up for ever.
constexpr int stalled_reader_ms = 10000;

// Writes all of `contents` to `fd`, waiting at most stalled_reader_ms at a
// time for room; 0, or the errno of the failed write (ETIMEDOUT when the
// reader stopped taking bytes).
int write_all(int fd, const std::string &contents)
{
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t wrote = write(fd, contents.data() + done, contents.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0 && errno == EAGAIN) {
            pollfd room = {fd, POLLOUT, 0};
            const int ready = poll(&room, 1, stalled_reader_ms);
            if (ready == 0)
                return ETIMEDOUT;
            if (ready < 0 && errno != EINTR)
                return errno;
            continue;
        }
        if (wrote <= 0)
            return wrote < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Our standard output or error when `target` is what it goes to, as
// /dev/stdout is; else -1.  Written through that descriptor, the file goes on
// where our own output stands, neither replaced nor overwritten.
int our_standard_stream(const struct stat &target)
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream;
        if (fstat(fd, &stream) == 0 && same_file(stream, target))
            return fd;
    }
    return -1;
}

// A FIFO or a device, opened without waiting: a FIFO that no process reads
// is a failed write at once (ENXIO), and a slow reader is waited for only
// as long as write_all allows.
WriteResult write_in_place(const std::string &path, bool fifo, const std::string &contents)
{
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fifo && errno == ENXIO ? WriteResult{"no process reads the FIFO"}
                                      : failure(errno);
    int error = write_all(fd, contents);
    if (close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == ETIMEDOUT)
        return {"its reader took nothing for " + std::to_string(stalled_reader_ms / 1000) +
                " s"};
    return error ? failure(error) : WriteResult{};
}

mode_t default_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

WriteResult replace_atomically(const std::string &target, const struct stat *existing,
                               const std::string &contents)
{
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // ".NAME.XXXXXX", with NAME cut so that it is a name the file system
    // takes wherever NAME is.
    const long longest = pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
    const std::size_t name_max = longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
    const std::size_t kept = name_max > 9 ? std::min(name.size(), name_max - 8) : 1;
    std::string temporary = directory + "." + name.substr(0, kept) + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    // Flushed to the disk before it takes the old file's place: a full disk
    // may only show when the data is written out.
    int error = write_all(fd, contents);
    if (error == 0 && fchmod(fd, existing ? existing->st_mode & 07777 : default_file_mode()) != 0)
        error = errno;
    // The file stays its owner's where we may give it back (as root); else
    // it is ours, as any file we write.
    if (error == 0 && existing)
        (void)!fchown(fd, existing->st_uid, existing->st_gid);
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return failure(error);
    }
    WriteResult written;
    if (existing && existing->st_nlink > 1)
        written.note = "a file of its own now: its " + std::to_string(existing->st_nlink - 1) +
                       " other hard link" + (existing->st_nlink > 2 ? "s keep" : " keeps") +
                       " the old contents";
    return written;
}

// Where `path`, which is not there, leads through symbolic links: the last
// link's target (a dangling link is written through, as editors and
// compilers do).  Empty, with errno, on a loop.
std::string through_links(std::string path)
{
    // As many links as the kernel follows in one path.
    for (int links = 0; links < 40; ++links) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX),
                           '\0');
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return path;
        target.resize(static_cast<std::size_t>(length));
        // A relative target is relative to the link's directory.
        const std::size_t slash = path.rfind('/');
        path = target[0] == '/' || slash == std::string::npos
                   ? target
                   : path.substr(0, slash + 1) + target;
    }
    errno = ELOOP;
    return {};
}

}  // namespace

WriteResult write_file(const std::string &path, const std::string &contents)
{
    if (path.empty())
        return failure(ENOENT);
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        if (errno != ENOENT)
            return failure(errno);
        // Nothing there yet, or a link that leads where nothing is yet.
        const std::string target = through_links(path);
        if (target.empty())
            return failure(errno);
        return replace_atomically(target, nullptr, contents);
    }
    if (const int stream = our_standard_stream(status); stream >= 0) {
        const int error = write_all(stream, contents);
        return error ? failure(error) : WriteResult{};
    }
    if (!S_ISREG(status.st_mode))
        return write_in_place(path, S_ISFIFO(status.st_mode), contents);
    // Through symbolic links, the file they lead to is replaced, not the link.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return failure(errno);
    return replace_atomically(resolved, &status, contents);
}

#endif

}  // namespace picture
