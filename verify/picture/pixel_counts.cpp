/*
 * Judges a rendered frame against the picture it should show, tallying judged and wrong pixels by
 * region and keeping the first few mismatches. The rule for one channel is channel_matches. Single
 * pixels go through it by way of colours_match, while whole rows use ChannelRanges, which
 * tabulates its answers once for the frame's channel bits. The judge_frame overloads take a ready
 * expected picture, a rendering to scan or sample, or a blend equation. enough_judged then tells
 * whether the tallies rest on enough pixels to mean anything.
 */
#include "picture/pixel_counts.h"

#include <algorithm>
#include <cstdlib>

namespace picture {

bool channel_matches(int expected, int observed, int bits)
{
    if (std::abs(expected - observed) <= channel_tolerance)
        return true;
    // A channel of 1 to 7 bits also passes when both values fall on the same or neighbouring
    // codes: codes 12 and 13 match, 12 and 14 do not. With 0 bits, or 8 and more, the tolerance
    // alone decides.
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
    // One region short of pixels fails the whole count, however many the others have.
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
    // The old count is tested, so first_wrong is set by a region's first wrong pixel and later
    // ones leave it alone.
    if (region.wrong++ == 0)
        region.first_wrong = mismatch;
    // With a null list the pixel is still counted, just not recorded.
    if (mismatches)
        mismatches->push_back(mismatch);
    return true;
}

}  // namespace

ChannelRanges::ChannelRanges(ChannelBits bits)
{
    const int channel_bits[3] = {bits.red, bits.green, bits.blue};
    // The values that match form one run around the expected one: those
    // within the tolerance, and those whose code is within one of its code.
    for (int channel = 0; channel < 3; ++channel)
        for (int expected = 0; expected < 256; ++expected) {
            int low = expected, high = expected;
            // Each walk stops at the first value that fails, so it finds the whole range only
            // while matches have no gaps. The bounds of 0 and 255 keep the results within a
            // uint8_t.
            while (low > 0 && channel_matches(expected, low - 1, channel_bits[channel]))
                --low;
            while (high < 255 && channel_matches(expected, high + 1, channel_bits[channel]))
                ++high;
            low_[channel][expected] = static_cast<std::uint8_t>(low);
            high_[channel][expected] = static_cast<std::uint8_t>(high);
        }
}

namespace {

// Counts row y of the frame against its expected runs.
template <typename Run>
void count_row(const Frame &frame, int y, const Run *begin, const Run *end,
               const ChannelRanges &ranges, PixelCounts &counts, std::size_t kept_mismatches)
{
    const Rgb *pixels = frame.pixels.data() + static_cast<std::size_t>(y) * frame.width;
    // x carries over from run to run, as a run gives only its end, which is exclusive: ends of 4
    // and 10 cover pixels 0 to 3 and 4 to 9. The runs must therefore come in order from left to
    // right.
    int x = 0;
    for (const Run *run = begin; run != end; ++run) {
        const int run_end = std::min(run->end, frame.width);
        const ExpectedPixel &expected = run->expected;
        if (!expected.judged) {
            // An unjudged run must still move x on, or its pixels would be counted in the next
            // run.
            x = run_end;
            continue;
        }
        RegionCounts &region = counts[expected.region];
        // The run is counted as judged in one go, before the loop moves x.
        region.judged += run_end - x;
        const ChannelRanges::Allowed allowed = ranges.allowed(expected.colour);
        for (; x < run_end; ++x) {
            if (allowed.match(pixels[x]))
                continue;
            const PixelMismatch mismatch = {x, y, expected.colour, pixels[x]};
            if (region.wrong++ == 0)
                region.first_wrong = mismatch;
            // The cap limits only the list; the region's wrong count goes on past it.
            if (counts.mismatches.size() < kept_mismatches)
                counts.mismatches.push_back(mismatch);
        }
    }
}

}  // namespace

PixelCounts judge_frame(const Frame &frame, const ExpectedPicture &expected,
                        std::size_t kept_mismatches)
{
    PixelCounts counts;
    const ChannelRanges ranges(frame.bits);
    // Rows that only the taller of the two has are not judged.
    for (int y = 0; y < std::min(frame.height, expected.height()); ++y)
        count_row(frame, y, expected.row_begin(y), expected.row_end(y), ranges, counts,
                  kept_mismatches);
    return counts;
}

PixelCounts judge_frame(const Frame &frame, const Rendering &rendering,
                        const Placement &placement, int step, std::size_t kept_mismatches)
{
    PixelCounts counts;
    if (step == 1) {
        // Row by row, the colours found once a run: nothing of the picture kept.
        const ChannelRanges ranges(frame.bits);
        scan_expected_rows(frame.width, frame.height, rendering, placement,
                           [&](int y, const std::vector<ExpectedRun> &runs) {
                               count_row(frame, y, runs.data(), runs.data() + runs.size(),
                                         ranges, counts, kept_mismatches);
                           });
        return counts;
    }
    // Samples a grid from the top left corner: a step of 4 over a width of 10 takes x = 0, 4 and
    // 8. The step must be positive, or the loops would not advance.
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
