/*
 * Finds a program's window, reads what the screen shows in its client area and posts keys to it.
 * Pixels come from the screen and not from the window, so covering windows, minimising and DPI
 * scaling all change what is read, and much of the code detects them. wait_for_settled_frame and
 * blank_client_area both poll read_client_area until a deadline fixed at the start.
 * read_screen_unscaled belongs before all reading of coordinates, since Windows gives a process
 * that is not DPI-aware scaled ones.
 */
#include "win_harness/program_window.h"

#include "picture/output_file.h"
#include "picture/wide_text.h"
#include "x_harness/deadline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace win_harness {

namespace {

using Clock = std::chrono::steady_clock;
// Two reads this far apart that agree make a settled frame, as on X
// without Damage.
constexpr auto read_interval = std::chrono::milliseconds(50);
constexpr auto poll_interval = std::chrono::milliseconds(20);

// A function of a system DLL that older Windows (or Wine) may lack, looked
// up once.
template <typename Function> Function system_function(const char *dll, const char *name)
{
    // A DLL that is not loaded yet is looked for in the system directory only, so one of the same
    // name beside the program is not picked up. It is never unloaded, which keeps the pointers
    // that callers hold in statics valid. Null means that the DLL or the function is missing.
    HMODULE module = GetModuleHandleA(dll);
    if (!module)
        module = LoadLibraryExA(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Through void (*)(), the type that stands for any function.
    return module ? reinterpret_cast<Function>(
                        reinterpret_cast<void (*)()>(GetProcAddress(module, name)))
                  : nullptr;
}

// Waits for DWM to present what was composed last, where DWM is.
void flush_composition()
{
    using DwmFlushFunction = HRESULT(WINAPI *)();
    // A static, so the lookup runs at the first call, and its result, null included, stands for
    // the rest of the run.
    static const auto dwm_flush = system_function<DwmFlushFunction>("dwmapi.dll", "DwmFlush");
    if (dwm_flush)
        dwm_flush();
}

// A window DWM keeps from the screen though it counts as visible (a
// suspended store app, another virtual desktop's).
bool cloaked(HWND window)
{
    using GetAttribute = HRESULT(WINAPI *)(HWND, DWORD, PVOID, DWORD);
    static const auto get_attribute =
        system_function<GetAttribute>("dwmapi.dll", "DwmGetWindowAttribute");
    constexpr DWORD cloaked_attribute = 14;  // DWMWA_CLOAKED
    // Where the function is missing or fails, the window counts as not cloaked.
    DWORD value = 0;
    return get_attribute &&
           get_attribute(window, cloaked_attribute, &value, sizeof value) == S_OK && value != 0;
}

std::string window_text(HWND window)
{
    // At most 255 UTF-16 units are kept. consider_window compares this text, so a title longer
    // than that cannot be matched. The zeroed buffer gives an empty string when there is no title
    // to read.
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    return picture::utf8_text(title);
}

std::string describe_window(HWND window)
{
    char text[64];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    const std::string title = window_text(window);
    if (!title.empty())
        return std::string(text) + " \"" + title + "\"";
    wchar_t class_name[256] = {};
    GetClassNameW(window, class_name, 256);
    return std::string(text) + " (untitled, of class " + picture::utf8_text(class_name) + ")";
}

bool one_colour(const picture::Frame &frame)
{
    // Stops at the first pixel that differs, so a drawn frame is usually told apart early; a frame
    // without pixels would count as one colour.
    return std::all_of(frame.pixels.begin(), frame.pixels.end(),
                       [&](picture::Rgb pixel) { return pixel == frame.pixels.front(); });
}

// Handed to consider_window by address through the LPARAM of EnumWindows: the ids and the title
// are the question, `found` the answer, null when no window matched.
struct JobWindowSearch {
    std::vector<unsigned long> process_ids;
    std::string title;
    HWND found = nullptr;
};

BOOL CALLBACK consider_window(HWND window, LPARAM search_address)
{
    auto &search = *reinterpret_cast<JobWindowSearch *>(search_address);
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    // The title is read last, only for visible windows of the job. TRUE goes on to the next
    // window; the FALSE below ends the enumeration at the first match.
    if (std::find(search.process_ids.begin(), search.process_ids.end(), process_id) ==
            search.process_ids.end() ||
        !IsWindowVisible(window) || window_text(window) != search.title)
        return TRUE;
    search.found = window;
    return FALSE;
}

// The key names the check uses, as virtual keys.
std::optional<UINT> virtual_key(const std::string &name)
{
    if (name == "Escape")
        return VK_ESCAPE;
    if (name == "space")
        return VK_SPACE;
    return std::nullopt;
}

// Goes together with virtual_key: whatever is not VK_ESCAPE is called VK_SPACE here, so a key
// added there needs its name here too.
const char *virtual_key_name(UINT key) { return key == VK_ESCAPE ? "VK_ESCAPE" : "VK_SPACE"; }

}  // namespace

std::optional<HWND> find_window_of_job(const JobProcess &job, const std::string &title,
                                       double seconds, const std::function<bool()> &keep_waiting)
{
    const auto deadline = x_harness::deadline_after(seconds);
    for (;;) {
        // What the program started may own the window: every process in
        // the job is looked at.
        JobWindowSearch search{job.process_ids(), title};
        // The search is made anew on each turn, so a process started while waiting is included.
        // EnumWindows returns only after its last callback, so a search on the stack is enough.
        EnumWindows(consider_window, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        // Tested after the look, so the windows are gone through once even when `seconds` is 0.
        if (Clock::now() > deadline || !keep_waiting())
            return std::nullopt;
        std::this_thread::sleep_for(poll_interval);
    }
}

bool close_windows_of_process(unsigned long process_id)
{
    // WM_CLOSE goes to each visible top-level window of the process, hence the callback always
    // returns TRUE. The result says that at least one message was posted, not that a window has
    // closed: posting does not wait for the owner.
    struct Closing {
        unsigned long process_id;
        bool closed = false;
    } closing{process_id};
    EnumWindows(
        [](HWND window, LPARAM closing_address) -> BOOL {
            auto &closing = *reinterpret_cast<Closing *>(closing_address);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == closing.process_id && IsWindowVisible(window) &&
                PostMessageA(window, WM_CLOSE, 0, 0))
                closing.closed = true;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&closing));
    return closing.closed;
}

std::optional<RECT> client_rect_on_screen(HWND window)
{
    RECT rect;
    if (!IsWindow(window) || !GetClientRect(window, &rect))
        return std::nullopt;
    // GetClientRect counts from the client area's own corner, so the rectangle starts at 0, 0 and
    // is moved by where that corner lies on the screen: 640 by 480 at 100, 50 becomes 100, 50,
    // 740, 530.
    POINT origin = {0, 0};
    if (!ClientToScreen(window, &origin))
        return std::nullopt;
    OffsetRect(&rect, origin.x, origin.y);
    return rect;
}

bool reaches_beyond_screen(HWND window)
{
    const std::optional<RECT> client = client_rect_on_screen(window);
    // An empty client area has no corners to test; right - 1 would lie to the left of `left`.
    if (!client || client->right <= client->left || client->bottom <= client->top)
        return false;
    // right and bottom are exclusive, so the last pixel is one less. A client area from 0 to 1920
    // on a monitor 1920 wide ends at 1919; testing 1920 would put it beyond the screen.
    const POINT corners[] = {{client->left, client->top},
                             {client->right - 1, client->top},
                             {client->left, client->bottom - 1},
                             {client->right - 1, client->bottom - 1}};
    // The corners may lie on different monitors: a window across two of them is not beyond the
    // screen as long as each corner is on one.
    return std::any_of(std::begin(corners), std::end(corners), [](POINT corner) {
        return MonitorFromPoint(corner, MONITOR_DEFAULTTONULL) == nullptr;
    });
}

void read_screen_unscaled()
{
    using SetContext = BOOL(WINAPI *)(HANDLE);
    // This holds for the whole process. Without it the rectangles found here could be scaled ones
    // and would miss the window's physical pixels.
    const auto set_context =
        system_function<SetContext>("user32.dll", "SetProcessDpiAwarenessContext");
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, else the system-wide
    // awareness of Windows Vista on.
    if (!set_context || !set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4))))
        SetProcessDPIAware();
}

