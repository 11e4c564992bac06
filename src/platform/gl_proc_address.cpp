/*
 * Picks the platform's GL function lookup at compile time.
 */
#include "platform/gl_proc_address.h"

#ifdef _WIN32
#include <windows.h>

GlProc gl_proc_address(const char *name)
{
    return reinterpret_cast<GlProc>(wglGetProcAddress(name));
}
#else
#include <GL/glx.h>

GlProc gl_proc_address(const char *name)
{
    // GLX can return non-null even for functions the driver lacks.
    return glXGetProcAddressARB(reinterpret_cast<const GLubyte *>(name));
}
#endif
