// What the check concludes from the driver's answers, the captured frame and
// the way the program ended: one outcome, the causes it names, how each
// region of the picture came out, and one line of reasons.
#pragma once

#include "judging_budget.h"
#include "measurements.h"

#include "picture/driver_info.h"
#include "picture/pixel_counts.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

enum class Outcome { pass, skip, fail, error };

const char *outcome_name(Outcome outcome);  // "PASS", "SKIP", "FAIL", "ERROR"
int exit_status(Outcome outcome);           // 0, 77 (the harnesses' skip), 1, 2

// A region of the picture is right, wrong (with the causes named for it, or
// the plain statement that it matches nothing known), or could not be
// judged on this picture (with the reason).
enum class RegionOutcome { right, wrong, not_judged };

struct RegionVerdict {
    RegionOutcome outcome = RegionOutcome::not_judged;
    std::string reason;  // empty when right
    // Wrong, and none of the renderings the model fit knows explains it.
    bool unexplained = false;
};

struct Verdict {
    Outcome outcome = Outcome::error;
    std::string reason;  // one line
    // What the picture shows is wrong, each in a driver developer's words;
    // empty when the picture is right or could not be judged.
    std::vector<std::string> causes;
    // The picture that is right for the driver, and the counts of holding
    // the capture against it; no counts when there was no picture.
    picture::BlendEquation equation = picture::BlendEquation::reverse_subtract;
    std::optional<picture::PixelCounts> pixel_counts;
    std::array<RegionVerdict, picture::region_count> regions;
    // What the check measured of the driver's drawing behind a FAIL.
    Measurements measurements;
    // Empty when Escape ended the program with exit status 1.
    std::string ending_fault;
    bool escape_delivered = true;

    const RegionVerdict &operator[](picture::Region region) const
    {
        return regions[static_cast<int>(region)];
    }
    // The first frame, drawn once the window's size settled, held against the
    // same picture; and, when it differs from the redrawn frame the verdict is
    // on, what that says.
    std::optional<picture::PixelCounts> first_frame_counts;
    std::string first_frame_note;
    // A first frame of an older window size, excused on the evidence named
    // in the note.
    bool stale_first_frame = false;
    // The first frame's own fault, when it is wrong where the redrawn frame
    // is right and nothing excuses it; empty otherwise.
    std::string first_frame_fault;
    // The search for a cause ran out of its budget: the causes named are the
    // best explanation it found, and the note below says so among them.
    bool search_cut_short = false;
};

inline const char *const search_cut_short_note =
    "the search for the cause was cut short at its budget: what it names is the best "
    "explanation found in it";

// A first frame wrong where the frame redrawn on a key is right, excused
// only on evidence: the window was seen at another size before it, and the
// first frame is the right picture clipped to that older size.  A window
// manager resized the window as it mapped it, and the one frame the program
// drew then was presented at the window's older size.  Not the driver's
// blending, texturing or clearing.
inline const char *const stale_first_frame_cause =
    "the driver presented a frame of an older window size: not a blending fault";

// The story of a first frame right and a redrawn one wrong, which the
// verdict line begins with.
inline const char *const state_lost_after_first_frame =
    "the first frame was right and the redrawn one is wrong: a state lost after the first frame";

Verdict could_not_judge(const std::string &reason);

// The program's window stayed black for `seconds` while the program ran: the
// driver presented nothing, a fault of the driver under test.
Verdict nothing_presented(double seconds);

// The window presented its first frame, on which `verdict` was judged, and
// nothing in the `seconds` after `key`, which the program redraws on: the
// driver's presentation stopped after the first frame, a FAIL whatever that
// frame shows.
void presentation_stopped(Verdict &verdict, const std::string &key, double seconds);

// The verdict on `frame`, the frame redrawn on a key once the window's size
// settled, within a budget of its own for that frame or within `budget`
// (which a run shares between its frames, and which carries its stop:
// once a stop was asked for, the verdict is to be thrown away).
Verdict judge_check(const picture::DriverInfo &driver, const picture::Frame &frame,
                    const std::string &ending_fault);
Verdict judge_check(const picture::DriverInfo &driver, const picture::Frame &frame,
                    const std::string &ending_fault, JudgingBudget &budget);

// Adds how the program ended on Escape, when that was wrong ("ended with
// status 0"), to a verdict on its picture: a FAIL, unless nothing could be
// judged.  judge_check does it; a verdict judged before the program ended
// gets it here.
void add_ending_fault(Verdict &verdict, const std::string &ending_fault);

// Escape could not be delivered to the program's window: how the program
// ends on it is unknown, which is not the program's fault, and a right
// picture alone does not pass.
void escape_not_delivered(Verdict &verdict);
inline const char *const escape_undelivered_reason = "Escape could not be delivered to the window";
// The region as the verdict names it: "the clear region", "the blended
// triangle", ...
std::string region_phrase(picture::Region region);
// What the check saw of the first frame besides its pixels.
struct FirstFrameEvidence {
    // How much of the window was drawn into for it, when less than all of it.
    std::string drawn_note;
    // The window's size change seen before it, "the window was 300x300 before
    // it took its 900x700 size"; empty when none was seen.
    std::string resize_note;
    // The older size itself, 0x0 when none was seen.
    int earlier_width = 0, earlier_height = 0;
};

// Adds the first frame to a verdict on the redrawn one: judged against the
// same picture, and noted when it differs.  Wrong where the redrawn frame is
// right, it is excused as a frame of the older size only on that evidence;
// otherwise it is a fault of its own, named the way the redrawn frame's
// would be, and the verdict FAILs on it.
void judge_first_frame(Verdict &verdict, const picture::DriverInfo &driver,
                       const picture::Frame &first, const FirstFrameEvidence &evidence);

// Tells the story of every frame the window presented, in the order it did
// (the redrawn frame last), where they alternate: three or more, each drawn
// with another blend equation than the one before, two in turn.  The line
// then says so, where it would have said the equation took effect a frame
// late or was lost after the first frame.
void tell_alternating_frames(Verdict &verdict, const std::vector<const picture::Frame *> &frames,
                             JudgingBudget &budget);
void judge_first_frame(Verdict &verdict, const picture::DriverInfo &driver,
                       const picture::Frame &first, const FirstFrameEvidence &evidence,
                       JudgingBudget &budget);
