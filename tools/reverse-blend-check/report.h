// The check's findings written out: the verdict line and the region table
// for the console, and a JUnit XML report for a lab's CI.
#pragma once

#include "verdict.h"

#include "picture/output_file.h"

#include <optional>
#include <string>
#include <vector>

// The line the check ends with: the outcome, what could not be written
// ("PASS, but the JUnit report could not be written to F (reason)"), and the
// verdict's reason.
std::string verdict_line(const Verdict &verdict, const std::vector<std::string> &unwritten);

// This machine's name, or "unknown".
std::string host_name();

// One row per region: pixels judged, pixels wrong, and under a wrong row its
// first wrong pixel as "Probe color at (x,y)" with "Expected:" and
// "Observed:" lines.
std::string region_table(const picture::PixelCounts &counts);

struct JunitContext {
    std::string display;
    std::optional<picture::DriverInfo> driver;
    // The pictures written beside the report (the captured frame, the diff),
    // by their paths as given; each failing test case names them.
    std::vector<std::string> attachments = {};
};

// One test case per region and one for the program's ending on Escape; a
// single erroring case when the check could not judge.  A failing case's
// system-out holds "[[ATTACHMENT|path]]" for each attachment, the line by
// which CI test reports show the pictures beside the failure.  Written as
// picture::write_file writes; false, with the reason, when it could not be.
picture::WriteResult write_junit(const std::string &path, const Verdict &verdict,
                                 const JunitContext &context);
