#include "x_harness/x_display.h"

#include "run_clock/run_clock.h"
#include "x_harness/x_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <cstring>
#include <sstream>
#include <thread>

namespace x_harness {

namespace {

using Clock = run_clock::Clock;

const char *const connection_lost_account = "the connection to the display was lost";

// Seconds for a server to answer a new connection, and the last requests of
// one being closed.
constexpr double open_timeout = 10.0;
constexpr double close_timeout = 2.0;

int last_x_error;

int remember_x_error(Display *, XErrorEvent *event)
{
    last_x_error = event->error_code;
    return 0;
}

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

bool is_mapped(Display *display, Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

void collect_in_tree(Display *display, Window parent, const std::string &title,
                     bool mapped_only, std::vector<Window> &found)
{
    Window root, parent_of_parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parent_of_parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        if (window_title(display, children[i]) == title &&
            (!mapped_only || is_mapped(display, children[i])))
            found.push_back(children[i]);
        else
            collect_in_tree(display, children[i], title, mapped_only, found);
    }
    if (children)
        XFree(children);
}

// Where a channel lies in a pixel, from its colour mask: the position of
// its lowest bit and how many bits it has.
struct Channel {
    int shift = 0;
    int bits = 0;
};

Channel channel_of(unsigned long mask)
{
    Channel channel;
    if (mask == 0)
        return channel;
    while (!(mask & 1)) {
        mask >>= 1;
        ++channel.shift;
    }
    for (; mask & 1; mask >>= 1)
        ++channel.bits;
    return channel;
}

std::uint8_t channel_value(unsigned long pixel, Channel channel)
{
    if (channel.bits == 0)
        return 0;
    return picture::code_value((pixel >> channel.shift) & ((1ul << channel.bits) - 1),
                               channel.bits);
}

// The key's code in the server's core key map, asked for each time.  Not
// XKeysymToKeycode: Xlib's XKB map is fetched again once XTest's device has
// typed, and on a connection cut meanwhile (a stop signal does that) Xlib
// then reads a map it never got.  0 when there is no such key, or no answer.
KeyCode key_code(Display *display, const std::string &key_name)
{
    const KeySym symbol = XStringToKeysym(key_name.c_str());
    if (symbol == NoSymbol || connection_lost(display))
        return 0;
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    int per_code = 0;
    KeySym *map = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1,
                                      &per_code);
    if (map == nullptr)
        return 0;
    KeyCode found = 0;
    // The key whose unshifted symbol it is, as Xlib's own lookup prefers.
    for (int column = 0; column < per_code && found == 0; ++column)
        for (int code = first; code <= last && found == 0; ++code)
            if (map[(code - first) * per_code + column] == symbol)
                found = static_cast<KeyCode>(code);
    XFree(map);
    return found;
}

// The pointer goes to the middle of the window first, so that the key is not
// taken by a child window of the focus that happens to lie under it.
void type_key(Display *display, Window window, const WindowGeometry &geometry, KeyCode code)
{
    XWarpPointer(display, None, window, 0, 0, 0, 0, geometry.width / 2, geometry.height / 2);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
}

// Where the input focus is; empty when the server did not answer (Xlib then
// fills in whatever its reply buffer held).
std::optional<Window> input_focus(Display *display)
{
    Window focus = None;
    int revert_to;
    XGetInputFocus(display, &focus, &revert_to);
    if (connection_lost(display))
        return std::nullopt;
    return focus;
}

std::string describe_focus(Window focus)
{
    if (focus == None)
        return "None";
    if (focus == PointerRoot)
        return "PointerRoot";
    std::ostringstream text;
    text << "window 0x" << std::hex << focus;
    return text.str();
}

// Sets the input focus on the window and returns where it is after a while:
// a window manager that disagrees takes it back within milliseconds, so the
// focus is read three times over 150 ms, and the first holder other than the
// window is returned.  Where no other client can contest it, it is read once.
// Empty when the server did not answer.
std::optional<Window> give_focus(Display *display, Window window, bool contested)
{
    request_accepted(display,
                     [&] { XSetInputFocus(display, window, RevertToParent, CurrentTime); });
    if (!contested)
        return input_focus(display);
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::optional<Window> holder = input_focus(display);
        if (holder != window)
            return holder;
    }
    return window;
}

