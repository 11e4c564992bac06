/*
 * Stand-in driver answers that Mesa cannot be told to give, preloaded into
 * the program with LD_PRELOAD.  It wraps glGetString, the GLX entry-point
 * lookup, the state calls that the frame makes, glXCreateContext, buffer
 * swaps, GLUT's window size and keyboard callback, answers in the driver's place where the
 * environment says so, and passes everything else to the real GL.
 *
 *   DRIVER_FIXTURE_EXTENSIONS=TEXT      glGetString(GL_EXTENSIONS) returns TEXT
 *   DRIVER_FIXTURE_VENDOR=TEXT          likewise GL_VENDOR, GL_VERSION and
 *   DRIVER_FIXTURE_VERSION=TEXT         GL_RENDERER
 *   DRIVER_FIXTURE_RENDERER=TEXT
 *   DRIVER_FIXTURE_NULL_STRINGS=LIST    these of vendor, version, renderer,
 *                                       extensions (comma-separated) are null
 *   DRIVER_FIXTURE_NO_ENTRY_POINT=1     the lookup of glBlendEquationEXT is null
 *   DRIVER_FIXTURE_IGNORE_ENABLE=LIST   glEnable of these of texture_2d, blend
 *                                       (comma-separated) does nothing, so the
 *                                       driver never textures or blends
 *   DRIVER_FIXTURE_EQUATION=MODE        the glBlendEquationEXT handed out is a
 *                                       faulty one: "ignore" does nothing,
 *                                       "subtract" sets source minus
 *                                       destination, "add" sets the sum, "min"
 *                                       and "max" set GL_MIN and GL_MAX,
 *                                       "late" leaves GL's default GL_FUNC_ADD
 *                                       in force until the program first asks
 *                                       for a redisplay (glutPostRedisplay, on
 *                                       a key): every frame of its start-up,
 *                                       however many GLUT draws, is additive,
 *                                       the redrawn ones right; "lost" the
 *                                       other way round: the start-up frames
 *                                       right, the redrawn ones additive;
 *                                       "first-frame" keeps GL_FUNC_ADD for the
 *                                       first frame alone and has GLUT draw a
 *                                       second, right one at once
 *   DRIVER_FIXTURE_BLEND_FUNC=S,D       glBlendFunc sets these factors instead,
 *                                       each one of zero, one, src_alpha,
 *                                       one_minus_src_alpha
 *   DRIVER_FIXTURE_IGNORE_DISABLE=blend glDisable(GL_BLEND) does nothing until
 *                                       the frame's buffer swap, which switches
 *                                       blending off: blending stays on for the
 *                                       rest of the frame; with
 *                                       "blend_across_frames" it stays on for
 *                                       good, into the next frame too
 *   DRIVER_FIXTURE_TEXTURE_ENV=MODE     glTexEnvf's texture environment mode
 *                                       becomes GL_REPLACE, GL_DECAL, GL_BLEND
 *                                       or GL_ADD (MODE: replace, decal, blend,
 *                                       add): a driver that textures wrongly,
 *                                       not one that blends wrongly
 *   DRIVER_FIXTURE_TEXTURE_FILTER=linear  glTexParameteri sets GL_LINEAR where
 *                                       GL_NEAREST is asked for
 *   DRIVER_FIXTURE_TEXTURE_WRAP=clamp_to_edge  glTexParameteri sets
 *                                       GL_CLAMP_TO_EDGE where GL_CLAMP is asked
 *                                       for
 *   DRIVER_FIXTURE_TEXEL_ORDER=ORDER    glTexImage2D takes each texel's bytes
 *                                       in this order (bgra, argb, abgr) where
 *                                       they are given as GL_RGBA
 *   DRIVER_FIXTURE_TEXTURE_COMPONENTS=FORMAT  glTexImage2D keeps only these
 *                                       components (rgb, luminance_alpha,
 *                                       luminance) of an RGBA image
 *   DRIVER_FIXTURE_TEXEL_OFFSET=N       glTexImage2D reads its image N texels
 *                                       after its start (before, if negative);
 *                                       what lies beyond the image reads 0
 *   DRIVER_FIXTURE_FIELD_OF_VIEW=DEGREES  gluPerspective uses this field of
 *                                       view for the one asked for
 *   DRIVER_FIXTURE_CLEAR_COLOR=R,G,B    glClearColor clears to these bytes
 *   DRIVER_FIXTURE_VIEWPORT_SHIFT=X,Y   glViewport moves the viewport X pixels
 *                                       right and Y pixels down (negative: left,
 *                                       up): the whole picture is displaced
 *   DRIVER_FIXTURE_WINDOW_SIZE=WxH      glutInitWindowSize asks for WxH
 *   DRIVER_FIXTURE_STALE_SIZE=WxH       the frame is the one a driver presents
 *                                       from a buffer still of an older WxH
 *                                       window size: the picture for the
 *                                       window's size drawn into its bottom
 *                                       left WxH and shown at the window's top
 *                                       left, the rest cleared
 *   DRIVER_FIXTURE_BLEND_ARITHMETIC=MODE  the blend unit computes the
 *                                       blended triangle's pixels wrongly,
 *                                       each channel from its own source and
 *                                       framebuffer bytes: "wrap" wraps round
 *                                       below 0, "red_only" subtracts in red
 *                                       and adds in green and blue,
 *                                       "offset:N" adds N to the difference,
 *                                       "bits:N" blends in N-bit codes,
 *                                       "srgb" subtracts in linear space,
 *                                       "difference" takes the absolute
 *                                       difference, "twice" subtracts the
 *                                       source twice (the triangle blended
 *                                       twice).  The framebuffer is read
 *                                       back before the triangle, which is
 *                                       drawn unblended onto a cleared
 *                                       buffer to give its sources, and the
 *                                       result is written with glDrawPixels
 *   DRIVER_FIXTURE_BLEND_FROM_X=X       the wrong blend arithmetic (which may
 *                                       be "add" as well) reaches only the
 *                                       pixels at window column X and right
 *   DRIVER_FIXTURE_PRESENT=HOW          each frame is presented upside down
 *                                       or mirrored (HOW: upside_down,
 *                                       mirrored): read back at the swap and
 *                                       written back turned
 *   DRIVER_FIXTURE_UNRENDERED=X,Y,W,H   the rectangle of W x H pixels at (X,Y)
 *                                       from the window's top left is never
 *                                       rendered: it keeps the clear colour
 *   DRIVER_FIXTURE_SUBPIXEL_OFFSET=X,Y  the geometry lands X pixels right and
 *                                       Y pixels down of where it should
 *                                       (fractions: 0.25, 0.5)
 *   DRIVER_FIXTURE_TEXCOORD=HOW         glTexCoord's s is taken wrongly:
 *                                       "shift:N" N texels on (0.5: half a
 *                                       texel), "scale:K" times K (0.5: the
 *                                       stripes twice as wide)
 *   DRIVER_FIXTURE_TEXTURE_TRANSPOSED=1 glTexImage2D takes its image with rows
 *                                       and columns swapped
 *   DRIVER_FIXTURE_LOG=PATH             appends one line per lookup of
 *                                       glBlendEquationEXT, per call of it
 *                                       (with its mode) and per buffer swap
 *   DRIVER_FIXTURE_DIE=WHERE:HOW        the driver dies in glGetString or
 *                                       glXCreateContext (WHERE: get_string,
 *                                       create_context), or in the first
 *                                       buffer swap after a key reached the
 *                                       program (WHERE: redraw): it aborts,
 *                                       crashes (segv) or hangs (HOW: abort,
 *                                       segv, hang)
 *   DRIVER_FIXTURE_SWAP=none            buffer swaps do nothing: the window
 *                                       never shows what was drawn; with
 *                                       "first-only" the first swap presents
 *                                       and every later one does nothing
 */
