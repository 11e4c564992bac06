#include "support/server_leftovers.h"

#include <sys/stat.h>

namespace test_support {

std::vector<std::string> server_leftovers(const std::string &display_name, timespec since)
{
    const std::string number = display_name.substr(display_name.find(':') + 1);
    std::vector<std::string> left;
    for (const std::string &path : {"/tmp/.X11-unix/X" + number, "/tmp/.X" + number + "-lock"}) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0)
            continue;
        const timespec made = status.st_ctim;
        if (made.tv_sec < since.tv_sec ||
            (made.tv_sec == since.tv_sec && made.tv_nsec < since.tv_nsec))
            left.push_back(path);
    }
    return left;
}

timespec realtime_now()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace test_support