bool poll_until(const std::function<bool()> &condition, double seconds)
{
    const auto deadline = run_clock::deadline_after(seconds);
    // Checked every millisecond: what it waits for (a redraw, an exit) is
    // usually a few milliseconds away.
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A press and a release, as the server would deliver them to the window with
// the pointer in its middle; only clients that take key events on the window
// itself get them.
// False when the server did not answer.
bool send_key_events(Display *display, Window window, const XWindowAttributes &attributes,
                     KeyCode code)
{
    XEvent event = {};
    XKeyEvent &key = event.xkey;
    key.display = display;
    key.window = window;
    key.root = attributes.root;
    key.subwindow = None;
    key.time = CurrentTime;
    key.x = attributes.width / 2;
    key.y = attributes.height / 2;
    Window child;
    if (!XTranslateCoordinates(display, window, attributes.root, key.x, key.y, &key.x_root,
                               &key.y_root, &child))
        return false;
    key.same_screen = True;
    key.keycode = code;
    key.type = KeyPress;
    XSendEvent(display, window, False, KeyPressMask, &event);
    key.type = KeyRelease;
    XSendEvent(display, window, False, KeyReleaseMask, &event);
    return true;
}

// Sends the key to the window, `why_sent` saying why it was not typed; a
// failed send leaves the delivery `failed_send`.
KeyDelivery send_directly(Display *display, Window window, const XWindowAttributes &attributes,
                          KeyCode code, KeyRoute failed_send, const std::string &why_sent)
{
    if (!(attributes.all_event_masks & KeyPressMask))
        return {failed_send, why_sent + "; no client takes key events on the window"};
    bool sent = false;
    if (!request_accepted(display,
                          [&] { sent = send_key_events(display, window, attributes, code); }) ||
        !sent)
        return {failed_send,
                why_sent + "; " +
                    (connection_lost(display) ? connection_lost_account : "the window is gone")};
    return {KeyRoute::sent, "sent to the window directly (XSendEvent): " + why_sent};
}

// Asked without XTest's own library, which prints that the extension is
// missing at every call.
bool has_xtest(Display *display)
{
    int opcode, event_base, error_base;
    return XQueryExtension(display, "XTEST", &opcode, &event_base, &error_base);
}

}  // namespace

void DisplayCloser::operator()(Display *display) const
{
    close_connection(display, close_timeout);
}

DisplayHandle open_display(const std::string &name)
{
    XSetErrorHandler(remember_x_error);
    return DisplayHandle(open_connection(name, open_timeout));
}

bool request_accepted(Display *display, const std::function<void()> &request)
{
    XSync(display, False);
    last_x_error = 0;
    request();
    XSync(display, False);
    return last_x_error == 0 && !connection_lost(display);
}

void wait_for_news(Display *display, int timeout_ms)
{
    XFlush(display);
    pollfd ready = {ConnectionNumber(display), POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) > 0)
        XEventsQueued(display, QueuedAfterReading);
}

void follow_property_changes(Display *display, Window window)
{
    request_accepted(display, [&] { XSelectInput(display, window, PropertyChangeMask); });
}

std::vector<Window> find_windows(Display *display, const std::string &title, bool mapped_only)
{
    std::vector<Window> found;
    collect_in_tree(display, DefaultRootWindow(display), title, mapped_only, found);
    return found;
}

std::optional<Window> find_window(Display *display, const std::string &title, double seconds,
                                  const std::vector<Window> &ignored)
{
    const auto deadline = run_clock::deadline_after(seconds);
    for (;;) {
        for (Window window : find_windows(display, title))
            if (std::find(ignored.begin(), ignored.end(), window) == ignored.end())
                return window;
        if (Clock::now() > deadline || connection_lost(display))
            return std::nullopt;
        pause_briefly();
    }
}

WindowCreations::WindowCreations(Display *display) : display_(display)
{
    request_accepted(display_, [&] {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    });
}

