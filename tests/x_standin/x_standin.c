/* x_standin: a stand-in for a program under test that treats the X server
 * badly, for the tests of reverse-blend-check's bounded waits.  Its window
 * has the program's title; it runs on $DISPLAY until killed.
 *
 *   x_standin grab-at-start    grabs the server 1.5 s after it starts (once
 *                              the check has asked the driver), before its
 *                              window shows: no other client is answered.
 *   x_standin grab-unsettled   shows a window whose colour keeps changing
 *                              (repainted every 30 ms), then grabs the
 *                              server after 1 s.
 *   x_standin grab-on-escape   shows a white window, draws it again on a key
 *                              (as the program does) and grabs the server on
 *                              Escape.
 *   x_standin unsettled        shows a window whose colour keeps changing.
 *   x_standin leave-window     shows a white window, leaves it behind in the
 *                              server (close-down mode RetainPermanent) and
 *                              ends with exit status 1 at once.
 *
 * Exit status 3 when the display cannot be opened. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char title[] = "Reverse subtractive blending";

static Window show_window(Display *display, unsigned long colour)
{
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300,
                                              300, 0, colour, colour);
    XStoreName(display, window, title);
    XSelectInput(display, window, KeyPressMask | ExposureMask);
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

/* Repaints the window in a new grey every 30 ms for `seconds`, or for ever
 * when `seconds` is negative. */
static void keep_changing(Display *display, Window window, double seconds)
{
    unsigned long shade = 0x40;
    for (double waited = 0; seconds < 0 || waited < seconds; waited += 0.03) {
        shade = shade == 0xC0 ? 0x40 : shade + 0x10;
        XSetWindowBackground(display, window, shade * 0x010101);
        XClearWindow(display, window);
        XSync(display, False);
        usleep(30000);
    }
}

static void wait_for_ever(void)
{
    for (;;)
        pause();
}

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    Display *display = XOpenDisplay(NULL);
    if (display == NULL)
        return 3;
    const unsigned long white = WhitePixel(display, DefaultScreen(display));
    if (strcmp(mode, "grab-at-start") == 0) {
        usleep(1500000);
        XGrabServer(display);
        show_window(display, white);
        wait_for_ever();
    }
    if (strcmp(mode, "grab-unsettled") == 0 || strcmp(mode, "unsettled") == 0) {
        const Window window = show_window(display, white);
        if (strcmp(mode, "unsettled") == 0)
            keep_changing(display, window, -1);
        keep_changing(display, window, 1.0);
        XGrabServer(display);
        XSync(display, False);
        wait_for_ever();
    }
    if (strcmp(mode, "grab-on-escape") == 0) {
        const Window window = show_window(display, white);
        for (;;) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != KeyPress)
                continue;
            if (XLookupKeysym(&event.xkey, 0) == XK_Escape) {
                XGrabServer(display);
                XSync(display, False);
                wait_for_ever();
            }
            XClearWindow(display, window);
            XFlush(display);
        }
    }
    if (strcmp(mode, "leave-window") == 0) {
        show_window(display, white);
        XSetCloseDownMode(display, RetainPermanent);
        XCloseDisplay(display);
        return 1;
    }
    fprintf(stderr, "x_standin: unknown mode \"%s\"\n", mode);
    return 2;
}
