// Which way of drawing the frame a captured picture shows: a model fit over
// the oracle's renderings.  Each dimension of a `Rendering` and `Placement`
// (where the picture lies and through which projection, how it is textured,
// which image the texture holds, how the clear region is cleared, how each
// triangle is blended) is searched on a sample of the frame's pixels: the
// background and the clear region first, which fix the geometry and the
// texturing, then every region, one dimension at a time and then two at
// once, each change kept only where it explains more of the sample.  The
// winner is then held against every judged pixel, so that a fault is named
// only where the capture shows it, or named as the nearest explanation with
// the share of the wrong pixels it explains.  The search is bounded by the
// judging budget it is given, and hears its stop.
#pragma once

#include "judging_budget.h"

#include "picture/pixel_counts.h"

#include <array>
#include <vector>

struct PictureFinding {
    picture::Placement placement;
    // The model that explains the most of the frame; the program's rendering
    // where nothing explains more.
    picture::Rendering rendering;
    // The model held against every judged pixel of the frame.
    picture::PixelCounts confirmed;
    std::array<bool, picture::region_count> explained{};
    // Whether enough of the region lies where the placement leaves the
    // frame judgeable (a frame of an older size holds only part of it).
    std::array<bool, picture::region_count> judgeable{};
    // The budget ran out before the search was done: this is the best
    // explanation found in it.
    bool cut_short = false;
    // Other models, each one setting away from the program's rendering,
    // that give the very same picture as this one: the picture cannot tell
    // them apart.
    struct Alike {
        picture::Placement placement;
        picture::Rendering rendering;
    };
    std::vector<Alike> alike;
    // Where the model leaves wrong pixels: per region (the program's), the
    // pixels the program's rendering finds wrong that the model explains,
    // and those it finds right that the model breaks.
    bool compared = false;
    std::array<long, picture::region_count> explains_wrong{}, breaks_right{};
    long broken_right() const
    {
        long broken = 0;
        for (long region : breaks_right)
            broken += region;
        return broken;
    }

    bool explains(picture::Region region) const
    {
        return explained[static_cast<int>(region)];
    }
    bool can_judge(picture::Region region) const { return judgeable[static_cast<int>(region)]; }
};

// `right` is the program's rendering on this driver.
PictureFinding find_rendering(const picture::Frame &frame, const picture::Rendering &right,
                              JudgingBudget &budget);

// The window size the program opens with, the older size a frame may still
// have after the window was resized.
constexpr int first_window_width = 300, first_window_height = 300;
