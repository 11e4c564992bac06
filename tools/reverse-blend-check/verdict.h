// What the check concludes from the driver's answers, the captured frame and
// the way the program ended, as one outcome and one line of reasons.
#pragma once

#include "picture/driver_probe.h"
#include "picture/pixel_counts.h"

#include <optional>
#include <string>

enum class Outcome { pass, skip, fail, error };

const char *outcome_name(Outcome outcome);  // "PASS", "SKIP", "FAIL", "ERROR"
int exit_status(Outcome outcome);           // 0, 77 (the harnesses' skip), 1, 2

struct Verdict {
    Outcome outcome = Outcome::error;
    std::string reason;  // one line
    // The picture that is right for the driver, and the counts of holding
    // the capture against it; no counts when the check could not judge.
    picture::BlendEquation equation = picture::BlendEquation::reverse_subtract;
    std::optional<picture::PixelCounts> pixel_counts;
    // Empty when Escape ended the program with exit status 1.
    std::string ending_fault;
    bool escape_delivered = true;
};

Verdict could_not_judge(const std::string &reason);

// The program's window stayed black for `seconds` while the program ran: the
// driver presented nothing, a fault of the driver under test.
Verdict nothing_presented(double seconds);

Verdict judge_check(const picture::DriverInfo &driver, const picture::Frame &frame,
                    const std::string &ending_fault);

// Escape could not be delivered to the program's window: how the program
// ends on it is unknown, which is not the program's fault, and a right
// picture alone does not pass.
void escape_not_delivered(Verdict &verdict);
inline const char *const escape_undelivered_reason = "Escape could not be delivered to the window";
