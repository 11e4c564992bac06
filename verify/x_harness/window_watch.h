// Following the program's window while a window manager and the program
// change it: its size (configure events), what is drawn into it (the Damage
// extension, where the server has it) and its end; and reading it back only
// once its size has settled and something was drawn at that size, and only
// while no other window covers it.
#pragma once

#include "run_clock/run_clock.h"
#include "x_harness/x_display.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace x_harness {

// A mapped window above the one read back, or above one of its ancestors,
// that overlaps it: what the screen shows there is that window's.
struct CoveringWindow {
    Window id = 0;
    std::string description;  // its id and title, or its client's title
};

// The first window that covers part of `window`, in stacking order.
std::optional<CoveringWindow> find_covering_window(Display *display, Window window);

// Who else on the display may change the program's window or take its
// focus, as the server shows them now; each is empty when there is none,
// else the evidence in words.  Asked before this connection selects any
// event on the root window, whose masks tell the other clients' apart.
struct DisplayManagers {
    // A client that redirects the root window's substructure (it decides
    // where and at what size windows are mapped), or the window manager
    // that _NET_SUPPORTING_WM_CHECK names.
    std::string window_manager;
    // The owner of the screen's _NET_WM_CM_Sn selection.
    std::string compositor;
    // A client that follows every change of the input focus (FocusChange on
    // the root window), which may take the focus back from the window.
    std::string focus_follower;
};
DisplayManagers find_display_managers(Display *display);

// A frame the window presented, read as it was drawn, and the size the
// window was seen at before it took this frame's size (0x0: none).
struct PresentedFrame {
    picture::Frame frame;
    int earlier_width = 0, earlier_height = 0;
};

struct SettledFrame {
    std::optional<picture::Frame> frame;
    // Why there is no frame: the window was destroyed, stayed covered, could
    // not be read, or never settled; empty when the wait was cut short.
    std::string failure;
    // The failure was certain at once (the window was destroyed, or reaches
    // beyond the screen), not waited out.
    bool known_at_once = false;
    // When the window could be read to the end of the wait but stayed all
    // black, its last read: nothing was presented into it.
    std::optional<picture::Frame> black_frame;
    // The bounding box of what was drawn into the window since it last took
    // a new size (or since expect_redraw); 0x0 without the Damage extension.
    int drawn_width = 0, drawn_height = 0;
    // The size the window was seen to have before it took the frame's size
    // (made at that size, or resized since); 0x0 when it was never seen at
    // another size.
    int earlier_width = 0, earlier_height = 0;
    // Damage reported nothing drawn into the window for the whole wait, and
    // no window covered it meanwhile.
    bool nothing_drawn = false;
};

class WindowWatch {
public:
    // `no_window_manager`: a display of the caller's own that no window
    // manager can be on, where only the program sizes its window, and has
    // once it is mapped: no quiet period is waited for.  `created`: the size
    // the window was made with, where the caller saw it made.
    WindowWatch(Display *display, Window window, bool no_window_manager = false,
                std::optional<WindowGeometry> created = std::nullopt);
    ~WindowWatch();
    WindowWatch(const WindowWatch &) = delete;
    WindowWatch &operator=(const WindowWatch &) = delete;

    // Whether the server reports drawing (Damage).  Without it a frame counts
    // as drawn once two reads 50 ms apart agree.
    bool sees_drawing() const { return damage_ != 0; }

    // Waits up to `seconds`, and while `keep_waiting` says so, until the
    // window's size has not changed for a while (see no_window_manager),
    // something was drawn into it since it did (and since expect_redraw),
    // nothing more is being drawn and no other window covers it; then reads
    // it.  A covered window is waited for, never read; one that reaches
    // beyond the screen is given up on at the first read.  A frame already
    // shown when the watch began counts as drawn, a window mapped since only
    // once drawn into.  An all-black frame counts only once the window is
    // known to present: it showed something else before, or was drawn into
    // after expect_redraw.
    SettledFrame wait_for_settled_frame(double seconds, const std::function<bool()> &keep_waiting);

    // From now on only drawing after this moment counts: call it before a
    // key that makes the program redraw.  A frame presented since the last
    // read (a second start-up frame, say) is read first and returned, so
    // that it is judged as well; without Damage, none is.
    std::optional<PresentedFrame> expect_redraw();
    // Whether something was drawn into the window since expect_redraw();
    // always false without Damage.
    bool drawn_since_redraw_expected();
    // Whether the window took a new size since expect_redraw().
    bool resized_since_redraw_expected() const { return resized_since_mark_; }
    // Frames the window presented and drew over before any read could
    // take them, so far: Damage reported drawing from the window's top left
    // corner, as a buffer swap presents, more than once between two frames
    // read.
    long frames_drawn_over() const { return drawn_over_; }

private:
    using Clock = run_clock::Clock;
    void take_events(int timeout_ms);
    // The window read back when no other window covers it; else empty, with
    // `covering` set or why it could not be read in `unreadable`.
    std::optional<picture::Frame> read_uncovered(std::optional<CoveringWindow> &covering,
                                                 std::string &unreadable);
    void forget_drawing();
    // Counts the whole-window redraws since the last frame read, but the
    // one just read, as frames drawn over.
    void note_frame_read();
    // Reads the window as it is now, if nothing changed it during the read,
    // no other window covers it and it is not black: a frame presented.
    std::optional<PresentedFrame> read_presented();
    // Whether a black read is a frame the window presents, not a window
    // that has shown nothing yet.
    bool presents() const;

    Display *display_;
    Window window_;
    unsigned long damage_ = 0;
    int damage_event_base_ = 0;
    int width_ = 0, height_ = 0;
    bool destroyed_ = false;
    bool drawn_ = false;
    bool resized_since_mark_ = false;
    bool resized_since_map_ = false;
    bool redraw_expected_ = false;
    // A frame read from the window was not all black: it presents.
    bool shown_not_black_ = false;
    int first_width_ = 0, first_height_ = 0;  // the size it was first seen at
    // The bounding box of the drawing counted, empty when right <= left.
    int drawn_left_ = 0, drawn_top_ = 0, drawn_right_ = 0, drawn_bottom_ = 0;
    Clock::duration quiet_period_;
    Clock::time_point last_change_;
    std::optional<picture::Frame> previous_read_;
    // The frame shown when the watch began, read then, until it is taken.
    std::optional<picture::Frame> start_read_;
    Clock::time_point watch_start_;
    // Damage events so far, and their count at the last read.
    long damage_count_ = 0, damage_count_read_ = 0;
    // Reports of drawing from the top left corner, at the last frame read,
    // and the frames drawn over before they were read.
    long whole_frames_ = 0, whole_frames_read_ = 0, drawn_over_ = 0;
};

}  // namespace x_harness
