// What the blend unit answered, measured in the blended triangle.  Each of
// its judged pixels has a source (the grey times the texel, as the reference
// triangle shows it) and a destination (the background beneath it) that the
// scene fixes; grouped by that pair, channel by channel, the picture offers
// a handful of questions the blend unit was asked, and its answers to each.
// A function that gives every answer of a channel is named; where several
// do, all of them are, since the picture cannot tell them apart.
#pragma once

#include "judging_budget.h"

#include "picture/pixel_counts.h"

#include <array>
#include <string>
#include <vector>

// One question of one channel: the source and destination values (8-bit),
// what the right equation gives, and what the driver answered.
struct BlendPair {
    int channel = 0;  // 0 red, 1 green, 2 blue
    int source = 0, destination = 0;
    int expected = 0;
    int answered = 0;  // the value most of the pair's pixels show
    int lowest = 0, highest = 0;  // the range of the values shown
    long pixels = 0;
};

struct BlendUnitMeasurement {
    std::vector<BlendPair> pairs;  // by channel, then source, then destination
    // Per channel, in words, every function that gives all of its answers,
    // the simplest first; empty when none of those the check knows does.
    std::array<std::vector<std::string>, 3> fitting;
    // Per channel, whether the right equation gives all of its answers.
    std::array<bool, 3> right{};
    // What the blend unit computed, in a driver developer's words, channel
    // by channel where they differ; empty when every channel is right.
    std::string summary;
};

const char *channel_name(int channel);  // "red", "green", "blue"

// A rectangle of the window, in pixels from its top left, edges included.
struct PixelBox {
    int left = 0, top = 0, right = -1, bottom = -1;
    bool holds(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// The blend unit's answers in `frame`, drawn where the scene puts it, when
// `right` is the program's rendering on this driver.  Bounded: at most a
// million pixels are visited, evenly spread over a larger frame, and
// a stop of the run is heard between rows.
// `within`, when given, keeps the measurement to the pixels in it.
BlendUnitMeasurement measure_blend_unit(const picture::Frame &frame,
                                        const picture::Rendering &right,
                                        const JudgingBudget *budget = nullptr,
                                        const PixelBox *within = nullptr);

// The pairs as a small table, one line each, every line started with
// `indent`; the summary line first.
std::string blend_unit_table(const BlendUnitMeasurement &measurement,
                             const std::string &indent = "  ");
