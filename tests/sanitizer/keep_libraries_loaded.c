/*
 * Keeps every shared library loaded until the process ends, for the
 * sanitized test runs.
 *
 * GLUT closes its display from an exit handler, and Mesa then unloads its
 * driver (swrast_dri.so) before LeakSanitizer's own check at exit.  Memory
 * that the driver's globals still held would then count as leaked, and its
 * allocation stacks would point into a library no longer mapped, which no
 * suppression can name.  With dlclose a no-op the check sees what the process
 * really leaked, with the library's name on each frame.
 *
 * Linked into the test programs and preloaded (after the sanitizer runtime)
 * into the program under test.
 */
int dlclose(void *handle)
{
    (void)handle;
    return 0;
}
