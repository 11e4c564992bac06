// Whether Windows stretches the program's window, decided from what Windows
// reports, held against a stand-in that reports each combination of the
// program's DPI awareness and the DPIs of the monitor and the system.
#include "win_harness/dpi_stretch.h"

#include <gtest/gtest.h>

namespace {

using win_harness::DpiAwareness;

// Reports what it was made with.  Windows itself says 96 for an unaware
// window's own DPI whatever the monitor's, which is why no such figure is
// asked for.
class StandInReport final : public win_harness::DpiReport {
public:
    StandInReport(DpiAwareness awareness, unsigned monitor, unsigned system)
        : awareness_(awareness), monitor_(monitor), system_(system)
    {
    }
    DpiAwareness program_awareness() const override { return awareness_; }
    unsigned monitor_dpi() const override { return monitor_; }
    unsigned system_dpi() const override { return system_; }

private:
    DpiAwareness awareness_;
    unsigned monitor_, system_;
};

struct StretchCase {
    const char *name;
    DpiAwareness awareness;
    unsigned monitor_dpi, system_dpi;
    unsigned percent;  // 0: not stretched, or not known to be
};

void PrintTo(const StretchCase &test, std::ostream *out) { *out << test.name; }

const StretchCase stretch_cases[] = {
    {"unaware_at_100_percent", DpiAwareness::unaware, 96, 96, 0},
    {"unaware_at_125_percent", DpiAwareness::unaware, 120, 120, 125},
    {"unaware_at_150_percent", DpiAwareness::unaware, 144, 144, 150},
    {"unaware_at_200_percent", DpiAwareness::unaware, 192, 96, 200},
    // A system-aware program is drawn at the system's DPI: stretched only on
    // a monitor of another.
    {"system_aware_on_the_system_dpi", DpiAwareness::system_aware, 144, 144, 0},
    {"system_aware_on_a_monitor_above", DpiAwareness::system_aware, 192, 96, 200},
    {"system_aware_on_a_monitor_below", DpiAwareness::system_aware, 96, 144, 67},
    {"per_monitor_aware_at_150_percent", DpiAwareness::per_monitor_aware, 144, 96, 0},
    // What cannot be told is not taken for a stretch.
    {"awareness_unknown", DpiAwareness::unknown, 144, 96, 0},
    {"monitor_dpi_unknown", DpiAwareness::unaware, 0, 96, 0},
    {"system_dpi_unknown", DpiAwareness::system_aware, 144, 0, 0},
};

class DpiStretch : public ::testing::TestWithParam<StretchCase> {};

TEST_P(DpiStretch, StretchedExactlyWhereWindowsScalesThePixels)
{
    const StretchCase &test = GetParam();
    const StandInReport report(test.awareness, test.monitor_dpi, test.system_dpi);
    const std::optional<unsigned> percent = win_harness::stretch_percent(report);
    const std::optional<std::string> why = win_harness::why_stretched(report);
    if (test.percent == 0) {
        EXPECT_FALSE(percent) << *percent << "%";
        EXPECT_FALSE(why) << *why;
        return;
    }
    ASSERT_TRUE(percent);
    EXPECT_EQ(*percent, test.percent);
    ASSERT_TRUE(why);
    EXPECT_EQ(why->rfind("Windows stretches the window to " + std::to_string(test.percent) + "% (",
                         0),
              0u)
        << *why;
    EXPECT_NE(why->find("its monitor is at " + std::to_string(test.monitor_dpi) + " DPI"),
              std::string::npos)
        << *why;
}

INSTANTIATE_TEST_SUITE_P(Decision, DpiStretch, ::testing::ValuesIn(stretch_cases),
                         [](const ::testing::TestParamInfo<StretchCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
