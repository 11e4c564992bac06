#include "picture/pixel_counts.h"

#include <algorithm>
#include <cstdlib>

namespace picture {

bool channel_matches(int expected, int observed, int bits)
{
    if (std::abs(expected - observed) <= channel_tolerance)
        return true;
    return bits > 0 && bits < 8 && std::abs(nearest_code(expected, bits) - nearest_code(observed, bits)) <= 1;
}

bool colours_match(Rgb expected, Rgb observed, ChannelBits bits)
{
    return channel_matches(expected.r, observed.r, bits.red) &&
           channel_matches(expected.g, observed.g, bits.green) &&
           channel_matches(expected.b, observed.b, bits.blue);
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
bool count_pixel(RegionCounts &region, const ExpectedPixel &expected, int x, int y,
                 const Frame &frame, std::vector<PixelMismatch> *mismatches)
{
    ++region.judged;
    const Rgb observed = frame.at(x, y);
    if (colours_match(expected.colour, observed, frame.bits))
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
                count_pixel(counts[expected.region], expected, x, y, frame,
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
