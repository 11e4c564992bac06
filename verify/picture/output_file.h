// Writing the files a run is asked for without harming what is at the path.
#pragma once

#include <string>
#include <utility>

namespace picture {

// How writing a file went: empty when it was written, else why not.
struct WriteResult {
    WriteResult() = default;
    WriteResult(std::string why_not) : error(std::move(why_not)) {}

    std::string error;
    // What a reader should know of a file written: "a file of its own now:
    // its 1 other hard link keeps the old contents"; empty when nothing.
    std::string note;
    explicit operator bool() const { return error.empty(); }
};

// Writes `contents` to `path`.  Symbolic links are followed to where they
// lead, there or not yet (a dangling link makes its target).  A regular file
// there, or none yet, is written to a temporary file beside it and renamed
// into place, so that a failed write leaves the old file or none, never a
// partial one; a new file gets the mode 0666 less the umask, a replaced one
// keeps its mode and, where we may give it, its owner (a hard link of it is
// split off, and the note says so).  Anything else (a FIFO, a device) is
// written in place, never created or removed, and never waited on for ever:
// a FIFO that no process reads fails at once, a reader that takes nothing
// for 10 s fails the write.  Our own standard output or error (/dev/stdout,
// whatever it is) is written through its descriptor, after what we wrote to
// it so far.
WriteResult write_file(const std::string &path, const std::string &contents);

#ifdef _WIN32
// What Windows says of an error code (GetLastError's), without the full stop
// and line end that end its messages: "Access denied".
std::string windows_error_text(unsigned long error);
#endif

}  // namespace picture
