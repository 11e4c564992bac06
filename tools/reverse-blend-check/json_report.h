// The JSON writer of the run record: every field of the run for a lab's own
// dashboard or summary, laid out as doc/run-record.md describes, version
// run_record_format.
#pragma once

#include "json_reading.h"
#include "repeat_record.h"
#include "run_record.h"

#include "picture/output_file.h"

#include <optional>
#include <string>

// `text` as a JSON string, quotes included: control characters as \uXXXX,
// and each byte of invalid UTF-8 as U+FFFD, so that the file is always
// valid UTF-8.
std::string json_string(const std::string &text);

// The record as one JSON object, pretty-printed, ending with a line feed.
std::string run_record_json(const RunRecord &record);

// A record read back from its JSON (as --repeat reads its runs'): every
// field the console, JUnit and the summary of a repeat show, the
// measurements' table aside; empty when `json` is no record of this
// format.
std::optional<RunRecord> run_record_from_json(const JsonValue &json);

// Written as picture::write_file writes; false, with the reason, when it
// could not be.
picture::WriteResult write_json(const std::string &path, const RunRecord &record);

// The record of a repeated check: what the runs make together under
// "repeat", and each run's record, as it wrote it, under "runs" (null for a
// run that wrote none).
std::string repeat_record_json(const RepeatRecord &repeat);
picture::WriteResult write_repeat_json(const std::string &path, const RepeatRecord &repeat);
