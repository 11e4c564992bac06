// What the GL driver says about itself, asked through a context of our own
// the way the program asks: its identification strings, its extension string
// and whether it has the reverse-subtract entry point.  How it is asked is
// each window system's own (driver_probe.h on X); what the answers mean for
// the picture is here.
#pragma once

#include "picture/frame_oracle.h"

#include <optional>
#include <string>

namespace picture {

struct DriverInfo {
    std::string vendor, version, renderer, extensions;
    // "GL_EXT_blend_subtract" anywhere in the extensions, as the program
    // matches it: inside a longer name too.
    bool lists_blend_subtract = false;
    bool has_blend_equation_entry = false;  // glBlendEquationEXT looked up non-null

    // How the lookup of glBlendEquationEXT went, as a report says it: "not
    // looked up" (the extension is not listed), "found" or "not found".
    const char *blend_equation_lookup() const
    {
        return !lists_blend_subtract      ? "not looked up"
               : has_blend_equation_entry ? "found"
                                          : "not found";
    }

    // The picture the program must draw on this driver.
    BlendEquation expected_equation() const
    {
        return lists_blend_subtract && has_blend_equation_entry ? BlendEquation::reverse_subtract
                                                                : BlendEquation::add;
    }
};

// The driver's answers, or one line saying why there are none: "display :1
// has no GLX extension (its screen is 8 bits deep)", "the driver aborted
// (SIGABRT) while being asked for its strings", ...
struct ProbeResult {
    std::optional<DriverInfo> driver;
    std::string failure;
};

}  // namespace picture