void WindowCreations::take_creations()
{
    // The events are queued before the window can be found mapped; other
    // events stay queued for whoever watches them.
    XEvent event;
    auto is_creation = [](Display *, XEvent *event, XPointer) -> Bool {
        return event->type == CreateNotify;
    };
    while (XCheckIfEvent(display_, &event, is_creation, nullptr)) {
        WindowGeometry geometry;
        geometry.x = event.xcreatewindow.x;
        geometry.y = event.xcreatewindow.y;
        geometry.width = event.xcreatewindow.width;
        geometry.height = event.xcreatewindow.height;
        creations_.emplace_back(event.xcreatewindow.window, geometry);
    }
}

std::optional<WindowGeometry> WindowCreations::created(Window window)
{
    take_creations();
    for (const auto &[made, geometry] : creations_)
        if (made == window)
            return geometry;
    return std::nullopt;
}

const std::vector<std::pair<Window, WindowGeometry>> &WindowCreations::made()
{
    take_creations();
    return creations_;
}

std::optional<WindowGeometry> window_geometry(Display *display, Window window)
{
    XWindowAttributes attributes;
    if (!request_accepted(display, [&] { XGetWindowAttributes(display, window, &attributes); }))
        return std::nullopt;
    WindowGeometry geometry;
    Window child;
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &geometry.x, &geometry.y,
                               &child))
        return std::nullopt;
    geometry.width = attributes.width;
    geometry.height = attributes.height;
    return geometry;
}

std::optional<std::string> window_title(Display *display, Window window)
{
    char *name = nullptr;
    if (!XFetchName(display, window, &name) || name == nullptr)
        return std::nullopt;
    std::string title = name;
    XFree(name);
    return title;
}

std::optional<std::string> shown_title(Display *display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *value = nullptr;
    std::optional<std::string> title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(display, "UTF8_STRING", False), &type, &format,
                           &count, &after, &value) == Success &&
        value && format == 8)
        title = std::string(reinterpret_cast<const char *>(value), count);
    if (value)
        XFree(value);
    return title ? title : window_title(display, window);
}

std::optional<picture::Frame> read_window(Display *display, Window window)
{
    const auto geometry = window_geometry(display, window);
    if (!geometry || geometry->width <= 0 || geometry->height <= 0 || !is_mapped(display, window))
        return std::nullopt;
    XImage *image = nullptr;
    request_accepted(display, [&] {
        image = XGetImage(display, window, 0, 0, geometry->width, geometry->height, AllPlanes,
                          ZPixmap);
    });
    if (image == nullptr)
        return std::nullopt;

    const Channel red = channel_of(image->red_mask), green = channel_of(image->green_mask),
                  blue = channel_of(image->blue_mask);
    picture::Frame frame;
    frame.width = image->width;
    frame.height = image->height;
    frame.bits = {red.bits, green.bits, blue.bits};
    frame.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height);
    const std::uint32_t one = 1;
    const bool host_lsb_first = *reinterpret_cast<const unsigned char *>(&one) == 1;
    if (image->bits_per_pixel == 32 && (image->byte_order == LSBFirst) == host_lsb_first &&
        std::max({red.bits, green.bits, blue.bits}) <= 10) {
        // Every screen of 24 or 30 bits: the pixels read in place, each
        // channel's code turned to 8 bits through a table.
        std::vector<std::uint8_t> values[3];
        const Channel channels[3] = {red, green, blue};
        for (int c = 0; c < 3; ++c)
            for (unsigned long code = 0; code < (1ul << channels[c].bits); ++code)
                values[c].push_back(channel_value(code << channels[c].shift, channels[c]));
        for (int y = 0; y < frame.height; ++y) {
            const char *line = image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
            picture::Rgb *out = frame.pixels.data() + static_cast<std::size_t>(y) * frame.width;
            for (int x = 0; x < frame.width; ++x) {
                std::uint32_t pixel;
                std::memcpy(&pixel, line + 4 * x, sizeof pixel);
                const auto code = [&](int c) {
                    return values[c][(pixel >> channels[c].shift) & ((1u << channels[c].bits) - 1)];
                };
                out[x] = {code(0), code(1), code(2)};
            }
        }
    } else {
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                frame.pixels[static_cast<std::size_t>(y) * frame.width + x] = {
                    channel_value(pixel, red), channel_value(pixel, green),
                    channel_value(pixel, blue)};
            }
        }
    }
    XDestroyImage(image);
    return frame;
}