namespace {

// What Windows says of the window and its monitor, each asked through the
// function of the Windows that has it, looked up at run time.
class WindowDpiReport final : public DpiReport {
public:
    explicit WindowDpiReport(HWND window) : window_(window)
    {
        // OpenProcess may fail and leave process_ null. Each use tests for that, and the answers
        // then come from the window or the system where they can.
        DWORD process_id = 0;
        GetWindowThreadProcessId(window, &process_id);
        process_ = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    }
    ~WindowDpiReport() override
    {
        if (process_)
            CloseHandle(process_);
    }
    // The destructor closes process_, so a copy would close the same handle a second time.
    WindowDpiReport(const WindowDpiReport &) = delete;
    WindowDpiReport &operator=(const WindowDpiReport &) = delete;

    // The window's own awareness (Windows 10 1607 on), else its process's
    // (Windows 8.1 on).  DPI_AWARENESS and PROCESS_DPI_AWARENESS count alike:
    // 0 unaware, 1 system-aware, 2 per-monitor.
    DpiAwareness program_awareness() const override
    {
        using GetContext = HANDLE(WINAPI *)(HWND);
        using GetAwareness = int(WINAPI *)(HANDLE);
        using GetProcessAwareness = HRESULT(WINAPI *)(HANDLE, int *);
        static const auto get_context =
            system_function<GetContext>("user32.dll", "GetWindowDpiAwarenessContext");
        static const auto get_awareness =
            system_function<GetAwareness>("user32.dll", "GetAwarenessFromDpiAwarenessContext");
        static const auto get_process_awareness =
            system_function<GetProcessAwareness>("shcore.dll", "GetProcessDpiAwareness");
        // -1 stands for not known. The window's awareness can come back as -1 too, and then the
        // process is asked; if that fails as well, the switch ends in unknown.
        int awareness = -1;
        if (get_context && get_awareness)
            awareness = get_awareness(get_context(window_));
        if (awareness < 0 && get_process_awareness && process_ &&
            get_process_awareness(process_, &awareness) != S_OK)
            awareness = -1;
        switch (awareness) {
        case 0: return DpiAwareness::unaware;
        case 1: return DpiAwareness::system_aware;
        case 2: return DpiAwareness::per_monitor_aware;
        default: return DpiAwareness::unknown;
        }
    }

