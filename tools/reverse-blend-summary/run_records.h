// The runs a summary shows, read back from the check's JSON records
// (reverse-blend-check --json; doc/run-record.md): a row each.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace summary {

// The record format this summary reads.
inline constexpr int record_format = 1;
// Bounds on what is read: a record is a few kilobytes, a lab's set a few
// thousand files; a bigger or deeper file is refused, not read.
inline constexpr std::size_t most_record_bytes = 16u << 20;
inline constexpr int most_record_depth = 32;
inline constexpr std::size_t most_records = 100000;
inline constexpr std::size_t most_folder_entries = 1000000;
inline constexpr int most_directory_depth = 8;

struct RecordedRun {
    std::string source;  // the record's file
    // What the run was called (--name), where and on what it ran.
    std::string label, host, renderer, gl_version;
    std::string started;  // "2026-12-26T03:04:05.678Z"; empty when unknown
    double seconds = -1;  // how long the run took; negative when unknown
    // PASS, SKIP, FAIL or ERROR; ERROR too for a record that cannot be read;
    // NOT RUN for a run that its caller could not start (missing_run).
    std::string status;
    std::string cause;
    // Held to --expect: "expected" where the run met its expectation, else
    // what changed ("new FAIL", "unexpected PASS", "changed cause"); empty
    // where it was held to none.  `expectation_said` is the check's line.
    std::string expectation, expectation_said;
    // The captured frame and the diff, as found from the record (a path
    // relative to the record's folder, else to ours); empty when none.
    std::string frame_path, diff_path;
    std::string page_path;  // the run's own page (--html), found the same way
    // Why the record could not be read; empty when it was.
    std::string unreadable;
};

// The records at `paths`: each a JSON file, or a folder whose *.json files
// (in folders below too, up to most_directory_depth) are read in path
// order.  A record that cannot be read is a row of its own, saying why, so
// that no run goes unseen; a path that is neither is one too.
std::vector<RecordedRun> read_runs(const std::vector<std::string> &paths);

// A row for a run that did not happen, `why` saying why: a driver stack that
// cannot start on this machine.
RecordedRun missing_run(const std::string &label, const std::string &why);
inline const char *const not_run_status = "NOT RUN";

// One record's text, read as the file `source`.
RecordedRun run_from_json(const std::string &text, const std::string &source);

// PASS 0, SKIP and NOT RUN 1, FAIL 2, ERROR 3: the worse, the higher.
int status_rank(const std::string &status);
bool status_is_bad(const std::string &status);  // FAIL or ERROR

}  // namespace summary
