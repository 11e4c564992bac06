// The program's window on the Windows desktop: found by its process and
// title, read back from the screen as a person sees it, only while no other
// window covers it and once two reads agree, and keys posted to it, with
// the redraw they cause known to be on the screen before it is read.
#pragma once

#include "picture/frame.h"
#include "win_harness/dpi_stretch.h"
#include "win_harness/job_process.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace win_harness {

// The first visible top-level window titled `title` whose process is one of
// the job's, polled until `seconds` pass or `keep_waiting` says no more.
std::optional<HWND> find_window_of_job(const JobProcess &job, const std::string &title,
                                       double seconds, const std::function<bool()> &keep_waiting);

// Asks every top-level window of the process to close (WM_CLOSE); whether
// it had one.
bool close_windows_of_process(unsigned long process_id);

// Its client area in screen coordinates (empty when the window is gone).
std::optional<RECT> client_rect_on_screen(HWND window);

// Why the window's pixels on the screen are not the ones the program drew,
// when Windows stretches them (dpi_stretch.h), from the program's awareness
// and the DPI of the monitor the window is on.  Empty where it is not
// stretched or Windows cannot say (before Windows 8.1).
std::optional<std::string> why_stretched(HWND window);

// Whether a part of the client area lies on no monitor: what the screen
// shows of it cannot be read, and nothing brings it back by itself.
bool reaches_beyond_screen(HWND window);

// Reads the screen in physical pixels: called once, before any window is
// looked at, so that DPI scaling does not scale what is read.
void read_screen_unscaled();

// The client area as the screen shows it, read from the screen's DC: under
// DWM a GL window's own DC may read black, the screen's reads what is
// composed.  DwmFlush first where DWM is (dwmapi.dll loaded when there).
// Its bits of each channel are the screen's (its masks).
std::optional<picture::Frame> read_client_area(HWND window);

// A visible window above `window` in Z order that overlaps its client area.
struct CoveringWindow {
    HWND id = nullptr;
    std::string description;  // its handle and title: 0x1004a "Notepad"
};
std::optional<CoveringWindow> find_covering_window(HWND window);

// Lays a black window of ours over the client area until the screen shows
// it black there (at most `seconds`), then takes it away.  Until the program
// presents a frame, its window shows what was on the screen before it (the
// window beneath, or ours): blanked, a window never drawn into reads black,
// as a new window does on X.
void blank_client_area(HWND window, double seconds);

struct SettledFrame {
    std::optional<picture::Frame> frame;
    // Why there is none: the window was closed, stayed covered, could not
    // be read, or kept changing; empty when the wait was cut short.
    std::string failure;
    // When it stayed one colour to the end, its last read: nothing was
    // presented into it.
    std::optional<picture::Frame> black_frame;
};

// Waits up to `seconds`, and while `keep_waiting` says so, until two reads
// of the client area 50 ms apart are equal and not all one colour, and no
// other window covers it; a covered window is waited for, never read.
SettledFrame wait_for_settled_frame(HWND window, double seconds,
                                    const std::function<bool()> &keep_waiting);

// A key posted to the window as a keyboard would send it: WM_KEYDOWN then
// WM_KEYUP, which the program's TranslateMessage turns into the WM_CHAR
// GLUT reads.  No focus is needed.
struct KeyDelivery {
    bool delivered = false;
    // For a reader: "posted to the window as WM_KEYDOWN and WM_KEYUP of
    // VK_ESCAPE", or why not.
    std::string account;
};
KeyDelivery post_key(HWND window, const std::string &key_name);

// Waits until the thread that owns the window has been round its message
// loop since a key was posted: three round trips of WM_NULL sent to the
// window, 10 ms apart, each answered only when that thread takes its
// messages (bounded by `seconds` in all).  GLUT's loop takes every message
// waiting, then draws what they asked for and swaps, then sleeps: the round
// trips after the one that came with the key are answered in later passes,
// after the redraw the key asked for.  False when the thread did not answer
// in time.
bool wait_for_message_loop(HWND window, double seconds);

}  // namespace win_harness
