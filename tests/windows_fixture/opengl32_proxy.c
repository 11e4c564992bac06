/*
 * A stand-in opengl32.dll for Windows programs under Wine, where the
 * LD_PRELOAD fixture (tests/driver_fixture) cannot reach: Wine's GL goes to
 * the host's library by lookups of its own.  Placed beside the .exe and
 * chosen with WINEDLLOVERRIDES=opengl32=n,b, it forwards every entry point
 * to the system's own opengl32.dll (loaded from the system directory) and
 * answers in the driver's place where the environment says so, with the
 * Linux fixture's variables:
 *
 *   DRIVER_FIXTURE_EXTENSIONS=TEXT      glGetString(GL_EXTENSIONS) returns TEXT
 *   DRIVER_FIXTURE_NO_ENTRY_POINT=1     wglGetProcAddress("glBlendEquationEXT")
 *                                       is null
 *   DRIVER_FIXTURE_EQUATION=MODE        the glBlendEquationEXT handed out is a
 *                                       faulty one: "ignore" does nothing,
 *                                       "subtract" sets source minus
 *                                       destination, "add" sets the sum
 *   DRIVER_FIXTURE_IGNORE_ENABLE=blend  glEnable(GL_BLEND) does nothing
 *   DRIVER_FIXTURE_IGNORE_DISABLE=blend glDisable(GL_BLEND) does nothing until
 *                                       the frame's buffer swap: blending stays
 *                                       on for the rest of the frame
 *   DRIVER_FIXTURE_SWAP=none            buffer swaps do nothing
 *   DRIVER_FIXTURE_DIE=WHERE:HOW        the driver dies in glGetString or
 *                                       wglCreateContext (WHERE: get_string,
 *                                       create_context): it aborts, crashes
 *                                       (segv) or hangs (HOW: abort, segv, hang);
 *                                       the check's driver probe meets it first
 *   DRIVER_FIXTURE_LOG=PATH             appends a line when the fixture is
 *                                       loaded and forwarding, to show that it is
 *
 * The forwarding entry points are made at build time (opengl32_thunks.S,
 * from the import library's names): each jumps through real_functions[],
 * filled when the DLL is loaded.
 */
/* The GL and WGL functions are this DLL's own, not imported. */
#define _GDI32_
#include <windows.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Made at build time: the names forwarded, in the order of their slots. */
extern const char *const forwarded_names[];
extern const unsigned forwarded_count;
void *real_functions[1024];

static HMODULE real_opengl32;

static const char *setting(const char *name)
{
    static char values[8][512];
    static unsigned next;
    char *value = values[next++ % 8];
    const DWORD length = GetEnvironmentVariableA(name, value, 512);
    return length > 0 && length < 512 ? value : NULL;
}

static int setting_is(const char *name, const char *expected)
{
    const char *value = setting(name);
    return value && strcmp(value, expected) == 0;
}

static void log_line(const char *text)
{
    const char *path = setting("DRIVER_FIXTURE_LOG");
    if (!path)
        return;
    const HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
    CloseHandle(file);
}

static FARPROC real(const char *name)
{
    return GetProcAddress(real_opengl32, name);
}

/* Where DRIVER_FIXTURE_DIE says so, the driver dies here. */
static void die_if_asked(const char *where)
{
    const char *value = setting("DRIVER_FIXTURE_DIE");
    const size_t length = strlen(where);
    if (!value || strncmp(value, where, length) != 0 || value[length] != ':')
        return;
    const char *how = value + length + 1;
    if (strcmp(how, "abort") == 0)
        abort();
    if (strcmp(how, "segv") == 0)
        *(volatile int *)NULL = 0;
    if (strcmp(how, "hang") == 0)
        Sleep(INFINITE);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH - 16);
    if (length == 0 || length >= MAX_PATH - 16)
        return FALSE;
    strcat(path, "\\opengl32.dll");
    real_opengl32 = LoadLibraryA(path);
    if (!real_opengl32 || real_opengl32 == instance)
        return FALSE;
    for (unsigned i = 0; i < forwarded_count; ++i)
        real_functions[i] = (void *)GetProcAddress(real_opengl32, forwarded_names[i]);
    char line[MAX_PATH + 64];
    snprintf(line, sizeof line, "opengl32 fixture loaded, forwarding to %s\n", path);
    log_line(line);
    return TRUE;
}

const GLubyte *WINAPI glGetString(GLenum name)
{
    die_if_asked("get_string");
    if (name == GL_EXTENSIONS) {
        static char extensions[512];
        const char *value = setting("DRIVER_FIXTURE_EXTENSIONS");
        if (value) {
            snprintf(extensions, sizeof extensions, "%s", value);
            return (const GLubyte *)extensions;
        }
    }
    return ((const GLubyte *(WINAPI *)(GLenum))(void (*)(void))real("glGetString"))(name);
}

HGLRC WINAPI wglCreateContext(HDC device)
{
    die_if_asked("create_context");
    return ((HGLRC(WINAPI *)(HDC))(void (*)(void))real("wglCreateContext"))(device);
}

static PFNGLBLENDEQUATIONEXTPROC real_blend_equation;

static void APIENTRY faulty_blend_equation(GLenum mode)
{
    (void)mode;
    if (setting_is("DRIVER_FIXTURE_EQUATION", "subtract"))
        real_blend_equation(GL_FUNC_SUBTRACT_EXT);
    else if (setting_is("DRIVER_FIXTURE_EQUATION", "add"))
        real_blend_equation(GL_FUNC_ADD_EXT);
    /* "ignore": nothing */
}

PROC WINAPI wglGetProcAddress(LPCSTR name)
{
    const PROC found = ((PROC(WINAPI *)(LPCSTR))(void (*)(void))real("wglGetProcAddress"))(name);
    if (!found || strcmp(name, "glBlendEquationEXT") != 0)
        return found;
    if (setting_is("DRIVER_FIXTURE_NO_ENTRY_POINT", "1"))
        return NULL;
    if (!setting("DRIVER_FIXTURE_EQUATION"))
        return found;
    real_blend_equation = (PFNGLBLENDEQUATIONEXTPROC)(void (*)(void))found;
    return (PROC)(void (*)(void))faulty_blend_equation;
}

/* Blending left on: set when a glDisable(GL_BLEND) was dropped. */
static int blend_left_on;

void WINAPI glEnable(GLenum capability)
{
    if (capability == GL_BLEND && setting_is("DRIVER_FIXTURE_IGNORE_ENABLE", "blend"))
        return;
    ((void(WINAPI *)(GLenum))(void (*)(void))real("glEnable"))(capability);
}

void WINAPI glDisable(GLenum capability)
{
    if (capability == GL_BLEND && setting_is("DRIVER_FIXTURE_IGNORE_DISABLE", "blend")) {
        blend_left_on = 1;
        return;
    }
    ((void(WINAPI *)(GLenum))(void (*)(void))real("glDisable"))(capability);
}

BOOL WINAPI wglSwapBuffers(HDC device)
{
    if (blend_left_on) {
        /* The frame is over: the next starts with blending off, as asked. */
        ((void(WINAPI *)(GLenum))(void (*)(void))real("glDisable"))(GL_BLEND);
        blend_left_on = 0;
    }
    if (setting_is("DRIVER_FIXTURE_SWAP", "none"))
        return TRUE;
    return ((BOOL(WINAPI *)(HDC))(void (*)(void))real("wglSwapBuffers"))(device);
}
