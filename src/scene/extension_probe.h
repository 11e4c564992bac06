// The extension probe: whether the driver offers reverse subtraction, and the
// entry point that sets it.
#pragma once

#include "platform/gl_headers.h"

#include <GL/glext.h>

// glBlendEquationEXT when the extension string names GL_EXT_blend_subtract,
// as the entry-point lookup gives it (which may be null); null when the
// extension is not named.  Call with the window's GL context current.
PFNGLBLENDEQUATIONEXTPROC probe_blend_subtract();
