#include "scene/extension_probe.h"

#include "platform/gl_proc_address.h"

#include <cstring>

// A plain substring search on purpose: any occurrence counts, even inside a
// longer extension name, and the tests hold the probe to that.  A driver that
// gives no extension string at all offers nothing.
static bool extension_listed(const char *name)
{
    const char *extensions =
        reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    return extensions != nullptr && std::strstr(extensions, name) != nullptr;
}

PFNGLBLENDEQUATIONEXTPROC probe_blend_subtract()
{
    if (!extension_listed("GL_EXT_blend_subtract"))
        return nullptr;
    return reinterpret_cast<PFNGLBLENDEQUATIONEXTPROC>(
        gl_proc_address("glBlendEquationEXT"));
}