#define _GNU_SOURCE
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef const GLubyte *(*GetStringFn)(GLenum);
typedef __GLXextFuncPtr (*GetProcAddressFn)(const GLubyte *);
typedef void (*SwapBuffersFn)(Display *, GLXDrawable);
typedef void (*TexEnvfFn)(GLenum, GLenum, GLfloat);
typedef void (*EnableFn)(GLenum);
typedef GLXContext (*CreateContextFn)(Display *, XVisualInfo *, GLXContext, Bool);
typedef void (*BlendFuncFn)(GLenum, GLenum);
typedef void (*TexParameteriFn)(GLenum, GLenum, GLint);
typedef void (*ClearColorFn)(GLclampf, GLclampf, GLclampf, GLclampf);
typedef void (*ClearFn)(GLbitfield);
typedef void (*ViewportFn)(GLint, GLint, GLsizei, GLsizei);
typedef void (*WindowSizeFn)(int, int);
typedef void (*TexImage2DFn)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                             const void *);
typedef void (*PerspectiveFn)(GLdouble, GLdouble, GLdouble, GLdouble);
typedef void (*KeyboardFn)(unsigned char, int, int);
typedef void (*KeyboardFuncFn)(KeyboardFn);

static void *real_function(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

static void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void log_line(const char *format, ...)
{
    const char *path = getenv("DRIVER_FIXTURE_LOG");
    if (!path)
        return;
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    if (write(fd, line, (size_t)length) < 0) {
        /* A lost log line shows as a miscount in the test that reads it. */
    }
    close(fd);
}

/* Whether the comma-separated list in `variable` names `which`. */
static int listed(const char *variable, const char *which)
{
    const char *list = getenv(variable);
    const size_t length = strlen(which);
    for (const char *at = list; at && (at = strstr(at, which)); at += length) {
        const int starts = at == list || at[-1] == ',';
        const int ends = at[length] == '\0' || at[length] == ',';
        if (starts && ends)
            return 1;
    }
    return 0;
}

/* Ends the process here the way DRIVER_FIXTURE_DIE says, if it names `where`. */
static void die_if_asked(const char *where)
{
    const char *asked = getenv("DRIVER_FIXTURE_DIE");
    const char *colon = asked ? strchr(asked, ':') : NULL;
    if (!colon || strncmp(asked, where, (size_t)(colon - asked)) != 0 ||
        where[colon - asked] != '\0')
        return;
    if (strcmp(colon + 1, "abort") == 0)
        abort();
    if (strcmp(colon + 1, "segv") == 0)
        raise(SIGSEGV);
    if (strcmp(colon + 1, "hang") == 0)
        for (;;)
            pause();
}

const GLubyte *glGetString(GLenum name)
{
    die_if_asked("get_string");
    static const struct {
        GLenum name;
        const char *which;
        const char *variable;
    } answers[] = {
        {GL_VENDOR, "vendor", "DRIVER_FIXTURE_VENDOR"},
        {GL_VERSION, "version", "DRIVER_FIXTURE_VERSION"},
        {GL_RENDERER, "renderer", "DRIVER_FIXTURE_RENDERER"},
        {GL_EXTENSIONS, "extensions", "DRIVER_FIXTURE_EXTENSIONS"},
    };
    for (size_t i = 0; i < sizeof answers / sizeof answers[0]; ++i) {
        if (answers[i].name != name)
            continue;
        if (listed("DRIVER_FIXTURE_NULL_STRINGS", answers[i].which))
            return NULL;
        const char *text = getenv(answers[i].variable);
        if (text)
            return (const GLubyte *)text;
    }
    GetStringFn real = (GetStringFn)real_function("glGetString");
    return real(name);
}

/* The GL value that `variable` names among `names`, or `asked`. */
struct NamedValue {
    const char *name;
    GLenum value;
};

static GLenum named_value(const char *variable, const struct NamedValue *names, size_t count,
                          GLenum asked)
{
    const char *text = getenv(variable);
    for (size_t i = 0; text && i < count; ++i)
        if (strcmp(names[i].name, text) == 0)
            return names[i].value;
    return asked;
}

void glTexEnvf(GLenum target, GLenum name, GLfloat value)
{
    static const struct NamedValue modes[] = {
        {"replace", GL_REPLACE}, {"decal", GL_DECAL}, {"blend", GL_BLEND}, {"add", GL_ADD}};
    if (name == GL_TEXTURE_ENV_MODE)
        value = (GLfloat)named_value("DRIVER_FIXTURE_TEXTURE_ENV", modes,
                                     sizeof modes / sizeof modes[0], (GLenum)value);
    TexEnvfFn real = (TexEnvfFn)real_function("glTexEnvf");
    real(target, name, value);
}

/* Where each byte of a texel is taken from, for DRIVER_FIXTURE_TEXEL_ORDER:
 * the bytes given as R, G, B, A read in another order. */
static const int *texel_byte_sources(void)
{
    static const struct {
        const char *name;
        int sources[4];
    } orders[] = {{"bgra", {2, 1, 0, 3}}, {"argb", {1, 2, 3, 0}}, {"abgr", {3, 2, 1, 0}}};
    const char *asked = getenv("DRIVER_FIXTURE_TEXEL_ORDER");
    for (size_t i = 0; asked && i < sizeof orders / sizeof orders[0]; ++i)
        if (strcmp(orders[i].name, asked) == 0)
            return orders[i].sources;
    return NULL;
}

void glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width,
                  GLsizei height, GLint border, GLenum format, GLenum type, const void *pixels)
{
    static const struct NamedValue kept[] = {{"rgb", GL_RGB},
                                             {"luminance_alpha", GL_LUMINANCE_ALPHA},
                                             {"luminance", GL_LUMINANCE}};
    internal_format = (GLint)named_value("DRIVER_FIXTURE_TEXTURE_COMPONENTS", kept,
                                         sizeof kept / sizeof kept[0], (GLenum)internal_format);
    TexImage2DFn real = (TexImage2DFn)real_function("glTexImage2D");
    const int *sources = texel_byte_sources();
    const char *offset_text = getenv("DRIVER_FIXTURE_TEXEL_OFFSET");
    const long offset = offset_text ? strtol(offset_text, NULL, 10) : 0;
    const long texels = (long)width * height;
    const int transposed = getenv("DRIVER_FIXTURE_TEXTURE_TRANSPOSED") != NULL;
    if ((!sources && offset == 0 && !transposed) || !pixels || format != GL_RGBA || type != GL_UNSIGNED_BYTE ||
        texels <= 0) {
        real(target, level, internal_format, width, height, border, format, type, pixels);
        return;
    }
    /* The image as the driver read it: from `offset` texels on, each texel's
     * bytes reordered, zero past either end.  Rows are packed (the program's
     * unpack alignment is 1). */
    const GLubyte *given = pixels;
    GLubyte *read = calloc((size_t)texels, 4);
    if (!read)
        abort();
    for (long i = 0; i < texels; ++i) {
        const long at = transposed && width == height ? (i % width) * width + i / width : i;
        const long from = at + offset;
        if (from < 0 || from >= texels)
            continue;
        for (int byte = 0; byte < 4; ++byte)
            read[i * 4 + byte] = given[from * 4 + (sources ? sources[byte] : byte)];
    }
    real(target, level, internal_format, width, height, border, format, type, read);
    free(read);
}

