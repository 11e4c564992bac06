// What the GL driver says about itself on Windows, asked as the program
// asks: a hidden window, a pixel format, a WGL context, glGetString and
// wglGetProcAddress("glBlendEquationEXT").  Asked in a child process (this
// same .exe, started with ask_driver_option), so that a driver that crashes
// or hangs there ends only the child, and the caller learns how and at
// which step.
#pragma once

#include "picture/driver_info.h"
#include "picture/frame.h"
#include "win_harness/job_process.h"

#include <functional>
#include <optional>
#include <string>

namespace win_harness {

// The hidden option that makes the .exe the probe's child.
extern const char *const ask_driver_option;

// The child's whole life: asks the driver, writes the answers as records to
// standard output; its exit status.
int ask_driver_here();

// The probe, started at construction in a job of its own so that the caller
// can go on meanwhile; the child has our environment, as the program has.
class WglDriverProbe {
public:
    WglDriverProbe();
    WglDriverProbe(const WglDriverProbe &) = delete;
    WglDriverProbe &operator=(const WglDriverProbe &) = delete;

    // Waits up to `seconds` for the answers, or while `keep_waiting`; a
    // driver still busy then is reported as not answering.  Called once.
    picture::ProbeResult result(double seconds, const std::function<bool()> &keep_waiting);
    // The bits of each channel of the pixel format the driver chose for
    // what GLUT asks, as the program's window gets; waited for up to
    // `seconds` (the child says them first, before it makes a context);
    // empty when it did not say.  Called before result or after.
    std::optional<picture::ChannelBits> colour_bits(double seconds);

private:
    // What the child wrote since the last look, its records read again.
    void take_output();

    std::optional<JobProcess> child_;
    std::string text_;
    bool ended_ = false;
    std::optional<picture::ChannelBits> colour_bits_;
};

}  // namespace win_harness
