/* focus_keeper: a stand-in for what keeps keys from a window on some desktops,
 * for the tests of key delivery.  Runs on $DISPLAY until killed.
 *
 *   focus_keeper none   puts the input focus back to None whenever another
 *                       client moves it, as Weston's window manager does under
 *                       XWayland: a key typed through XTest reaches no window.
 *   focus_keeper grab   holds the keyboard grabbed: the focus can be set, but
 *                       every typed key comes to this client instead.
 *
 * Writes "ready" and a newline to standard output once it is in the way. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

static void keep_focus_on_none(Display *display)
{
    XEvent event;
    Window focus;
    int revert_to;
    /* The root window hears of every change of focus below it. */
    XSelectInput(display, DefaultRootWindow(display), FocusChangeMask);
    XSetInputFocus(display, None, RevertToNone, CurrentTime);
    XSync(display, False);
    puts("ready");
    fflush(stdout);
    for (;;) {
        XNextEvent(display, &event);
        if (event.type != FocusIn)
            continue;
        XGetInputFocus(display, &focus, &revert_to);
        if (focus != None)
            XSetInputFocus(display, None, RevertToNone, CurrentTime);
    }
}

static int hold_keyboard(Display *display)
{
    XEvent event;
    if (XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                      CurrentTime) != GrabSuccess) {
        fputs("focus_keeper: the keyboard could not be grabbed\n", stderr);
        return 1;
    }
    XSync(display, False);
    puts("ready");
    fflush(stdout);
    for (;;)
        XNextEvent(display, &event);
}

int main(int argc, char **argv)
{
    Display *display = XOpenDisplay(NULL);
    if (argc != 2 || (strcmp(argv[1], "none") != 0 && strcmp(argv[1], "grab") != 0)) {
        fputs("usage: focus_keeper none|grab\n", stderr);
        return 2;
    }
    if (!display) {
        fputs("focus_keeper: cannot open the display\n", stderr);
        return 1;
    }
    if (strcmp(argv[1], "none") == 0)
        keep_focus_on_none(display);
    return hold_keyboard(display);
}
