/*
 * Matches two sets of runs by label and names how each matched pair differs. Both sets are first
 * indexed under the same rule, so a repeat finds its counterpart by number. One pass over the
 * later index yields changed and new runs, a second over the earlier index yields those gone, and
 * a final sort groups them by kind. The indexes hold pointers into the caller's vectors, whereas
 * the changes returned hold copies.
 */
#include "comparison.h"

#include <algorithm>
#include <map>

namespace summary {

namespace {

// Each run by its label, a number added to the repeats of one.
std::map<std::string, const RecordedRun *> by_label(const std::vector<RecordedRun> &runs)
{
    std::map<std::string, const RecordedRun *> labelled;
    std::map<std::string, int> seen;
    for (const RecordedRun &run : runs) {
        const int count = ++seen[run.label];
        // Three runs labelled "a" are filed as "a", "a #2" and "a #3", so the order of `runs`
        // decides which repeat meets which.
        labelled[count == 1 ? run.label : run.label + " #" + std::to_string(count)] = &run;
    }
    return labelled;
}

}  // namespace

const char *change_name(Change change)
{
    switch (change) {
    case Change::regressed: return "regressed";
    case Change::fixed: return "fixed";
    case Change::cause_changed: return "changed cause";
    case Change::status_changed: return "changed status";
    case Change::new_run: return "new";
    case Change::gone: return "gone";
    }
    return "?";
}

std::vector<RunChange> compare_runs(const std::vector<RecordedRun> &earlier,
                                    const std::vector<RecordedRun> &now)
{
    const auto before = by_label(earlier), after = by_label(now);
    std::vector<RunChange> changes;
    for (const auto &[label, run] : after) {
        const auto old = before.find(label);
        RunChange change;
        change.label = label;
        change.new_status = run->status;
        change.new_cause = run->cause;
        if (old == before.end()) {
            change.change = Change::new_run;
            changes.push_back(change);
            continue;
        }
        change.old_status = old->second->status;
        change.old_cause = old->second->cause;
        const bool was_bad = status_is_bad(change.old_status),
                   is_bad = status_is_bad(change.new_status);
        // FAIL to ERROR, or FAIL twice with different causes, is cause_changed; PASS to SKIP is
        // status_changed. Two passes whose causes alone differ are no change and add nothing.
        if (!was_bad && is_bad)
            change.change = Change::regressed;
        else if (was_bad && !is_bad)
            change.change = Change::fixed;
        else if (change.old_status != change.new_status ||
                 (is_bad && change.old_cause != change.new_cause))
            change.change = is_bad ? Change::cause_changed : Change::status_changed;
        else
            continue;
        changes.push_back(change);
    }
    for (const auto &[label, run] : before)
        if (after.find(label) == after.end())
            changes.push_back({Change::gone, label, run->status, run->cause, "", ""});
    // Both passes walked a map, so labels are already in order within a kind; the sort must be
    // stable to keep them so.
    std::stable_sort(changes.begin(), changes.end(), [](const RunChange &a, const RunChange &b) {
        return static_cast<int>(a.change) < static_cast<int>(b.change);
    });
    return changes;
}

}  // namespace summary
