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
 *   x_standin stop-server-at-start
 *                              stops the X server (SIGSTOP) 1.5 s after it
 *                              starts, before its window shows.
 *   x_standin stop-server-on-focus
 *                              shows a white window and stops the server as
 *                              soon as the window gets the input focus (as
 *                              the check gives it for the redraw key).
 *   x_standin stop-server-on-escape
 *                              shows a white window, draws it again on a key
 *                              and stops the server on Escape.
 *   x_standin end-on-escape-stopping-the-server
 *                              the same, but half a second after Escape,
 *                              and then ends with exit status 1, as the
 *                              program would: the server is stopped once the
 *                              check has nothing more to wait for.
 *
 * The server stopped is the Xvfb that our parent (the check) started: a
 * process of that name whose parent is ours.
 * Exit status 3 when the display cannot be opened. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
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

/* The pid of the Xvfb that our parent started, or 0. */
static pid_t sibling_server(void)
{
    DIR *directory = opendir("/proc");
    pid_t found = 0;
    for (struct dirent *entry; directory && !found && (entry = readdir(directory));) {
        char path[300], text[512] = "";
        snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        FILE *file = fopen(path, "r");
        if (!file)
            continue;
        const size_t length = fread(text, 1, sizeof text - 1, file);
        fclose(file);
        text[length] = '\0';
        /* "PID (NAME) STATE PARENT ...", NAME as it is: no other "(Xvfb)". */
        const char *open = strchr(text, '('), *close = strrchr(text, ')');
        char state;
        int parent;
        if (open && close == open + 5 && strncmp(open, "(Xvfb)", 6) == 0 &&
            sscanf(close + 1, " %c %d", &state, &parent) == 2 && parent == getppid())
            found = (pid_t)atoi(entry->d_name);
    }
    if (directory)
        closedir(directory);
    return found;
}

/* Stops that server and waits for ever. */
static void stop_server_and_go_on(pid_t server)
{
    if (server == 0)
        fprintf(stderr, "x_standin: no Xvfb of our parent's to stop\n");
    else
        kill(server, SIGSTOP);
}

static void stop_server(pid_t server)
{
    stop_server_and_go_on(server);
    wait_for_ever();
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
    const pid_t server = sibling_server();
    if (strcmp(mode, "stop-server-at-start") == 0) {
        usleep(1500000);
        stop_server(server);
    }
    if (strcmp(mode, "stop-server-on-focus") == 0) {
        const Window window = show_window(display, white);
        XSelectInput(display, window, KeyPressMask | ExposureMask | FocusChangeMask);
        for (;;) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == FocusIn)
                stop_server(server);
        }
    }
    const int on_escape_grab = strcmp(mode, "grab-on-escape") == 0;
    const int on_escape_end = strcmp(mode, "end-on-escape-stopping-the-server") == 0;
    if (on_escape_grab || on_escape_end || strcmp(mode, "stop-server-on-escape") == 0) {
        const Window window = show_window(display, white);
        for (;;) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != KeyPress)
                continue;
            if (XLookupKeysym(&event.xkey, 0) == XK_Escape) {
                if (on_escape_end) {
                    /* Once the server has answered what the check asked
                     * with the key. */
                    usleep(500000);
                    stop_server_and_go_on(server);
                    return 1;
                }
                if (!on_escape_grab)
                    stop_server(server);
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
