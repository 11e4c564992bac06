// Writing the files a run is asked for without harming what is at the path.
#pragma once

#include <string>

namespace picture {

// How writing a file went: empty when it was written, else why not.
struct WriteResult {
    std::string error;
    explicit operator bool() const { return error.empty(); }
};

// Writes `contents` to `path`.  A regular file (or a path through symbolic
// links to one, or none yet) is written to a temporary file beside it and
// renamed into place, so that a failed write leaves the old file or none,
// never a partial one; a new file gets the mode 0666 less the umask, a
// replaced one keeps its mode.  Anything else (a FIFO, a device) is written
// in place, never created or removed; and our own standard output or error
// (/dev/stdout, whatever it is) is written through its descriptor, after
// what we wrote to it so far.
WriteResult write_file(const std::string &path, const std::string &contents);

#ifdef _WIN32
// What Windows says of an error code (GetLastError's), without the full stop
// and line end that end its messages: "Access denied".
std::string windows_error_text(unsigned long error);
#endif

}  // namespace picture
