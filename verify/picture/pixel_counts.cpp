#include "picture/pixel_counts.h"

#include <algorithm>
#include <cstdlib>

namespace picture {

bool colours_match(Rgb expected, Rgb observed)
{
    auto close = [](int a, int b) { return std::abs(a - b) <= channel_tolerance; };
    return close(expected.r, observed.r) && close(expected.g, observed.g) &&
           close(expected.b, observed.b);
}

long PixelCounts::judged() const
{
    long total = 0;
    for (const RegionCounts &region : regions)
        total += region.judged;
    return total;
}

long PixelCounts::wrong() const
{
    long total = 0;
    for (const RegionCounts &region : regions)
        total += region.wrong;
    return total;
}

bool enough_judged(const RegionCounts &region) { return region.judged >= least_judged_pixels; }

bool enough_judged(const PixelCounts &counts)
{
    return std::all_of(counts.regions.begin(), counts.regions.end(),
                       [](const RegionCounts &region) { return enough_judged(region); });
}

namespace {

// Counts the pixel; true when it is wrong.
bool count_pixel(RegionCounts &region, const ExpectedPixel &expected, int x, int y, Rgb observed,
                 std::vector<PixelMismatch> *mismatches)
{
    ++region.judged;
    if (colours_match(expected.colour, observed))
        return false;
    const PixelMismatch mismatch = {x, y, expected.colour, observed};
    if (region.wrong++ == 0)
        region.first_wrong = mismatch;
    if (mismatches)
        mismatches->push_back(mismatch);
    return true;
}

}  // namespace

PixelCounts judge_frame(const Frame &frame, const Rendering &rendering,
                        const Placement &placement, int step, std::size_t kept_mismatches)
{
    PixelCounts counts;
    for (int y = 0; y < frame.height; y += step) {
        for (int x = 0; x < frame.width; x += step) {
            const ExpectedPixel expected =
                expected_pixel(x, y, frame.width, frame.height, rendering, placement);
            if (expected.judged)
                count_pixel(counts[expected.region], expected, x, y, frame.at(x, y),
                            counts.mismatches.size() < kept_mismatches ? &counts.mismatches
                                                                       : nullptr);
        }
    }
    return counts;
}

PixelCounts judge_frame(const Frame &frame, BlendEquation equation, int step)
{
    return judge_frame(frame, program_rendering(equation), {}, step);
}

}  // namespace picture