    // Read by this process, which is aware of each monitor's DPI: the real
    // one, where an unaware window's own (GetDpiForWindow) is always 96.
    unsigned monitor_dpi() const override
    {
        using GetMonitorDpi = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);
        static const auto get_monitor_dpi =
            system_function<GetMonitorDpi>("shcore.dll", "GetDpiForMonitor");
        constexpr int effective_dpi = 0;  // MDT_EFFECTIVE_DPI
        UINT x = 0, y = 0;
        // The nearest monitor is taken even for a window that lies off every screen, and for one
        // across two monitors the one that holds the larger part. The 0 below tells
        // stretch_percent that there is no answer.
        const HMONITOR monitor = MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST);
        if (!get_monitor_dpi || !monitor ||
            get_monitor_dpi(monitor, effective_dpi, &x, &y) != S_OK)
            return 0;
        return x;
    }

    // The program's own (Windows 10 1803 on), else the system's as this
    // process sees it (Windows 10 1607 on).
    unsigned system_dpi() const override
    {
        using GetProcessSystemDpi = UINT(WINAPI *)(HANDLE);
        using GetSystemDpi = UINT(WINAPI *)();
        static const auto get_process_system_dpi =
            system_function<GetProcessSystemDpi>("user32.dll", "GetSystemDpiForProcess");
        static const auto get_system_dpi =
            system_function<GetSystemDpi>("user32.dll", "GetDpiForSystem");
        // A 0 from the process's own query falls through to the system's value; without either
        // function the result is 0, for not known.
        if (get_process_system_dpi && process_)
            if (const UINT dpi = get_process_system_dpi(process_))
                return dpi;
        return get_system_dpi ? get_system_dpi() : 0;
    }

