/*
 * Preloaded into the program under measurement with LD_PRELOAD: after each
 * buffer swap it appends the CLOCK_MONOTONIC time of the swap's return, in
 * nanoseconds, as one line to the file named in SWAP_STAMP_FILE.  The
 * benchmark reads the file from outside to learn when frames were shown and
 * how many.  Without SWAP_STAMP_FILE the swap is only passed on.
 */
#define _GNU_SOURCE
#include <GL/glx.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef void (*SwapBuffersFn)(Display *, GLXDrawable);

void glXSwapBuffers(Display *display, GLXDrawable drawable)
{
    static SwapBuffersFn real;
    static int fd = -2;
    if (!real)
        real = (SwapBuffersFn)dlsym(RTLD_NEXT, "glXSwapBuffers");
    real(display, drawable);

    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (fd == -2) {
        const char *path = getenv("SWAP_STAMP_FILE");
        fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    if (fd < 0)
        return;
    char line[32];
    const int length =
        snprintf(line, sizeof line, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    if (write(fd, line, (size_t)length) < 0) {
        /* A lost stamp shows as a missing frame in the benchmark. */
    }
}
