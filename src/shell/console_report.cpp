#include "shell/console_report.h"

#include "platform/gl_headers.h"
#include <cstdio>

// A driver that yields no string gets "(null)" in its place; printf is never
// handed a null pointer for %s.
static const char *gl_string_or_null(GLenum name)
{
    const GLubyte *text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char *>(text) : "(null)";
}

void print_console_report()
{
    std::printf("Vellock's reverse subtractive blending test\n");
    std::printf("Mail: %s\n", "blend-test@example.org");
    std::printf("Homepage: %s\n\n", "https://example.org/reverse-blend/");
    std::printf("Vendor: %s\n", gl_string_or_null(GL_VENDOR));
    std::printf("Version: %s\n", gl_string_or_null(GL_VERSION));
    std::printf("Renderer: %s\n", gl_string_or_null(GL_RENDERER));
}
