/*
 * A stand-in for driver behaviour that Mesa cannot be told to show, loaded
 * into the program with LD_PRELOAD.  It wraps glGetString and answers in the
 * driver's place where the environment says so; everything else goes to the
 * real GL.
 *
 *   DRIVER_FIXTURE_EXTENSIONS=TEXT   glGetString(GL_EXTENSIONS) returns TEXT
 */
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>
#include <stdlib.h>

typedef const GLubyte *(*GetStringFn)(GLenum);

static GetStringFn real_get_string(void)
{
    static GetStringFn real;
    if (!real)
        real = (GetStringFn)dlsym(RTLD_NEXT, "glGetString");
    return real;
}

const GLubyte *glGetString(GLenum name)
{
    const char *extensions = getenv("DRIVER_FIXTURE_EXTENSIONS");
    if (name == GL_EXTENSIONS && extensions)
        return (const GLubyte *)extensions;
    return real_get_string()(name);
}