std::optional<picture::Frame> wait_for_stable_frame(Display *display, Window window,
                                                    double seconds)
{
    const auto deadline = run_clock::deadline_after(seconds);
    std::optional<picture::Frame> previous;
    for (;;) {
        std::optional<picture::Frame> frame = read_window(display, window);
        const auto geometry = window_geometry(display, window);
        const bool drawn = frame && geometry && frame->width == geometry->width &&
                           frame->height == geometry->height &&
                           std::any_of(frame->pixels.begin(), frame->pixels.end(),
                                       [](picture::Rgb pixel) { return pixel != picture::Rgb{}; });
        if (drawn && previous && *frame == *previous)
            return frame;
        previous = drawn ? std::move(frame) : std::nullopt;
        if (Clock::now() > deadline || connection_lost(display))
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool send_key(Display *display, Window window, const std::string &key_name)
{
    const KeyCode code = key_code(display, key_name);
    const auto geometry = window_geometry(display, window);
    if (code == 0 || !geometry)
        return false;
    return request_accepted(display, [&] {
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        type_key(display, window, *geometry, code);
    });
}

KeyDelivery deliver_key(Display *display, Window window, const std::string &key_name,
                        const std::function<bool()> &acted_on, double seconds,
                        bool focus_contested)
{
    const KeyCode code = key_code(display, key_name);
    if (code == 0)
        return {KeyRoute::undelivered, connection_lost(display)
                                           ? connection_lost_account
                                           : "the key map has no " + key_name + " key"};
    XWindowAttributes attributes;
    if (!request_accepted(display, [&] { XGetWindowAttributes(display, window, &attributes); }))
        return {KeyRoute::undelivered,
                connection_lost(display) ? connection_lost_account : "the window is gone"};
    const WindowGeometry geometry = {0, 0, attributes.width, attributes.height};
    if (!has_xtest(display))
        return send_directly(display, window, attributes, code, KeyRoute::undelivered,
                             "the server has no XTest extension");

    // A key typed into the focused window was delivered, whatever comes of
    // sending it again: its client may be slow to act, or gone by then.
    KeyRoute failed_send = KeyRoute::undelivered;
    std::string why_sent;
    const std::optional<Window> holder = give_focus(display, window, focus_contested);
    if (!holder)
        return {KeyRoute::undelivered, connection_lost_account};
    // Under a grab of the server no other client (a second check on this
    // display) can move the focus between the look at it and the key.
    std::optional<Window> holder_at_key = holder;
    if (*holder == window &&
        !request_accepted(display, [&] {
            XGrabServer(display);
            holder_at_key = input_focus(display);
            if (holder_at_key == window)
                type_key(display, window, geometry, code);
            XUngrabServer(display);
        }))
        return {KeyRoute::undelivered,
                connection_lost(display) ? connection_lost_account : "the window is gone"};
    if (*holder != window) {
        why_sent = "the input focus stayed on " + describe_focus(*holder);
    } else if (holder_at_key != window) {
        why_sent = "the input focus moved to " + describe_focus(holder_at_key.value_or(None)) +
                   " before the key";
    } else {
        const std::string typed = "typed through XTest with the input focus on the window";
        // The typed key counts once acted on; a server that stops answering
        // meanwhile ends the wait at once.
        if (!acted_on ||
            poll_until([&] { return connection_lost(display) || acted_on(); }, seconds)) {
            if (acted_on && connection_lost(display))
                return {KeyRoute::typed, typed + "; then " + connection_lost_account};
            return {KeyRoute::typed, typed};
        }
        std::ostringstream text;
        text << typed << ", it was not acted on within " << seconds << " s";
        why_sent = text.str();
        failed_send = KeyRoute::typed;
    }
    return send_directly(display, window, attributes, code, failed_send, why_sent);
}

bool resize_window(Display *display, Window window, int width, int height)
{
    return request_accepted(display, [&] {
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    });
}
}  // namespace x_harness
