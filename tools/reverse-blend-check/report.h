// The console's writer of the run record: the lines the check prints as the
// run goes, the region table and the verdict line it ends with.
#pragma once

#include "repeat_record.h"
#include "run_record.h"
#include "verdict.h"

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

// The line the check ends with: the outcome, what could not be written
// ("PASS, but the JUnit report could not be written to F (reason)"), and the
// verdict's reason, in at most longest_verdict_line bytes: a longer reason
// is cut after the last whole reason that fits, said to be given in full
// above it (the console shows it so, once the line is cut).
constexpr std::size_t longest_verdict_line = 300;
std::string verdict_line(const Verdict &verdict, const std::vector<std::string> &unwritten);
bool verdict_line_shortened(const Verdict &verdict, const std::vector<std::string> &unwritten);
// `head` ("FAIL, but ...: ") and `reason` as such a line, cut so.
std::string bounded_verdict_line(const std::string &head, const std::string &reason);
// A finished record's line begins with its outcome, what an expectation
// made of it and what could not be written.
std::string record_line_head(const RunRecord &record);
// The same for a finished record; empty while it has no verdict.
std::string verdict_line(const RunRecord &record);

// This machine's name, or "unknown".
std::string host_name();

// One row per region: pixels judged, pixels wrong, and under a wrong row its
// first wrong pixel as "Probe color at (x,y)" with "Expected:" and
// "Observed:" lines.
std::string region_table(const picture::PixelCounts &counts);

// "8/8/8": the colour buffer's bits, red/green/blue.
std::string colour_bits_text(const picture::ChannelBits &bits);

// The console's text of the record, up to the verdict line and then that
// line, made safe for a terminal.
std::string console_text(const RunRecord &record);

// The console's text shown as the record fills: each call prints what the
// record holds that has not been shown yet, in the order of console_text,
// and `finish` ends with the verdict line.  Printed so, the output is
// console_text's.
class ConsoleProgress {
public:
    explicit ConsoleProgress(std::ostream &out) : out_(out) {}
    void show(const RunRecord &record);
    void finish(const RunRecord &record);

private:
    std::ostream &out_;
    std::set<std::string> shown_;
};

// A repeated check's console: a line for each run as it ends ("Run 7 of
// 50: FAIL: ..."), then the statuses and causes counted, the files and the
// verdict line of the whole ("FAIL in 3 of 50 runs, always: ...").
std::string repeat_run_line(std::size_t number, int asked, const RunRecord &run);
std::string repeat_console_text(const RepeatRecord &repeat);
