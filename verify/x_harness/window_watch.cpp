#include "x_harness/window_watch.h"

#include "x_harness/x_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <algorithm>
#include <poll.h>
#include <sstream>
#include <thread>

namespace x_harness {

namespace {

// How long the window must stay unchanged before it counts as settled: longer
// than a window manager takes between the configure requests of one placement,
// shorter than a tester notices.
constexpr auto quiet_period = std::chrono::milliseconds(300);
constexpr auto read_interval = std::chrono::milliseconds(50);

struct Rectangle {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool meets(const Rectangle &other) const
    {
        return left < other.right && other.left < right && top < other.bottom &&
               other.top < bottom;
    }
};

// The client window in a window manager's frame: the first window at or
// under `window` that carries WM_STATE, which window managers set on the
// windows they manage.
std::optional<Window> client_window(Display *display, Window window, int depth = 0)
{
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *value = nullptr;
    if (XGetWindowProperty(display, window, wm_state, 0, 0, False, AnyPropertyType, &type,
                           &format, &count, &after, &value) == Success && value)
        XFree(value);
    if (type != 0)
        return window;
    Window root, parent, *children = nullptr;
    unsigned int child_count = 0;
    std::optional<Window> client;
    if (depth < 4 && XQueryTree(display, window, &root, &parent, &children, &child_count))
        for (unsigned int i = 0; i < child_count && !client; ++i)
            client = client_window(display, children[i], depth + 1);
    if (children)
        XFree(children);
    return client;
}

// Its id and the title of the window a person sees there: a window
// manager's frame (i3's included, which has a title of its own) is named by
// its client.
std::string describe_window(Display *display, Window window)
{
    std::ostringstream text;
    text << "0x" << std::hex << window << std::dec;
    const std::optional<Window> client = client_window(display, window);
    std::optional<std::string> title = shown_title(display, client.value_or(window));
    if (!title && client)
        title = shown_title(display, window);
    if (title)
        text << " \"" << *title << "\"";
    else
        text << " (untitled)";
    return text.str();
}

// The window's siblings above it, bottom to top; empty at the root.
std::vector<Window> siblings_above(Display *display, Window window, Window &parent)
{
    Window root, *children = nullptr;
    unsigned int count = 0;
    parent = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return {};
    if (children)
        XFree(children);
    if (parent == 0)
        return {};
    Window grandparent;
    if (!XQueryTree(display, parent, &root, &grandparent, &children, &count))
        return {};
    std::vector<Window> stack(children, children + count);
    if (children)
        XFree(children);
    const auto self = std::find(stack.begin(), stack.end(), window);
    return self == stack.end() ? std::vector<Window>{} : std::vector<Window>(self + 1, stack.end());
}

const char *const nothing_drawn = "nothing was drawn into the window since it took its size";

// `still`: it covers the window now, else it did until a moment ago.
std::string covered_account(const CoveringWindow &covering, bool still = true)
{
    return std::string("the window ") + (still ? "is" : "was") + " covered by window " +
           covering.description + ": what the screen " + (still ? "shows" : "showed") +
           " there is that window's, not the driver's";
}

bool one_colour(const picture::Frame &frame)
{
    return std::all_of(frame.pixels.begin(), frame.pixels.end(),
                       [&](picture::Rgb pixel) { return pixel == frame.pixels.front(); });
}

bool all_black(const picture::Frame &frame)
{
    return std::all_of(frame.pixels.begin(), frame.pixels.end(),
                       [](picture::Rgb pixel) { return pixel == picture::Rgb{}; });
}

// Once the window's size has settled, nothing brings it back within the
// screen: no later read can do better than the first.
const char *const beyond_screen =
    "the window reaches beyond the screen, where it cannot be read back";

// Why a viewable window of this size cannot be read back, if it cannot.
std::string why_unreadable(Display *display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return "the window is gone";
    if (attributes.map_state != IsViewable)
        return "the window is not shown (unmapped, or on another workspace)";
    const auto geometry = window_geometry(display, window);
    if (geometry && (geometry->x < 0 || geometry->y < 0 ||
                     geometry->x + geometry->width > WidthOfScreen(attributes.screen) ||
                     geometry->y + geometry->height > HeightOfScreen(attributes.screen)))
        return beyond_screen;
    return "the window could not be read back";
}

// The window that the root's `property` names, when that window names
// itself the same way (a window manager that died leaves the root's
// property behind, naming a window that is gone).
std::optional<Window> window_named_by(Display *display, Window window, const char *property)
{
    const Atom atom = XInternAtom(display, property, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *value = nullptr;
    std::optional<Window> named;
    if (request_accepted(display, [&] {
            XGetWindowProperty(display, window, atom, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &value);
        }) &&
        value && format == 32 && count == 1)
        named = *reinterpret_cast<Window *>(value);
    if (value)
        XFree(value);
    return named;
}

}  // namespace

DisplayManagers find_display_managers(Display *display)
{
    DisplayManagers managers;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    if (!request_accepted(display, [&] { XGetWindowAttributes(display, root, &attributes); }))
        return managers;
    const long others = attributes.all_event_masks & ~attributes.your_event_mask;
    const std::optional<Window> check = window_named_by(display, root, "_NET_SUPPORTING_WM_CHECK");
    if (check && window_named_by(display, *check, "_NET_SUPPORTING_WM_CHECK") == check) {
        const std::optional<std::string> name = shown_title(display, *check);
        managers.window_manager = (name ? *name + ", " : std::string()) +
                                  "named by _NET_SUPPORTING_WM_CHECK";
    } else if (others & SubstructureRedirectMask) {
        managers.window_manager = "a client redirects the root window's substructure";
    }
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    if (XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None)
        managers.compositor = selection + " is owned";
    if (others & FocusChangeMask)
        managers.focus_follower = "a client follows the input focus on the root window";
    return managers;
}

std::optional<CoveringWindow> find_covering_window(Display *display, Window window)
{
    const auto geometry = window_geometry(display, window);
    if (!geometry)
        return std::nullopt;
    const Rectangle ours{geometry->x, geometry->y, geometry->x + geometry->width,
                         geometry->y + geometry->height};
    // A window covers ours when it is above ours among its siblings, or above
    // one of our ancestors (a window manager's frame) among theirs.
    for (Window below = window;;) {
        Window parent;
        const std::vector<Window> above = siblings_above(display, below, parent);
        if (parent == 0)
            return std::nullopt;
        int parent_x = 0, parent_y = 0;
        Window child;
        if (!XTranslateCoordinates(display, parent, DefaultRootWindow(display), 0, 0, &parent_x,
                                   &parent_y, &child))
            return std::nullopt;
        for (Window sibling : above) {
            XWindowAttributes attributes;
            if (!request_accepted(display, [&] { XGetWindowAttributes(display, sibling, &attributes); }) ||
                attributes.map_state != IsViewable || attributes.c_class != InputOutput)
                continue;
            const int left = parent_x + attributes.x, top = parent_y + attributes.y;
            const Rectangle theirs{left, top, left + attributes.width + 2 * attributes.border_width,
                                   top + attributes.height + 2 * attributes.border_width};
            if (theirs.meets(ours))
                return CoveringWindow{sibling, describe_window(display, sibling)};
        }
        below = parent;
    }
}

WindowWatch::WindowWatch(Display *display, Window window, bool no_window_manager,
                         std::optional<WindowGeometry> created)
    : display_(display),
      window_(window),
      quiet_period_(no_window_manager ? Clock::duration::zero() : quiet_period)
{
    // Under a grab of the server, so that nothing the program does falls
    // between the look at the window and the events that follow it: a frame
    // presented just before is in what is read here, and one after it sends
    // Damage.
    int error_base;
    XWindowAttributes attributes;
    bool known = false, covered = false;
    std::optional<picture::Frame> shown;
    request_accepted(display_, [&] {
        XGrabServer(display_);
        XSelectInput(display_, window_, StructureNotifyMask | ExposureMask);
        if (XDamageQueryExtension(display_, &damage_event_base_, &error_base))
            damage_ = XDamageCreate(display_, window_, XDamageReportRawRectangles);
        known = XGetWindowAttributes(display_, window_, &attributes);
        if (known && attributes.map_state == IsViewable) {
            covered = find_covering_window(display_, window_).has_value();
            if (!covered)
                shown = read_window(display_, window_);
        }
        XUngrabServer(display_);
    });
    if (known) {
        width_ = attributes.width;
        height_ = attributes.height;
        // Shown already: drawn, unless nothing but black is there yet.  Under
        // another window what it shows cannot be seen (nor its drawing, which
        // Damage does not report there): it counts as drawn, and is read once
        // uncovered.
        drawn_ = covered || (shown && !all_black(*shown));
        if (drawn_ && shown)
            start_read_ = std::move(shown);
    } else {
        destroyed_ = true;
    }
    first_width_ = created ? created->width : width_;
    first_height_ = created ? created->height : height_;
    last_change_ = watch_start_ = Clock::now();
}

WindowWatch::~WindowWatch()
{
    request_accepted(display_, [&] {
        if (damage_ != 0 && !destroyed_)
            XDamageDestroy(display_, damage_);
        if (!destroyed_)
            XSelectInput(display_, window_, NoEventMask);
    });
}

void WindowWatch::note_frame_read()
{
    drawn_over_ += std::max(0L, whole_frames_ - whole_frames_read_ - 1);
    whole_frames_read_ = whole_frames_;
}

std::optional<PresentedFrame> WindowWatch::read_presented()
{
    // A window resized since it was mapped shows frames of its older size
    // and the program's redraw at the new one mixed for a while: only the
    // settled frame says what it presents then.
    if (resized_since_map_)
        return std::nullopt;
    std::optional<CoveringWindow> covering;
    std::string unreadable;
    const Clock::time_point change_before_read = last_change_;
    damage_count_read_ = damage_count_;
    std::optional<picture::Frame> frame = read_uncovered(covering, unreadable);
    take_events(0);
    // One colour all over is what a server or a compositor may show in a
    // window before the program draws into it, not a frame of the program's.
    if (!frame || last_change_ != change_before_read || damage_count_ != damage_count_read_ ||
        one_colour(*frame))
        return std::nullopt;
    note_frame_read();
    PresentedFrame presented{std::move(*frame), 0, 0};
    if (width_ != first_width_ || height_ != first_height_) {
        presented.earlier_width = first_width_;
        presented.earlier_height = first_height_;
    }
    return presented;
}

std::optional<PresentedFrame> WindowWatch::expect_redraw()
{
    take_events(0);
    std::optional<PresentedFrame> since_last_read;
    if (damage_ != 0 && drawn_ && damage_count_ != damage_count_read_)
        since_last_read = read_presented();
    forget_drawing();
    resized_since_mark_ = false;
    redraw_expected_ = true;
    return since_last_read;
}

bool WindowWatch::drawn_since_redraw_expected()
{
    take_events(0);
    return damage_ != 0 && drawn_;
}

bool WindowWatch::presents() const
{
    return shown_not_black_ || (redraw_expected_ && damage_ != 0 && drawn_);
}

void WindowWatch::forget_drawing()
{
    drawn_ = false;
    drawn_left_ = drawn_top_ = drawn_right_ = drawn_bottom_ = 0;
    previous_read_.reset();
}

void WindowWatch::take_events(int timeout_ms)
{
    if (XPending(display_) == 0 && timeout_ms > 0) {
        pollfd ready = {ConnectionNumber(display_), POLLIN, 0};
        poll(&ready, 1, timeout_ms);
    }
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Only what was selected on the window itself counts: the same
        // events for its parent's substructure (the root's, selected on this
        // connection to see windows made) may predate the watch.
        if (event.type == ConfigureNotify && event.xconfigure.event == window_) {
            last_change_ = Clock::now();
            if (event.xconfigure.width != width_ || event.xconfigure.height != height_) {
                width_ = event.xconfigure.width;
                height_ = event.xconfigure.height;
                forget_drawing();
                resized_since_mark_ = true;
                resized_since_map_ = true;
            }
        } else if (event.type == MapNotify && event.xmap.event == window_) {
            // A window mapped without a background shows what was on the
            // screen before until the program draws.
            last_change_ = Clock::now();
            forget_drawing();
            resized_since_map_ = false;
        } else if (event.type == Expose && event.xexpose.window == window_) {
            // A window that covered part of it went: what shows there is
            // undefined until the program draws again, as it does on Expose.
            last_change_ = Clock::now();
            forget_drawing();
        } else if (event.type == DestroyNotify && event.xdestroywindow.event == window_) {
            destroyed_ = true;
        } else if (damage_ != 0 && event.type == damage_event_base_ + XDamageNotify) {
            const auto &damage = reinterpret_cast<const XDamageNotifyEvent &>(event);
            if (damage.drawable != window_)
                continue;
            last_change_ = Clock::now();
            const int left = damage.area.x, top = damage.area.y;
            const int right = std::min<int>(left + damage.area.width, width_);
            const int bottom = std::min<int>(top + damage.area.height, height_);
            if (drawn_right_ <= drawn_left_) {
                drawn_left_ = left;
                drawn_top_ = top;
                drawn_right_ = right;
                drawn_bottom_ = bottom;
            } else {
                drawn_left_ = std::min(drawn_left_, left);
                drawn_top_ = std::min(drawn_top_, top);
                drawn_right_ = std::max(drawn_right_, right);
                drawn_bottom_ = std::max(drawn_bottom_, bottom);
            }
            drawn_ = true;
            ++damage_count_;
            // A buffer swap presents from the window's top left corner, the
            // whole window or, from a buffer of an older size, part of it:
            // one such report a frame.
            if (left <= 0 && top <= 0)
                ++whole_frames_;
        }
    }
}

std::optional<picture::Frame> WindowWatch::read_uncovered(std::optional<CoveringWindow> &covering,
                                                          std::string &unreadable)
{
    // Under a grab of the server no window can appear between the test for
    // covering windows and the read.
    std::optional<picture::Frame> frame;
    XGrabServer(display_);
    covering = find_covering_window(display_, window_);
    if (!covering)
        frame = read_window(display_, window_);
    if (!covering && !frame)
        unreadable = why_unreadable(display_, window_);
    XUngrabServer(display_);
    XFlush(display_);
    return frame;
}

SettledFrame WindowWatch::wait_for_settled_frame(double seconds,
                                                 const std::function<bool()> &keep_waiting)
{
    const auto deadline = run_clock::deadline_after(seconds);
    SettledFrame result;
    std::string not_yet = "the window's size kept changing";
    // The last window seen covering it during this wait.
    std::optional<CoveringWindow> seen_covering;
    // What has come in already may settle it: the first look does not wait.
    for (int look = 0;; ++look) {
        take_events(look == 0 ? 0 : 20);
        if (destroyed_) {
            result.failure = "the window was destroyed";
            result.known_at_once = true;
            return result;
        }
        if (connection_lost(display_)) {
            result.failure = "the connection to the display was lost";
            return result;
        }
        const auto now = Clock::now();
        // Without Damage nothing says what was drawn: two equal reads must do.
        if (damage_ != 0 && !drawn_) {
            not_yet = nothing_drawn;
            // Drawing under another window sends no Damage: a window that
            // covers it is what keeps it from being seen.
            if (std::optional<CoveringWindow> covering = find_covering_window(display_, window_)) {
                seen_covering = std::move(covering);
                std::this_thread::sleep_for(read_interval);
            }
        } else if (now - last_change_ >= quiet_period_) {
            std::optional<CoveringWindow> covering;
            std::string unreadable;
            const Clock::time_point change_before_read = last_change_;
            // Nothing has happened to the window since the watch began: the
            // frame it read then, under the grab, is the settled one.
            const bool unchanged_since_start = quiet_period_ == Clock::duration::zero() &&
                                               damage_count_ == 0 && last_change_ == watch_start_;
            std::optional<picture::Frame> frame = start_read_ && unchanged_since_start
                                                      ? std::move(start_read_)
                                                      : read_uncovered(covering, unreadable);
            start_read_.reset();
            // What came in while it was read (an Expose as a covering window
            // went, a new size, more drawing) makes the read one of a window
            // still changing.
            take_events(0);
            if (frame && last_change_ != change_before_read) {
                not_yet = "the window's contents kept changing";
            } else if (covering) {
                // Waited out: the covering window may be a second check's,
                // whose program ends soon.
                not_yet = covered_account(*covering);
                seen_covering = covering;
                std::this_thread::sleep_for(read_interval);
            } else if (!frame && unreadable == beyond_screen) {
                result.failure = unreadable;
                result.known_at_once = true;
                return result;
            } else if (!frame) {
                not_yet = unreadable;
                std::this_thread::sleep_for(read_interval);
            } else if (all_black(*frame) && !presents()) {
                not_yet = "the window stayed black";
                forget_drawing();
            } else if (damage_ != 0 || (previous_read_ && *previous_read_ == *frame)) {
                shown_not_black_ = shown_not_black_ || !all_black(*frame);
                damage_count_read_ = damage_count_;
                note_frame_read();
                result.frame = std::move(frame);
                if (drawn_right_ > drawn_left_) {
                    result.drawn_width = drawn_right_ - drawn_left_;
                    result.drawn_height = drawn_bottom_ - drawn_top_;
                }
                if (width_ != first_width_ || height_ != first_height_) {
                    result.earlier_width = first_width_;
                    result.earlier_height = first_height_;
                }
                return result;
            } else {
                not_yet = "the window's contents kept changing";
                previous_read_ = std::move(frame);
                std::this_thread::sleep_for(read_interval);
            }
        }
        if (Clock::now() > deadline) {
            result.failure = not_yet;
            // Black to the end: the window is read once more to say so,
            // whatever the Damage events said.
            std::optional<CoveringWindow> covering;
            std::string unreadable;
            std::optional<picture::Frame> last = read_uncovered(covering, unreadable);
            // Nothing was seen drawn under a window that covers it, or did
            // until the end: its uncovering is the redraw not yet seen.
            if (covering && damage_ != 0 && !drawn_)
                result.failure = covered_account(*covering);
            else if (seen_covering && result.failure == nothing_drawn)
                result.failure = covered_account(*seen_covering, false);
            else if (result.failure == nothing_drawn)
                result.nothing_drawn = true;
            if (last && all_black(*last)) {
                result.failure = "the window stayed black";
                result.black_frame = std::move(last);
            }
            return result;
        }
        if (!keep_waiting())
            return result;
    }
}

}  // namespace x_harness
