// What the GL driver on a display says about itself, asked through a context
// of our own the way the program asks: its identification strings, its
// extension string and whether it has the reverse-subtract entry point.
//
// The asking happens in a child process with an X connection of its own, so
// that a driver that aborts, crashes or hangs while being asked ends only
// that child, and the caller learns what happened and at which step.
#pragma once

#include "picture/frame_oracle.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace picture {

struct DriverInfo {
    std::string vendor, version, renderer, extensions;
    // "GL_EXT_blend_subtract" anywhere in the extensions, as the program
    // matches it: inside a longer name too.
    bool lists_blend_subtract = false;
    bool has_blend_equation_entry = false;  // glBlendEquationEXT looked up non-null

    // The picture the program must draw on this driver.
    BlendEquation expected_equation() const
    {
        return lists_blend_subtract && has_blend_equation_entry ? BlendEquation::reverse_subtract
                                                                : BlendEquation::add;
    }
};

// The driver's answers, or one line saying why there are none: "display :1
// has no GLX or no RGB double-buffered visual", "the driver aborted (SIGABRT)
// while being asked for its strings", ...
struct ProbeResult {
    std::optional<DriverInfo> driver;
    std::string failure;
};

// The probe of the driver on `display_name`, started in a child process at
// construction so that the caller can go on (start the program) meanwhile.
// The child is killed and reaped when this goes out of scope.
class DriverProbe {
public:
    explicit DriverProbe(const std::string &display_name);
    ~DriverProbe();
    DriverProbe(const DriverProbe &) = delete;
    DriverProbe &operator=(const DriverProbe &) = delete;

    // Waits up to `seconds` for the answers; a driver still busy then is
    // reported as not answering.  Called once.
    ProbeResult result(double seconds);

private:
    std::string display_name_;
    pid_t pid_ = -1;
    int answers_fd_ = -1;
};

// Starts a probe and waits up to `seconds` for it.
ProbeResult probe_driver(const std::string &display_name, double seconds);

}  // namespace picture
