// Which known way of drawing the frame a captured picture shows, found
// region by region: where the picture lies, then how the background is
// textured, how the clear region is cleared, how the blended triangle is
// blended and whether the reference triangle is.  Each region is matched
// against the pictures that the common driver faults give, the program's own
// first, so that a fault is named only when the capture shows it.
#pragma once

#include "picture/pixel_counts.h"

#include <array>

struct PictureFinding {
    picture::Placement placement;
    // The rendering that the explained regions show; for a region left
    // unexplained, its part stays the program's.
    picture::Rendering rendering;
    std::array<bool, picture::region_count> explained{};
    // Whether enough of the region lies where the placement leaves the
    // frame judgeable (a frame of an older size holds only part of it).
    std::array<bool, picture::region_count> judgeable{};

    bool explains(picture::Region region) const
    {
        return explained[static_cast<int>(region)];
    }
    bool can_judge(picture::Region region) const { return judgeable[static_cast<int>(region)]; }
};

// `right` is the program's rendering on this driver.
PictureFinding find_rendering(const picture::Frame &frame, const picture::Rendering &right);

// The window size the program opens with, the older size a frame may still
// have after the window was resized.
constexpr int first_window_width = 300, first_window_height = 300;
