#include "picture/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace picture {

namespace {

WriteResult failure(int error) { return {std::strerror(error)}; }

// Writes all of `contents` to `fd`; 0, or the errno of the failed write.
int write_all(int fd, const std::string &contents)
{
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t wrote = write(fd, contents.data() + done, contents.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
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

WriteResult write_in_place(const std::string &path, const std::string &contents)
{
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    int error = write_all(fd, contents);
    if (close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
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
    std::string temporary = directory + "." + name + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    // Flushed to the disk before it takes the old file's place: a full disk
    // may only show when the data is written out.
    int error = write_all(fd, contents);
    if (error == 0 && fchmod(fd, existing ? existing->st_mode & 07777 : default_file_mode()) != 0)
        error = errno;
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
        return replace_atomically(path, nullptr, contents);
    }
    if (const int stream = our_standard_stream(status); stream >= 0) {
        const int error = write_all(stream, contents);
        return error ? failure(error) : WriteResult{};
    }
    if (!S_ISREG(status.st_mode))
        return write_in_place(path, contents);
    // Through symbolic links, the file they lead to is replaced, not the link.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return failure(errno);
    return replace_atomically(resolved, &status, contents);
}

}  // namespace picture
