// What an X server leaves behind when it is not given the chance to clean up.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace test_support {

// The socket (/tmp/.X11-unix/XN) and lock file (/tmp/.XN-lock) of display
// ":N" that are there now and were made before `since` (CLOCK_REALTIME):
// those of a server that ended before then without removing them.  A server
// that took the number over later, or holds it now, is not counted.
std::vector<std::string> server_leftovers(const std::string &display_name, timespec since);

timespec realtime_now();

// Whether a process listens on the Unix socket at `socket_path`.
bool someone_listens_on(const std::string &socket_path);

}  // namespace test_support
