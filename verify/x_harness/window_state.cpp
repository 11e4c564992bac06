/*
 * Judges a window by the properties set on it, and asks crash dialogs to close by a client
 * message. The windows belong to other clients and may vanish between two requests, so the reads
 * and the message go through request_accepted, and a refused one counts as no answer.
 */
#include "x_harness/window_state.h"

#include "x_harness/window_owner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace x_harness {

namespace {

// The window's WM_STATE (NormalState, IconicState...), when it has one.
std::optional<long> wm_state(Display *display, Window window)
{
    const Atom wm_state_atom = XInternAtom(display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char *data = nullptr;
    std::optional<long> state;
    // A property of another type comes back with no items, which the count rejects. Xlib hands
    // over items of format 32 as longs, whatever the size of a long, hence the cast.
    if (request_accepted(display,
                         [&] {
                             XGetWindowProperty(display, window, wm_state_atom, 0, 2, False,
                                                wm_state_atom, &type, &format, &items, &left,
                                                &data);
                         }) &&
        data && format == 32 && items >= 1)
        state = reinterpret_cast<long *>(data)[0];
    if (data)
        XFree(data);
    return state;
}

bool of_wine_debugger(Display *display, Window window)
{
    XClassHint hint = {};
    if (!request_accepted(display, [&] { XGetClassHint(display, window, &hint); }))
        return false;
    const bool debugger = hint.res_name && std::strcmp(hint.res_name, "winedbg.exe") == 0;
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return debugger;
}

}  // namespace

bool window_minimised(Display *display, Window window)
{
    // WM_STATE settles it either way: a window started minimised and since restored may still ask
    // for IconicState in its hints, but NormalState here gives false.
    if (const std::optional<long> state = wm_state(display, window))
        return *state == IconicState;
    XWMHints *hints = nullptr;
    request_accepted(display, [&] { hints = XGetWMHints(display, window); });
    const bool iconic =
        hints && (hints->flags & StateHint) && hints->initial_state == IconicState;
    if (hints)
        XFree(hints);
    return iconic;
}

bool close_wine_crash_dialogs(Display *display, pid_t ancestor)
{
    bool closed = false;
    for (Window dialog : find_windows(display, "Program Error")) {
        const std::optional<pid_t> owner = window_client_pid(display, dialog);
        if (!owner || !is_process_or_descendant(*owner, ancestor) ||
            !of_wine_debugger(display, dialog))
            continue;
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = dialog;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // The request stands left of the ||, so that it is made for each dialog: with `closed`
        // first, a second dialog would be skipped once the first had been asked. True means a
        // message was accepted, not that the dialog has gone.
        closed = request_accepted(display, [&] {
                     XSendEvent(display, dialog, False, NoEventMask, &event);
                 }) ||
                 closed;
    }
    return closed;
}

}  // namespace x_harness
