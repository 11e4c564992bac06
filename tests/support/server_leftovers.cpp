/*
 * Finds the socket and lock file that an ended X server left behind. A path counts when it dates
 * from before a given moment and no running server uses it now. That moment has to be on the
 * real-time clock, as file times are, which is what realtime_now gives.
 */
#include "support/server_leftovers.h"

#include <csignal>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace test_support {

namespace {

bool made_before(const std::string &path, timespec since)
{
    struct stat status;
    // A path that does not exist is no leftover. lstat looks at the path itself and follows no
    // link.
    if (lstat(path.c_str(), &status) != 0)
        return false;
    const timespec made = status.st_ctim;
    return made.tv_sec < since.tv_sec ||
           (made.tv_sec == since.tv_sec && made.tv_nsec < since.tv_nsec);
}

// Display numbers are reused: a lock file whose process lives belongs to a
// server running now, not to the one that ended.
bool lock_holder_lives(const std::string &lock_path)
{
    std::ifstream lock(lock_path);
    long pid = 0;
    // Signal 0 delivers nothing and only checks that the process exists.
    return lock >> pid && pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
}

}  // namespace

// Likewise a socket some server listens on.
bool someone_listens_on(const std::string &socket_path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array, so that the zeroed last byte still ends the path.
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool listening =
        connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return listening;
}

std::vector<std::string> server_leftovers(const std::string &display_name, timespec since)
{
    // ":99" gives "99", and so /tmp/.X11-unix/X99 and /tmp/.X99-lock.
    const std::string number = display_name.substr(display_name.find(':') + 1);
    const std::string socket_path = "/tmp/.X11-unix/X" + number;
    const std::string lock_path = "/tmp/.X" + number + "-lock";
    std::vector<std::string> left;
    if (made_before(socket_path, since) && !someone_listens_on(socket_path))
        left.push_back(socket_path);
    if (made_before(lock_path, since) && !lock_holder_lives(lock_path))
        left.push_back(lock_path);
    return left;
}

timespec realtime_now()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace test_support
