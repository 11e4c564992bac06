// What the check concludes from the driver's answers, the captured frame and
// the way the program ended, as one outcome and one line of reasons.
#pragma once

#include "reverse_blend_verify/driver_probe.h"
#include "reverse_blend_verify/frame_oracle.h"

#include <optional>
#include <string>

enum class Outcome { pass, skip, fail, error };

const char *outcome_name(Outcome outcome);  // "PASS", "SKIP", "FAIL", "ERROR"
int exit_status(Outcome outcome);           // 0, 77 (the harnesses' skip), 1, 2

struct Verdict {
    Outcome outcome = Outcome::error;
    std::string reason;  // one line
    // The picture that is right for the driver, and the capture held
    // against it; empty frame when the check could not judge.
    verify::BlendEquation equation = verify::BlendEquation::reverse_subtract;
    std::optional<verify::FrameVerdict> frame;
    // Empty when Escape ended the program with exit status 1.
    std::string ending_fault;
};

Verdict could_not_judge(const std::string &reason);

Verdict judge_check(const verify::DriverInfo &driver, const verify::Frame &frame,
                    const std::string &ending_fault);