private:
    HWND window_;
    HANDLE process_ = nullptr;
};

}  // namespace

std::optional<std::string> why_stretched(HWND window)
{
    // The overload that takes a DpiReport decides. The temporary lives until it has returned, and
    // its process handle is closed after that.
    return why_stretched(WindowDpiReport(window));
}

namespace {

int bits_set(DWORD mask)
{
    int bits = 0;
    // mask & (mask - 1) clears the lowest bit that is set, so the loop runs once for each such
    // bit: 0xF800 gives 5.
    for (; mask; mask &= mask - 1)
        ++bits;
    return bits;
}

// The bits of each channel of the screen: its masks where it has them (a
// 16-bit screen's 5/6/5), else 5/5/5 at 16 bits and 8/8/8 above.
picture::ChannelBits screen_channel_bits(HDC screen)
{
    picture::ChannelBits bits;
    // A bitmap compatible with the screen takes on the screen's format, so one pixel is enough to
    // ask about; its contents are never read.
    const HBITMAP sample = CreateCompatibleBitmap(screen, 1, 1);
    if (!sample)
        return bits;
    // The masks have to follow the header directly, because GetDIBits writes them where a
    // BITMAPINFO has its colour table.
    struct {
        BITMAPINFOHEADER header;
        DWORD masks[3];
    } format = {};
    // biBitCount is left at 0, which makes the first GetDIBits fill in the header alone. It is set
    // by then, and so the second call goes on to write the masks.
    format.header.biSize = sizeof format.header;
    auto *info = reinterpret_cast<BITMAPINFO *>(&format);
    // The first call says the format; a second, the masks of a BI_BITFIELDS one.
    if (GetDIBits(screen, sample, 0, 1, nullptr, info, DIB_RGB_COLORS)) {
        if (format.header.biCompression == BI_BITFIELDS &&
            GetDIBits(screen, sample, 0, 1, nullptr, info, DIB_RGB_COLORS) &&
            format.masks[0] && format.masks[1] && format.masks[2])
            bits = {bits_set(format.masks[0]), bits_set(format.masks[1]),
                    bits_set(format.masks[2])};
        else if (format.header.biBitCount == 16)
            bits = {5, 5, 5};
    }
    DeleteObject(sample);
    return bits;
}

}  // namespace

std::optional<picture::Frame> read_client_area(HWND window)
{
    // Comes before the copy, so that what was drawn or uncovered just now has reached the screen.
    flush_composition();
    const std::optional<RECT> rect = client_rect_on_screen(window);
    // No frame without pixels leaves this function; the callers rely on that when they read
    // pixels.front().
    if (!rect || rect->right <= rect->left || rect->bottom <= rect->top)
        return std::nullopt;
    const int width = rect->right - rect->left, height = rect->bottom - rect->top;
    std::optional<picture::Frame> frame;
    // The DC of the whole screen spans all monitors, so the rectangle's screen coordinates serve
    // as they are, negative ones included.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;  // top row first
    format.bmiHeader.biPlanes = 1;
    // At 32 bits a row needs no padding, so pixel i starts at byte 4 * i whatever the width.
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = memory ? CreateDIBSection(memory, &format, DIB_RGB_COLORS, &bits, nullptr, 0)
                            : nullptr;
    if (bitmap) {
        // The earlier bitmap is kept to be selected again at the end: GDI does not delete a bitmap
        // that is still selected into a DC.
        const HGDIOBJ before = SelectObject(memory, bitmap);
        // CAPTUREBLT takes layered windows along, so the copy shows them where they lie over the
        // client area.
        if (BitBlt(memory, 0, 0, width, height, screen, rect->left, rect->top,
                   SRCCOPY | CAPTUREBLT)) {
            // GDI may hold calls back in a batch; the copy has to be carried out before the
            // bitmap's memory is read directly.
            GdiFlush();
            frame.emplace();
            frame->width = width;
            frame->height = height;
            frame->bits = screen_channel_bits(screen);
            frame->pixels.resize(static_cast<std::size_t>(width) * height);
            // Each pixel is stored as blue, green, red and an unused byte, so red is at offset 2
            // and blue at 0.
            const auto *bgrx = static_cast<const std::uint8_t *>(bits);
            for (std::size_t i = 0; i < frame->pixels.size(); ++i)
                frame->pixels[i] = {bgrx[4 * i + 2], bgrx[4 * i + 1], bgrx[4 * i]};
        }
        SelectObject(memory, before);
        DeleteObject(bitmap);
    }
    if (memory)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return frame;
}

