// What changed between an earlier set of runs and this one, run by run,
// matched by label.
#pragma once

#include "run_records.h"

#include <string>
#include <vector>

namespace summary {

enum class Change {
    regressed,       // was PASS or SKIP, now FAIL or ERROR
    fixed,           // was FAIL or ERROR, now PASS or SKIP
    cause_changed,   // FAIL or ERROR both times, for another status or cause
    status_changed,  // PASS and SKIP traded places
    new_run,         // no run of that label before
    gone,            // no run of that label now
};

const char *change_name(Change change);  // "regressed", "fixed", ...

struct RunChange {
    Change change = Change::regressed;
    std::string label;
    // Either side is empty for a run that is new or gone.
    std::string old_status, old_cause, new_status, new_cause;
};

// The changes, those of a kind together in Change's order, each kind in
// label order.  Runs that share a label are matched in the order read: the
// second of them is "LABEL #2".
std::vector<RunChange> compare_runs(const std::vector<RecordedRun> &earlier,
                                    const std::vector<RecordedRun> &now);

}  // namespace summary
