// Where in the window the wrong pixels lie.  When they keep to a part of
// the regions they are in (the right of a column, a band of rows, a
// rectangle), that part is named, with what was found there: the clear
// colour where nothing was rendered, or the blend unit's answers measured
// only there.
#pragma once

#include "blend_unit.h"
#include "judging_budget.h"

#include "picture/pixel_counts.h"

#include <string>

struct FaultRegion {
    // The wrong pixels' bounding box, in pixels from the window's top left.
    PixelBox box;
    long wrong = 0;
    // Whether a fifth or more of the wrong regions' judged pixels lie
    // outside the box: the fault keeps to a part of them.
    bool confined = false;
    std::string where;  // "only at x >= 175", "only in x 160..259, y 20..119"
    std::string found;  // what the pixels there show, in words
    // Whether `found` names a cause (the clear colour, the blend unit's
    // answers), not only the first wrong pixel.
    bool named = false;
};

// The wrong pixels of `frame` against the `right` rendering.  Bounded: at
// most a million pixels visited twice, evenly spread over a larger frame; a
// stop of the run is heard between rows.
FaultRegion locate_fault(const picture::Frame &frame, const picture::Rendering &right,
                         const JudgingBudget *budget = nullptr);

// "only at x >= 175: ...", each line started with `indent`.
std::string fault_region_table(const FaultRegion &region, const std::string &indent = "  ");
