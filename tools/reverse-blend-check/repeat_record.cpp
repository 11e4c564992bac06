/*
 * Boils a repeated check down to one status, one reason, one console line and one exit status.
 * worst_outcome is the root: representative_run, worst_causes, is_flaky and repeat_verdict each
 * call it afresh, and repeat_verdict_line words what repeat_verdict decided. Runs are judged
 * through verdict_so_far, so a run cut short still counts, with the verdict of an unfinished run.
 * Nothing is cached or changed here, so the calls may come in any order once the record is filled.
 */
#include "repeat_record.h"

#include "report.h"

namespace {

// Causes listed in the line; the rest are counted.
constexpr std::size_t causes_listed = 4;

std::string runs_text(int runs) { return std::to_string(runs) + (runs == 1 ? " run" : " runs"); }

}  // namespace

// Lends the files to an otherwise empty RunRecord, so that the wording of a failed write stays in
// one place.
std::vector<std::string> RepeatRecord::unwritten() const
{
    RunRecord files_only;
    files_only.files = files;
    return files_only.unwritten();
}

// The ranks serve only for comparing, so Outcome's own enumerator order does not matter. A value
// outside the enumerators ranks with ERROR.
int outcome_severity(Outcome outcome)
{
    switch (outcome) {
    case Outcome::pass: return 0;
    case Outcome::skip: return 1;
    case Outcome::error: return 2;
    case Outcome::fail: return 3;
    }
    return 2;
}

Outcome worst_outcome(const RepeatRecord &repeat)
{
    // Without this test the loop would leave PASS standing for a repeat in which nothing ran.
    if (repeat.runs.empty())
        return Outcome::error;
    Outcome worst = Outcome::pass;
    for (const RunRecord &run : repeat.runs)
        if (outcome_severity(run.verdict_so_far().outcome) > outcome_severity(worst))
            worst = run.verdict_so_far().outcome;
    return worst;
}

std::size_t representative_run(const RepeatRecord &repeat)
{
    // The worst status comes from one of these runs, so the loop finds it unless there are none.
    // The 0 returned then is no valid index: a caller must look at `runs` first.
    const Outcome worst = worst_outcome(repeat);
    for (std::size_t i = 0; i < repeat.runs.size(); ++i)
        if (repeat.runs[i].verdict_so_far().outcome == worst)
            return i;
    return 0;
}

int runs_with(const RepeatRecord &repeat, Outcome outcome)
{
    int count = 0;
    for (const RunRecord &run : repeat.runs)
        count += run.verdict_so_far().outcome == outcome;
    return count;
}

std::vector<CauseCount> worst_causes(const RepeatRecord &repeat)
{
    const Outcome worst = worst_outcome(repeat);
    std::vector<CauseCount> causes;
    // Causes are matched by their exact text, so two reasons that differ in a single number count
    // as two causes.
    for (const RunRecord &run : repeat.runs) {
        const Verdict &verdict = run.verdict_so_far();
        if (verdict.outcome != worst)
            continue;
        bool counted = false;
        for (CauseCount &cause : causes)
            if (cause.reason == verdict.reason) {
                ++cause.runs;
                counted = true;
            }
        if (!counted)
            causes.push_back({verdict.reason, 1});
    }
    return causes;
}

bool is_flaky(const RepeatRecord &repeat)
{
    // 3 FAIL runs of 50 are flaky; 50 PASS runs of 50 are not, as the worst status is then PASS in
    // all of them. An empty repeat has a count of 0 and is not flaky either.
    const int worst = runs_with(repeat, worst_outcome(repeat));
    return worst > 0 && worst < static_cast<int>(repeat.runs.size());
}

Verdict repeat_verdict(const RepeatRecord &repeat)
{
    Verdict verdict;
    verdict.outcome = worst_outcome(repeat);
    if (repeat.runs.empty()) {
        verdict.reason = "no run finished";
        return verdict;
    }
    const std::vector<CauseCount> causes = worst_causes(repeat);
    // "always" speaks of the runs with the worst status, not of all runs: 3 FAIL runs of 50 that
    // share one reason give "always: " and that reason.
    if (causes.size() == 1) {
        verdict.reason = "always: " + causes.front().reason;
        return verdict;
    }
    // Six causes give the first four with their counts, then "; and 2 other causes".
    for (std::size_t i = 0; i < causes.size() && i < causes_listed; ++i)
        verdict.reason += (i == 0 ? "" : "; ") + causes[i].reason + " (" +
                          runs_text(causes[i].runs) + ")";
    if (causes.size() > causes_listed)
        verdict.reason += "; and " + std::to_string(causes.size() - causes_listed) +
                          " other causes";
    return verdict;
}

std::string repeat_verdict_line(const RepeatRecord &repeat)
{
    const Verdict verdict = repeat_verdict(repeat);
    const int total = static_cast<int>(repeat.runs.size());
    std::string line = std::string(outcome_name(verdict.outcome)) + " in " +
                       std::to_string(runs_with(repeat, verdict.outcome)) + " of " +
                       std::to_string(total) + (total == 1 ? " run" : " runs");
    // A repeat that ended early reads "FAIL in 3 of 20 runs (of 50 asked)".
    if (total < repeat.runs_asked)
        line += " (of " + std::to_string(repeat.runs_asked) + " asked)";
    // The other statuses met, mildest last.
    std::string others;
    for (Outcome outcome : {Outcome::fail, Outcome::error, Outcome::skip, Outcome::pass})
        if (outcome != verdict.outcome && runs_with(repeat, outcome) > 0)
            others += std::string(others.empty() ? "" : ", ") + outcome_name(outcome) + " in " +
                      std::to_string(runs_with(repeat, outcome));
    if (!others.empty())
        line += " (" + others + ")";
    // Set once the line has said "but", so that each later objection is joined by "; " instead of
    // a second "but".
    bool but = false;
    if (repeat.expectation && !(repeat.expectation->met &&
                                repeat.expectation->expected.status == Outcome::pass)) {
        const Expectation &expected = repeat.expectation->expected;
        if (repeat.expectation->met) {
            line += ", as expected (" + expected.source + ")";
        } else {
            line += ", but " + std::string(outcome_name(expected.status)) +
                    (expected.cause.empty() ? "" : " with \"" + expected.cause + "\"") +
                    " was expected (" + expected.source + ")";
            but = true;
        }
    }
    for (const std::string &file : repeat.unwritten()) {
        line += (but ? "; " : ", but ") + file;
        but = true;
    }
    // "always: " stays whole, ahead of the cause that a long line cuts.
    const std::string always = "always: ";
    if (verdict.reason.rfind(always, 0) == 0)
        return bounded_verdict_line(line + (but ? ": " : ", ") + always,
                                    verdict.reason.substr(always.size()));
    return bounded_verdict_line(line + ": ", verdict.reason);
}

int repeat_exit_status(const RepeatRecord &repeat)
{
    // A failed write outranks the expectation, even one that was met, in the same order as
    // RunRecord::exit_status.
    if (!repeat.unwritten().empty())
        return exit_status(Outcome::error);
    if (repeat.expectation)
        return repeat.expectation->met ? 0 : 1;
    return exit_status(worst_outcome(repeat));
}