void gluPerspective(GLdouble field_of_view, GLdouble aspect, GLdouble near, GLdouble far)
{
    const char *asked = getenv("DRIVER_FIXTURE_FIELD_OF_VIEW");
    if (asked)
        field_of_view = strtod(asked, NULL);
    double right, down;
    const char *offset = getenv("DRIVER_FIXTURE_SUBPIXEL_OFFSET");
    if (offset && sscanf(offset, "%lf,%lf", &right, &down) == 2) {
        /* A translation in normalised device coordinates, before the
         * projection asked for: the pixels' worth of the viewport. */
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        GLdouble asked[16];
        glGetDoublev(GL_PROJECTION_MATRIX, asked);
        const GLdouble shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                                    2.0 * right / viewport[2], -2.0 * down / viewport[3], 0, 1};
        glLoadMatrixd(shift);
        glMultMatrixd(asked);
    }
    PerspectiveFn real = (PerspectiveFn)real_function("gluPerspective");
    real(field_of_view, aspect, near, far);
}

void glTexCoord2fv(const GLfloat *coordinates)
{
    typedef void (*TexCoordFn)(const GLfloat *);
    TexCoordFn real = (TexCoordFn)real_function("glTexCoord2fv");
    const char *how = getenv("DRIVER_FIXTURE_TEXCOORD");
    float number;
    GLfloat taken[2] = {coordinates[0], coordinates[1]};
    if (how && sscanf(how, "shift:%f", &number) == 1)
        taken[0] += number / 16.0f;
    else if (how && sscanf(how, "scale:%f", &number) == 1)
        taken[0] *= number;
    real(taken);
}

