// The summary as a console table and as an offline page.
#pragma once

#include "comparison.h"
#include "run_records.h"

#include "picture/frame.h"

#include <optional>
#include <string>
#include <vector>

namespace summary {

// The runs compared with an earlier set, when there is one.
struct Comparison {
    std::string earlier;  // what the earlier set was read from, as given
    std::size_t earlier_runs = 0;
    std::vector<RunChange> changes;
};

// "5 runs: 3 PASS, 1 SKIP, 1 FAIL, 0 ERROR"
std::string counts_line(const std::vector<RecordedRun> &runs);

// A row per run (status, label, host, renderer, GL version, date, cause),
// each cell cut to a width of its column's, then the counts and the
// changes.  Text only: whatever a record holds reaches the terminal as
// text.
std::string console_table(const std::vector<RecordedRun> &runs,
                          const std::optional<Comparison> &comparison);

// A thumbnail at most `most` pixels wide and high: each block of pixels
// shown as their mean, or in the diff's magenta where any of them is, so
// that a single wrong pixel still shows.
picture::Frame thumbnail(const picture::Frame &frame, int most);

// One page needing nothing but itself: a row per run with thumbnails of its
// frame and diff (made from the PNG files, embedded), the counts, a filter
// by status (radio buttons and CSS, no script) and the changes.  Links to a
// run's own page (--html) are made relative to `page_directory`.
std::string summary_page(const std::vector<RecordedRun> &runs,
                         const std::optional<Comparison> &comparison,
                         const std::string &page_directory, const std::string &generated);

}  // namespace summary
