// Whether Windows stretches a window's pixels on their way to the screen,
// decided from what Windows reports of the program and the monitor: a
// program that is not DPI-aware is drawn at 96 DPI, one that is aware of
// the system's DPI only is drawn at that, and either is scaled up (or down)
// to the DPI of the monitor its window is on; one aware of each monitor's
// DPI draws at it.  Plain C++, so that the decision is tested anywhere;
// program_window.h reports it on Windows.
#pragma once

#include <optional>
#include <string>

namespace win_harness {

enum class DpiAwareness {
    unknown,  // Windows cannot say (before Windows 8.1)
    unaware,
    system_aware,
    per_monitor_aware,
};

// What Windows reports for a window; 0 for a DPI it cannot say.
class DpiReport {
public:
    virtual ~DpiReport() = default;
    // The awareness of the program that owns the window.
    virtual DpiAwareness program_awareness() const = 0;
    // The effective DPI of the monitor the window is on, in physical pixels.
    virtual unsigned monitor_dpi() const = 0;
    // The DPI that a system-aware program is drawn at (the primary
    // monitor's when the user signed in).
    virtual unsigned system_dpi() const = 0;
};

// The percentage Windows scales the window's pixels by (150 for a
// DPI-unaware window on a 144-DPI monitor); empty when it draws them as
// they are, or when the report cannot tell.
std::optional<unsigned> stretch_percent(const DpiReport &report);

// Why its pixels on the screen are not the driver's, with what to change;
// empty when they are, or when the report cannot tell.
std::optional<std::string> why_stretched(const DpiReport &report);

}  // namespace win_harness
