// Where the picture fell in the window: the outline of what was drawn (the
// background triangle, which holds the small ones) found in the frame, its
// edges fitted to a fraction of a pixel, and its corners held against where
// the scene puts them.  The map that takes one onto the other is named when
// one fits: the picture turned (upside down, mirrored, half round,
// transposed), scaled about the window's centre (another field of view),
// displaced by whole pixels or by a fraction of one.
#pragma once

#include "judging_budget.h"

#include "picture/pixel_counts.h"

#include <array>
#include <string>
#include <utility>

struct TrianglePlacement {
    // False: no outline of three straight edges was found (why_not says so).
    bool found = false;
    std::string why_not;
    std::array<picture::WindowPoint, 3> expected{}, corners{};  // corners[i] matches expected[i]
    // The map from the expected corners to those found: the turn first,
    // then the scale about the window's centre and the displacement.
    std::string turn;  // "" when the picture is the right way round
    double scale = 1.0;
    double right = 0.0, down = 0.0;
    // A displacement of a fraction of a pixel is known only within these:
    // edges along rows and columns cross no pixel centre in between.
    std::pair<double, double> right_range{}, down_range{}, sum_range{};
    double field_of_view = 0.0;  // what the scale means for gluPerspective
    double residual = 0.0;      // the farthest a found corner lies from its mapped one
    bool mapped = false;        // a map fits within a pixel and a half
    // Placed by the rasterisation of its rows and columns, not only by its
    // corners: the displacement is known to a sixteenth of a pixel.
    bool refined = false;
    // The map in words, empty where the picture lies where it should.
    std::string summary;
};

// `right` gives the field of view the scene is seen through.  Bounded: one
// pass over the frame and a search of its rows and columns, a stop of the
// run heard between rows.
TrianglePlacement measure_placement(const picture::Frame &frame, const picture::Rendering &right,
                                    const JudgingBudget *budget = nullptr);

// The corners found beside those expected, and the map, each line started
// with `indent`.
std::string placement_table(const TrianglePlacement &placement, const std::string &indent = "  ");