/* Two numbers from `variable`, written "A,B" or "AxB"; 0 when unset. */
static int number_pair(const char *variable, int *first, int *second)
{
    const char *text = getenv(variable);
    char separator;
    return text && sscanf(text, "%d%c%d", first, &separator, second) == 3 &&
           (separator == ',' || separator == 'x');
}

static GLenum blend_factor(const char *name, GLenum asked)
{
    static const struct {
        const char *name;
        GLenum factor;
    } factors[] = {{"zero", GL_ZERO}, {"one", GL_ONE}, {"src_alpha", GL_SRC_ALPHA},
                   {"one_minus_src_alpha", GL_ONE_MINUS_SRC_ALPHA}};
    for (size_t i = 0; i < sizeof factors / sizeof factors[0]; ++i)
        if (strcmp(factors[i].name, name) == 0)
            return factors[i].factor;
    return asked;
}

void glBlendFunc(GLenum source, GLenum destination)
{
    const char *fault = getenv("DRIVER_FIXTURE_BLEND_FUNC");
    char source_name[32], destination_name[32];
    if (fault && sscanf(fault, "%31[a-z_],%31[a-z_]", source_name, destination_name) == 2) {
        source = blend_factor(source_name, source);
        destination = blend_factor(destination_name, destination);
    }
    BlendFuncFn real = (BlendFuncFn)real_function("glBlendFunc");
    real(source, destination);
}