std::optional<CoveringWindow> find_covering_window(HWND window)
{
    const std::optional<RECT> client = client_rect_on_screen(window);
    if (!client)
        return std::nullopt;
    // The top-level windows above it, nearest first; a window of the
    // program's own (a child) is drawn inside it, not over it.
    for (HWND above = GetWindow(window, GW_HWNDPREV); above;
         above = GetWindow(above, GW_HWNDPREV)) {
        // These have no pixels on the screen to cover anything with, though they stand above in
        // the order.
        if (!IsWindowVisible(above) || IsIconic(above) || cloaked(above))
            continue;
        // Whole rectangles are compared: an overlap of one pixel is enough, and the transparent
        // parts of a window count as well.
        RECT bounds, overlap;
        if (GetWindowRect(above, &bounds) && IntersectRect(&overlap, &bounds, &*client))
            return CoveringWindow{above, describe_window(above)};
    }
    return std::nullopt;
}

void blank_client_area(HWND window, double seconds)
{
    // A black popup is laid over the client area and stays until the screen reads black there.
    // read_client_area(window) sees the popup's pixels, because it copies the screen.
    const std::optional<RECT> client = client_rect_on_screen(window);
    if (!client)
        return;
    static const char *const class_name = "reverse-blend-check blank";
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    window_class.lpszClassName = class_name;
    // The result is not looked at: from the second call on registering fails, but the class of the
    // first call is still there and is found by its name.
    RegisterClassA(&window_class);
    // Topmost, to lie over the program's window, yet never activated, here or by SW_SHOWNOACTIVATE
    // below, so that the keyboard focus stays where it was.
    const HWND blank = CreateWindowExA(
        WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, class_name, "", WS_POPUP,
        client->left, client->top, client->right - client->left, client->bottom - client->top,
        nullptr, nullptr, window_class.hInstance, nullptr);
    if (!blank)
        return;
    ShowWindow(blank, SW_SHOWNOACTIVATE);
    // Has WM_PAINT handled now instead of at some later turn of a message loop; the default
    // procedure then fills the popup with the class's black brush.
    UpdateWindow(blank);
    GdiFlush();
    const auto deadline = x_harness::deadline_after(seconds);
    for (;;) {
        MSG message;
        // The popup belongs to this thread, so nobody else takes its messages; left lying, they
        // would make it look hung to Windows.
        while (PeekMessageA(&message, blank, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        const std::optional<picture::Frame> shown = read_client_area(window);
        // The loop ends on black or on the deadline, and the caller is not told which.
        if ((shown && one_colour(*shown) && shown->pixels.front() == picture::Rgb{}) ||
            Clock::now() > deadline)
            break;
        std::this_thread::sleep_for(poll_interval);
    }
    DestroyWindow(blank);
}

SettledFrame wait_for_settled_frame(HWND window, double seconds,
                                    const std::function<bool()> &keep_waiting)
{
    const auto deadline = x_harness::deadline_after(seconds);
    SettledFrame result;
    std::optional<picture::Frame> previous;
    // The last read when it was all one colour: nothing drawn (yet).
    std::optional<picture::Frame> one_coloured;
    std::string not_yet = "the window's contents kept changing";
    for (;;) {
        // A closed window cannot come back, so this returns at once; the states below may pass and
        // are waited out.
        if (!IsWindow(window)) {
            result.failure = "the window was closed";
            return result;
        }
        std::optional<picture::Frame> frame;
        one_coloured.reset();
        if (const auto covering = find_covering_window(window)) {
            // Waited out: the covering window may be a second check's, whose
            // program ends soon.
            not_yet = "the window is covered by window " + covering->description +
                      ": what the screen shows there is that window's, not the driver's";
            // Forgetting the earlier read means that both reads that must agree are taken after
            // the cover has gone.
            previous.reset();
        } else if (IsIconic(window)) {
            not_yet = "the window is minimised";
            previous.reset();
        } else if (!(frame = read_client_area(window))) {
            not_yet = "its client area could not be read from the screen";
            previous.reset();
        } else if (one_colour(*frame)) {
            const picture::Rgb colour = frame->pixels.front();
            not_yet = colour == picture::Rgb{} ? "the window stayed black"
                                               : "the window stayed one colour (" +
                                                     std::to_string(colour.r) + " " +
                                                     std::to_string(colour.g) + " " +
                                                     std::to_string(colour.b) + ")";
            // A frame of one colour is never taken as settled, however often it repeats. It also
            // clears `previous`, so two drawn frames have to follow each other directly.
            one_coloured = std::move(frame);
            previous.reset();
        } else if (previous && *previous == *frame && !find_covering_window(window)) {
            // Covered in between, the two reads could show the cover.
            result.frame = std::move(frame);
            return result;
        } else {
            // Also reached when two reads agree but a cover has just appeared. The newest read
            // becomes the one to compare with: reads A, B, B settle at the third, A, B, A do not.
            not_yet = "the window's contents kept changing";
            previous = std::move(frame);
        }
        // Tested after the read, so not_yet tells the state found on this last turn.
        if (Clock::now() > deadline) {
            result.failure = not_yet;
            // Black to the end, as on X: nothing was presented into it.
            if (one_coloured && one_coloured->pixels.front() == picture::Rgb{})
                result.black_frame = std::move(one_coloured);
            return result;
        }
        // When the caller stops the wait, neither a frame nor a failure is set, which tells this
        // case from a timeout.
        if (!keep_waiting())
            return result;
        std::this_thread::sleep_for(read_interval);
    }
}

KeyDelivery post_key(HWND window, const std::string &key_name)
{
    KeyDelivery delivery;
    const std::optional<UINT> key = virtual_key(key_name);
    if (!key) {
        delivery.account = "no virtual key is known for " + key_name;
        return delivery;
    }
    const UINT scan_code = MapVirtualKeyA(*key, MAPVK_VK_TO_VSC);
    // The low 16 bits are the repeat count, 1, and the scan code starts at bit 16. The release
    // adds bit 30 (the key was down before) and bit 31 (it is going up). Escape, with scan code 1,
    // gives 0x00010001 and 0xC0010001.
    const LPARAM down = 1 | (static_cast<LPARAM>(scan_code) << 16);
    const LPARAM up = down | (LPARAM{1} << 30) | (LPARAM{1} << 31);
    const std::string shown = virtual_key_name(*key);
    if (!PostMessageA(window, WM_KEYDOWN, *key, down) || !PostMessageA(window, WM_KEYUP, *key, up)) {
        delivery.account = "posting WM_KEYDOWN and WM_KEYUP of " + shown +
                           " to the window failed: " + picture::windows_error_text(GetLastError());
        return delivery;
    }
    // Delivered means put in the queue of the window's thread, not handled yet. Posting needs no
    // keyboard focus and leaves the keyboard's state alone, so a program that polls that state
    // does not see the key.
    delivery.delivered = true;
    delivery.account = "posted to the window as WM_KEYDOWN and WM_KEYUP of " + shown;
    return delivery;
}

bool wait_for_message_loop(HWND window, double seconds)
{
    const auto deadline = x_harness::deadline_after(seconds);
    // Each round trip is answered in a pass of its own: between them the
    // thread, with nothing left to take, ends its pass (draws what it was
    // asked to, swaps) before it can take the next.
    constexpr int passes = 3;
    for (int pass = 0; pass < passes; ++pass) {
        // All the passes share one deadline, so what is left is worked out afresh for each: of 2
        // seconds with half a second used, 1500 ms remain.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now());
        DWORD_PTR answer = 0;
        // WM_NULL asks for nothing, and the answer comes only when the window's thread takes
        // messages. A time of 0 or less is turned away before the cast, which would make a
        // negative one a very long wait.
        if (left.count() <= 0 ||
            !SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                 static_cast<UINT>(left.count()), &answer))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace win_harness
