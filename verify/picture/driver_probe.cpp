#include "picture/driver_probe.h"

#include <GL/gl.h>
#include <GL/glx.h>

namespace picture {

namespace {

std::string gl_string(GLenum name)
{
    const GLubyte *text = glGetString(name);
    return text ? reinterpret_cast<const char *>(text) : "(null)";
}

}  // namespace

std::optional<DriverInfo> probe_driver(Display *display)
{
    int error_base, event_base;
    if (!glXQueryExtension(display, &error_base, &event_base))
        return std::nullopt;
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
    XVisualInfo *visual = glXChooseVisual(display, DefaultScreen(display), attributes);
    if (visual == nullptr)
        return std::nullopt;

    const Window root = RootWindow(display, visual->screen);
    XSetWindowAttributes window_attributes = {};
    window_attributes.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    // Never mapped: a context can be made current on it without showing it.
    const Window window = XCreateWindow(display, root, 0, 0, 16, 16, 0, visual->depth,
                                        InputOutput, visual->visual, CWColormap,
                                        &window_attributes);
    const GLXContext context = glXCreateContext(display, visual, nullptr, True);

    std::optional<DriverInfo> info;
    if (context && glXMakeCurrent(display, window, context)) {
        info = DriverInfo{};
        info->vendor = gl_string(GL_VENDOR);
        info->version = gl_string(GL_VERSION);
        info->renderer = gl_string(GL_RENDERER);
        info->extensions = gl_string(GL_EXTENSIONS);
        info->lists_blend_subtract =
            info->extensions.find("GL_EXT_blend_subtract") != std::string::npos;
        info->has_blend_equation_entry =
            glXGetProcAddressARB(reinterpret_cast<const GLubyte *>("glBlendEquationEXT")) !=
            nullptr;
        glXMakeCurrent(display, None, nullptr);
    }
    if (context)
        glXDestroyContext(display, context);
    XDestroyWindow(display, window);
    XFreeColormap(display, window_attributes.colormap);
    XFree(visual);
    return info;
}

}  // namespace picture