void glTexParameteri(GLenum target, GLenum name, GLint value)
{
    const char *fault = getenv("DRIVER_FIXTURE_TEXTURE_FILTER");
    if ((name == GL_TEXTURE_MAG_FILTER || name == GL_TEXTURE_MIN_FILTER) && value == GL_NEAREST &&
        fault && strcmp(fault, "linear") == 0)
        value = GL_LINEAR;
    const char *wrap = getenv("DRIVER_FIXTURE_TEXTURE_WRAP");
    if ((name == GL_TEXTURE_WRAP_S || name == GL_TEXTURE_WRAP_T) && value == GL_CLAMP && wrap &&
        strcmp(wrap, "clamp_to_edge") == 0)
        value = GL_CLAMP_TO_EDGE;
    TexParameteriFn real = (TexParameteriFn)real_function("glTexParameteri");
    real(target, name, value);
}

void glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha)
{
    int r, g, b;
    const char *fault = getenv("DRIVER_FIXTURE_CLEAR_COLOR");
    if (fault && sscanf(fault, "%d,%d,%d", &r, &g, &b) == 3) {
        red = r / 255.0f;
        green = g / 255.0f;
        blue = b / 255.0f;
    }
    ClearColorFn real = (ClearColorFn)real_function("glClearColor");
    real(red, green, blue, alpha);
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    int right, down, old_width, old_height;
    if (number_pair("DRIVER_FIXTURE_VIEWPORT_SHIFT", &right, &down)) {
        x += right;
        y -= down;
    }
    if (number_pair("DRIVER_FIXTURE_STALE_SIZE", &old_width, &old_height)) {
        /* The old buffer's rows are the window's top rows. */
        y += height - old_height;
        glScissor(0, height - old_height, old_width, old_height);
        EnableFn enable = (EnableFn)real_function("glEnable");
        enable(GL_SCISSOR_TEST);
    }
    ViewportFn real = (ViewportFn)real_function("glViewport");
    real(x, y, width, height);
}

void glClear(GLbitfield mask)
{
    ClearFn real = (ClearFn)real_function("glClear");
    int old_width, old_height;
    if (!number_pair("DRIVER_FIXTURE_STALE_SIZE", &old_width, &old_height)) {
        real(mask);
        return;
    }
    /* What lies outside the old buffer is cleared too, so that it is defined. */
    EnableFn enable = (EnableFn)real_function("glEnable");
    EnableFn disable = (EnableFn)real_function("glDisable");
    disable(GL_SCISSOR_TEST);
    real(mask);
    enable(GL_SCISSOR_TEST);
}

void glutInitWindowSize(int width, int height)
{
    number_pair("DRIVER_FIXTURE_WINDOW_SIZE", &width, &height);
    WindowSizeFn real = (WindowSizeFn)real_function("glutInitWindowSize");
    real(width, height);
}

static int blending_held_on;

/* One channel of the blend unit's wrong answer, for
 * DRIVER_FIXTURE_BLEND_ARITHMETIC; -1 when the mode is not known. */
