// What a driver probe's child process says to its parent, the same on X
// and Windows: records "TAG LENGTH\nBYTES" (the driver's strings may hold
// anything), among them each step announced before it is taken, so that
// the last one announced is where a driver that died, died.
#pragma once

#include "picture/driver_info.h"

#include <string>
#include <utility>
#include <vector>

namespace picture {

// The steps after the window system's own first one, named as they end the
// sentence "the driver crashed (...) while ...".
extern const char *const probe_step_context;
extern const char *const probe_step_strings;
extern const char *const probe_step_entry_point;

std::string probe_record(const std::string &tag, const std::string &value);

// The records in `text`, in order; an incomplete last one is dropped, and a
// line that is no record's header (someone else's words) passed over.
std::vector<std::pair<std::string, std::string>> parse_probe_records(const std::string &text);

// What the records said: the driver's answers once the child said "done",
// or its own account of why there are none, and the last step announced
// (`first_step` when none was).
struct ProbeAnswers {
    ProbeResult result;
    std::string last_step;
};
ProbeAnswers read_probe_answers(const std::string &text, const std::string &first_step);

}  // namespace picture
