// The JSON writer of the run record: every field of the run for a lab's own
// dashboard or summary, laid out as doc/run-record.md describes, version
// run_record_format.
#pragma once

#include "run_record.h"

#include "picture/output_file.h"

#include <string>

// `text` as a JSON string, quotes included: control characters as \uXXXX,
// and each byte of invalid UTF-8 as U+FFFD, so that the file is always
// valid UTF-8.
std::string json_string(const std::string &text);

// The record as one JSON object, pretty-printed, ending with a line feed.
std::string run_record_json(const RunRecord &record);

// Written as picture::write_file writes; false, with the reason, when it
// could not be.
picture::WriteResult write_json(const std::string &path, const RunRecord &record);