static int clamp_byte(int value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

static double linear_from_srgb(int value)
{
    const double v = value / 255.0;
    return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
}

static int srgb_from_linear(double linear)
{
    linear = linear < 0 ? 0 : linear > 1 ? 1 : linear;
    const double v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * pow(linear, 1 / 2.4) - 0.055;
    return (int)lround(v * 255.0);
}

static int wrong_blend(const char *mode, int channel, int source, int destination)
{
    int number;
    if (strcmp(mode, "wrap") == 0)
        return (destination - source) & 255;
    if (strcmp(mode, "red_only") == 0)
        return channel == 0 ? clamp_byte(destination - source) : clamp_byte(source + destination);
    if (sscanf(mode, "offset:%d", &number) == 1)
        return clamp_byte(clamp_byte(destination - source) + number);
    if (sscanf(mode, "bits:%d", &number) == 1 && number >= 1 && number <= 8) {
        /* Both operands rounded to the unit's codes, the difference
         * expanded again, as the colour buffer's reader rounds. */
        const int max = (1 << number) - 1;
        const int code = (destination * max * 2 + 255) / 510 - (source * max * 2 + 255) / 510;
        return code <= 0 ? 0 : (code * 510 + max) / (2 * max);
    }
    if (strcmp(mode, "srgb") == 0)
        return srgb_from_linear(linear_from_srgb(destination) - linear_from_srgb(source));
    if (strcmp(mode, "difference") == 0)
        return abs(destination - source);
    if (strcmp(mode, "twice") == 0)
        return clamp_byte(destination - 2 * source);
    if (strcmp(mode, "add") == 0)
        return clamp_byte(source + destination);
    return -1;
}

/* The framebuffer as it was before the blended triangle, while that triangle
 * is drawn unblended onto a buffer cleared to this colour, which no source
 * of the scene has (its sources have no blue). */
static GLubyte *framebuffer_beneath;
static GLint arithmetic_viewport[4];
static const GLfloat uncovered[4] = {0.0f, 0.0f, 1.0f, 0.0f};

static void begin_wrong_blend(void)
{
    glGetIntegerv(GL_VIEWPORT, arithmetic_viewport);
    const size_t bytes = (size_t)arithmetic_viewport[2] * arithmetic_viewport[3] * 4;
    framebuffer_beneath = malloc(bytes ? bytes : 1);
    if (!framebuffer_beneath)
        abort();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(arithmetic_viewport[0], arithmetic_viewport[1], arithmetic_viewport[2],
                 arithmetic_viewport[3], GL_RGBA, GL_UNSIGNED_BYTE, framebuffer_beneath);
    GLfloat clear_colour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
    ClearColorFn clear_color = (ClearColorFn)real_function("glClearColor");
    ClearFn clear = (ClearFn)real_function("glClear");
    clear_color(uncovered[0], uncovered[1], uncovered[2], uncovered[3]);
    clear(GL_COLOR_BUFFER_BIT);
    clear_color(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
}

/* The triangle's pixels as the wrong blend unit gives them, from the
 * sources it drew and the framebuffer beneath, written over everything. */
static void end_wrong_blend(const char *mode)
{
    const GLint *v = arithmetic_viewport;
    const size_t pixels = (size_t)v[2] * v[3];
    GLubyte *sources = malloc(pixels ? pixels * 4 : 1);
    if (!sources)
        abort();
    glReadPixels(v[0], v[1], v[2], v[3], GL_RGBA, GL_UNSIGNED_BYTE, sources);
    const char *from_text = getenv("DRIVER_FIXTURE_BLEND_FROM_X");
    const long from_x = from_text ? strtol(from_text, NULL, 10) : 0;
    for (size_t i = 0; i < pixels; ++i) {
        GLubyte *source = sources + i * 4;
        const GLubyte *destination = framebuffer_beneath + i * 4;
        const int drawn = !(source[0] == 0 && source[1] == 0 && source[2] == 255);
        const int reached = v[0] + (long)(i % (size_t)v[2]) >= from_x;
        for (int channel = 0; channel < 3; ++channel) {
            const int wrong = wrong_blend(mode, channel, source[channel], destination[channel]);
            const int right = clamp_byte(destination[channel] - source[channel]);
            source[channel] = (GLubyte)(!drawn                     ? destination[channel]
                                        : reached && wrong >= 0 ? wrong
                                                                : right);
        }
        source[3] = 255;
    }
    typedef void (*WindowPosFn)(GLint, GLint);
    WindowPosFn window_pos = (WindowPosFn)real_function("glWindowPos2i");
    EnableFn disable = (EnableFn)real_function("glDisable");
    EnableFn enable = (EnableFn)real_function("glEnable");
    const GLboolean texturing = glIsEnabled(GL_TEXTURE_2D);
    disable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    window_pos(v[0], v[1]);
    glDrawPixels(v[2], v[3], GL_RGBA, GL_UNSIGNED_BYTE, sources);
    if (texturing)
        enable(GL_TEXTURE_2D);
    free(sources);
    free(framebuffer_beneath);
    framebuffer_beneath = NULL;
}

void glDisable(GLenum cap)
{
    const char *arithmetic = getenv("DRIVER_FIXTURE_BLEND_ARITHMETIC");
    if (cap == GL_BLEND && arithmetic && framebuffer_beneath)
        end_wrong_blend(arithmetic);
    if (cap == GL_BLEND && listed("DRIVER_FIXTURE_IGNORE_DISABLE", "blend_across_frames"))
        return;
    if (cap == GL_BLEND && listed("DRIVER_FIXTURE_IGNORE_DISABLE", "blend")) {
        blending_held_on = 1;
        return;
    }
    EnableFn real = (EnableFn)real_function("glDisable");
    real(cap);
}

void glEnable(GLenum cap)
{
    if ((cap == GL_TEXTURE_2D && listed("DRIVER_FIXTURE_IGNORE_ENABLE", "texture_2d")) ||
        (cap == GL_BLEND && listed("DRIVER_FIXTURE_IGNORE_ENABLE", "blend")))
        return;
    if (cap == GL_BLEND && getenv("DRIVER_FIXTURE_BLEND_ARITHMETIC") && !framebuffer_beneath) {
        begin_wrong_blend();
        return;
    }
    EnableFn real = (EnableFn)real_function("glEnable");
    real(cap);
}

static PFNGLBLENDEQUATIONEXTPROC real_blend_equation;

static int redisplay_asked;

/* Buffer swaps that reached the real one, and the equation the program
 * asked for while the fixture set another. */
static int swaps;
static GLenum equation_asked;

void glutPostRedisplay(void)
{
    typedef void (*PostRedisplayFn)(void);
    redisplay_asked = 1;
    PostRedisplayFn real = (PostRedisplayFn)real_function("glutPostRedisplay");
    real();
}

static void logged_blend_equation(GLenum mode)
{
    log_line("glBlendEquationEXT 0x%x\n", mode);
    const char *fault = getenv("DRIVER_FIXTURE_EQUATION");
    if (fault && strcmp(fault, "ignore") == 0)
        return;
    if (fault && strcmp(fault, "late") == 0 && !redisplay_asked)
        mode = GL_FUNC_ADD_EXT;
    if (fault && strcmp(fault, "lost") == 0 && redisplay_asked)
        mode = GL_FUNC_ADD_EXT;
    if (fault && strcmp(fault, "first-frame") == 0 && swaps == 0) {
        equation_asked = mode;
        mode = GL_FUNC_ADD_EXT;
    }
    if (fault && strcmp(fault, "subtract") == 0)
        mode = GL_FUNC_SUBTRACT_EXT;
    if (fault && strcmp(fault, "add") == 0)
        mode = GL_FUNC_ADD_EXT;
    if (fault && strcmp(fault, "min") == 0)
        mode = GL_MIN_EXT;
    if (fault && strcmp(fault, "max") == 0)
        mode = GL_MAX_EXT;
    real_blend_equation(mode);
}

static __GLXextFuncPtr lookup(const char *real_name, const GLubyte *name)
{
    GetProcAddressFn real = (GetProcAddressFn)real_function(real_name);
    if (strcmp((const char *)name, "glBlendEquationEXT") != 0)
        return real(name);
    log_line("%s glBlendEquationEXT\n", real_name);
    if (getenv("DRIVER_FIXTURE_NO_ENTRY_POINT"))
        return NULL;
    real_blend_equation = (PFNGLBLENDEQUATIONEXTPROC)real(name);
    return real_blend_equation ? (__GLXextFuncPtr)logged_blend_equation : NULL;
}

__GLXextFuncPtr glXGetProcAddressARB(const GLubyte *name)
{
    return lookup("glXGetProcAddressARB", name);
}

__GLXextFuncPtr glXGetProcAddress(const GLubyte *name)
{
    return lookup("glXGetProcAddress", name);
}

GLXContext glXCreateContext(Display *display, XVisualInfo *visual, GLXContext share, Bool direct)
{
    die_if_asked("create_context");
    CreateContextFn real = (CreateContextFn)real_function("glXCreateContext");
    return real(display, visual, share, direct);
}

/* The program's keyboard callback, called after noting that a key came. */
static KeyboardFn program_keyboard;
static int key_came;

static void on_keyboard(unsigned char key, int x, int y)
{
    key_came = 1;
    program_keyboard(key, x, y);
}

void glutKeyboardFunc(KeyboardFn callback)
{
    KeyboardFuncFn real = (KeyboardFuncFn)real_function("glutKeyboardFunc");
    program_keyboard = callback;
    real(callback ? on_keyboard : NULL);
}

/* The frame as DRIVER_FIXTURE_PRESENT and DRIVER_FIXTURE_UNRENDERED make
 * it, just before it is swapped. */
static void present_wrongly(void)
{
    GLint v[4];
    glGetIntegerv(GL_VIEWPORT, v);
    int x, y, width, height;
    const char *unrendered = getenv("DRIVER_FIXTURE_UNRENDERED");
    if (unrendered && sscanf(unrendered, "%d,%d,%d,%d", &x, &y, &width, &height) == 4) {
        EnableFn enable = (EnableFn)real_function("glEnable");
        EnableFn disable = (EnableFn)real_function("glDisable");
        ClearFn clear = (ClearFn)real_function("glClear");
        glScissor(x, v[3] - y - height, width, height);
        enable(GL_SCISSOR_TEST);
        clear(GL_COLOR_BUFFER_BIT);
        disable(GL_SCISSOR_TEST);
    }
    const char *how = getenv("DRIVER_FIXTURE_PRESENT");
    const int upside_down = how && strcmp(how, "upside_down") == 0;
    const int mirrored = how && strcmp(how, "mirrored") == 0;
    if (!upside_down && !mirrored)
        return;
    const size_t pixels = (size_t)v[2] * v[3];
    GLubyte *frame = malloc(pixels ? pixels * 4 : 1), *turned = malloc(pixels ? pixels * 4 : 1);
    if (!frame || !turned)
        abort();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(v[0], v[1], v[2], v[3], GL_RGBA, GL_UNSIGNED_BYTE, frame);
    for (int row = 0; row < v[3]; ++row)
        for (int column = 0; column < v[2]; ++column) {
            const int from_row = upside_down ? v[3] - 1 - row : row;
            const int from_column = mirrored ? v[2] - 1 - column : column;
            memcpy(turned + ((size_t)row * v[2] + column) * 4,
                   frame + ((size_t)from_row * v[2] + from_column) * 4, 4);
        }
    typedef void (*WindowPosFn)(GLint, GLint);
    WindowPosFn window_pos = (WindowPosFn)real_function("glWindowPos2i");
    EnableFn disable = (EnableFn)real_function("glDisable");
    EnableFn enable = (EnableFn)real_function("glEnable");
    const GLboolean texturing = glIsEnabled(GL_TEXTURE_2D);
    const GLboolean blending = glIsEnabled(GL_BLEND);
    disable(GL_TEXTURE_2D);
    disable(GL_BLEND);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    window_pos(v[0], v[1]);
    glDrawPixels(v[2], v[3], GL_RGBA, GL_UNSIGNED_BYTE, turned);
    if (texturing)
        enable(GL_TEXTURE_2D);
    if (blending)
        enable(GL_BLEND);
    free(frame);
    free(turned);
}

void glXSwapBuffers(Display *display, GLXDrawable drawable)
{
    log_line("glXSwapBuffers\n");
    if (key_came)
        die_if_asked("redraw");
    if (blending_held_on) {
        EnableFn disable = (EnableFn)real_function("glDisable");
        disable(GL_BLEND);
    }
    present_wrongly();
    const char *swap = getenv("DRIVER_FIXTURE_SWAP");
    if (swap && (strcmp(swap, "none") == 0 || (strcmp(swap, "first-only") == 0 && swaps > 0)))
        return;
    ++swaps;
    SwapBuffersFn real = (SwapBuffersFn)real_function("glXSwapBuffers");
    real(display, drawable);
    const char *fault = getenv("DRIVER_FIXTURE_EQUATION");
    if (fault && strcmp(fault, "first-frame") == 0 && swaps == 1 && equation_asked) {
        /* The equation asked for from now on, and a second start-up frame
         * drawn with it at once, as GLUT draws one now and then. */
        real_blend_equation(equation_asked);
        typedef void (*PostRedisplayFn)(void);
        ((PostRedisplayFn)real_function("glutPostRedisplay"))();
    }
}
