// How the stripes were sampled: along the background triangle, where the
// scene puts it, the stripes' width, where their edges lie and the colours
// they carry, held against the texture's (one texel wide, edges on whole
// texel columns, half red and green).  What fits is named: stripes twice as
// wide, edges half a texel on, stripes across the triangle (the image taken
// transposed), other colours (channels swapped), none at all (filtered).
#pragma once

#include "judging_budget.h"

#include "picture/pixel_counts.h"

#include <array>
#include <string>

struct StripeSampling {
    bool measured = false;   // false: too few background pixels
    bool across = false;     // the stripes follow the texture's rows
    double width = 1;        // in texels
    double offset = 0;       // where their edges lie, in texels from the texture's
    std::array<picture::Rgb, 2> colours{};  // the even and the odd stripe's
    double share = 0;        // of the pixels this explains
    bool striped = false;    // two colours explain nearly every pixel
    // What the sampling did, in words; empty where the stripes are right.
    std::string summary;
};

// Bounded: at most a quarter of a million of the background's pixels,
// evenly spread; a stop of the run is heard between rows.
StripeSampling measure_stripes(const picture::Frame &frame, const picture::Rendering &right,
                               const JudgingBudget *budget = nullptr);

std::string stripe_table(const StripeSampling &stripes, const std::string &indent = "  ");
