// The check's findings written out: the region table for the console and a
// JUnit XML report for a lab's CI.
#pragma once

#include "verdict.h"

#include "picture/output_file.h"

#include <optional>
#include <string>

// One row per region: pixels judged, pixels wrong, and under a wrong row its
// first wrong pixel as "Probe color at (x,y)" with "Expected:" and
// "Observed:" lines.
std::string region_table(const picture::PixelCounts &counts);

struct JunitContext {
    std::string display;
    std::optional<picture::DriverInfo> driver;
};

// One test case per region and one for the program's ending on Escape; a
// single erroring case when the check could not judge.  Written as
// picture::write_file writes; false, with the reason, when it could not be.
picture::WriteResult write_junit(const std::string &path, const Verdict &verdict,
                                 const JunitContext &context);
