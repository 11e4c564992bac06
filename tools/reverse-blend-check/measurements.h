// The measurements behind a FAIL: what the driver did, measured in the
// frame, each present only where the picture lets it be measured.
#pragma once

#include "blend_unit.h"
#include "fault_region.h"
#include "stripe_sampling.h"
#include "triangle_placement.h"

#include <optional>
#include <string>

struct Measurements {
    // Measured where the blended triangle is wrong over a right background
    // and a right reference triangle, whose colours are its operands.
    std::optional<BlendUnitMeasurement> blend_unit;
    // Measured on a wrong picture whose outline lies elsewhere than the
    // scene puts it, or has no outline of three edges.
    std::optional<TrianglePlacement> placement;
    // Measured where the wrong pixels keep to a part of the window and no
    // model explains them.
    std::optional<FaultRegion> fault_region;
    // Measured where the background is wrong over a right outline, and the
    // stripes it shows are not the texture's.
    std::optional<StripeSampling> stripes;
};

// Every measurement as text for the report above the verdict line, the
// JUnit case and the HTML page; empty when there is none.
std::string measurement_text(const Measurements &measurements);
