// The record of a repeated check (--repeat N): the record of each run, read
// back from the JSON it wrote, and what they make together.  The status is
// the worst met (FAIL over ERROR over SKIP over PASS), the run that shows it
// first stands for the others (its pictures are the ones written), and the
// causes met are counted, so that a failure in 1 run of 20 shows as one.
#pragma once

#include "expectations.h"
#include "run_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RepeatRecord {
    int runs_asked = 0;
    int lanes = 1;  // runs side by side
    std::int64_t started_ms = 0, ended_ms = 0;
    // Each finished run's record, in the order the runs were started, and
    // its JSON as it wrote it.
    std::vector<RunRecord> runs;
    std::vector<std::string> run_json;
    std::string check_version, host;
    std::optional<ExpectationResult> expectation;
    std::vector<WrittenFile> files;

    // What could not be written, as RunRecord::unwritten says it.
    std::vector<std::string> unwritten() const;
};

// FAIL over ERROR over SKIP over PASS: a driver's fault met once outweighs
// a run that could not judge.
int outcome_severity(Outcome outcome);
Outcome worst_outcome(const RepeatRecord &repeat);
// The first run whose status is the worst met.
std::size_t representative_run(const RepeatRecord &repeat);
// How many runs gave `outcome`.
int runs_with(const RepeatRecord &repeat, Outcome outcome);

// The reasons the runs of the worst status gave, each with how many gave
// it, in the order first met.
struct CauseCount {
    std::string reason;
    int runs = 0;
};
std::vector<CauseCount> worst_causes(const RepeatRecord &repeat);

// The worst status met in some runs but not in all: a flaky result.
bool is_flaky(const RepeatRecord &repeat);

// The verdict a repeat stands for: the worst status, with the line's
// reason ("always: ..." or the causes counted).
Verdict repeat_verdict(const RepeatRecord &repeat);

// "FAIL in 3 of 50 runs, always: CAUSE", "FAIL in 3 of 50 runs (PASS in 47):
// CAUSE (2 runs); CAUSE (1 run)"; with what an expectation made of it and
// the files that could not be written, as a run's line says them.
std::string repeat_verdict_line(const RepeatRecord &repeat);
int repeat_exit_status(const RepeatRecord &repeat);
