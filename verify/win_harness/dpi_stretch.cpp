/*
 * Turns what a DpiReport says into a scale: the awareness picks the DPI the program is drawn at,
 * which is then compared with the monitor's. The text for the user is built on that percentage, so
 * it is empty in the same cases.
 */
#include "win_harness/dpi_stretch.h"

namespace win_harness {

namespace {

// The DPI Windows draws an unaware window at.
constexpr unsigned default_dpi = 96;

}  // namespace

std::optional<unsigned> stretch_percent(const DpiReport &report)
{
    const unsigned monitor = report.monitor_dpi();
    unsigned drawn_at = 0;
    switch (report.program_awareness()) {
    case DpiAwareness::per_monitor_aware:
    case DpiAwareness::unknown:
        return std::nullopt;
    case DpiAwareness::unaware:
        drawn_at = default_dpi;
        break;
    case DpiAwareness::system_aware:
        drawn_at = report.system_dpi();
        break;
    }
    // A DPI of 0 means that the report cannot tell, and catching it here also keeps the division
    // below from a zero divisor. With 144 against 96: (14400 + 48) / 96 gives 150.
    if (monitor == 0 || drawn_at == 0 || monitor == drawn_at)
        return std::nullopt;
    // Rounded to the nearest whole percent: 120 of 96 is 125.
    return (monitor * 100 + drawn_at / 2) / drawn_at;
}

std::optional<std::string> why_stretched(const DpiReport &report)
{
    const std::optional<unsigned> percent = stretch_percent(report);
    if (!percent)
        return std::nullopt;
    // stretch_percent gives a number for two kinds of awareness only, so one flag is enough to
    // choose the wording.
    const bool unaware = report.program_awareness() == DpiAwareness::unaware;
    return "Windows stretches the window to " + std::to_string(*percent) + "% (the program is " +
           (unaware ? std::string("not DPI-aware")
                    : "aware of the system's DPI, " + std::to_string(report.system_dpi()) +
                          ", only") +
           ", and its monitor is at " + std::to_string(report.monitor_dpi()) +
           " DPI): its pixels on the screen are not the ones the driver drew.  Set the "
           "display to 100%, or in the .exe's Properties, Compatibility, Change high DPI "
           "settings, let the application do the scaling";
}

}  // namespace win_harness
