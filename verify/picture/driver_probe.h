// What the GL driver on a display says about itself, asked through a context
// of our own the way the program asks: its identification strings, its
// extension string and whether it has the reverse-subtract entry point.
#pragma once

#include "picture/frame_oracle.h"

#include <optional>
#include <string>

// Xlib's display type, named without its header as x_harness/x_display.h
// names it.
struct _XDisplay;
using Display = _XDisplay;

namespace picture {

struct DriverInfo {
    std::string vendor, version, renderer, extensions;
    bool lists_blend_subtract = false;     // "GL_EXT_blend_subtract" in the extensions
    bool has_blend_equation_entry = false; // glBlendEquationEXT looked up non-null

    // The picture the program must draw on this driver.
    BlendEquation expected_equation() const
    {
        return lists_blend_subtract && has_blend_equation_entry ? BlendEquation::reverse_subtract
                                                                : BlendEquation::add;
    }
};

// Empty when the display has no GLX or no suitable visual.
std::optional<DriverInfo> probe_driver(Display *display);

}  // namespace picture
