/*
 * Turns the oracle's pixel counts for a frame into a test result. frame_matches() has the frame
 * judged, makes sure each region had enough pixels judged, and only then looks for wrong ones,
 * which describe_mismatches() puts into words.
 */
#include "support/frame_matching.h"

#include "picture/pixel_text.h"

#include <sstream>

namespace test_support {

std::string describe_mismatches(const picture::PixelCounts &counts)
{
    std::ostringstream out;
    for (int i = 0; i < picture::region_count; ++i) {
        const picture::RegionCounts &region = counts.regions[i];
        // Regions without a wrong pixel add nothing, so a full match gives an empty string.
        if (region.wrong == 0)
            continue;
        out << picture::region_name(static_cast<picture::Region>(i)) << ": " << region.wrong
            << " of " << region.judged << " pixels wrong\n"
            << picture::describe_probe(region.first_wrong);
    }
    return out.str();
}

::testing::AssertionResult frame_matches(const picture::Frame &frame,
                                         picture::BlendEquation equation, int step)
{
    const picture::PixelCounts counts = picture::judge_frame(frame, equation, step);
    // Comes before the match test because a region with no pixel judged has none wrong either, and
    // a large step could leave too few to mean anything.
    for (int i = 0; i < picture::region_count; ++i)
        if (!picture::enough_judged(counts.regions[i]))
            return ::testing::AssertionFailure()
                   << "only " << counts.regions[i].judged << " pixels of the "
                   << picture::region_name(static_cast<picture::Region>(i)) << " region of the "
                   << frame.width << "x" << frame.height << " frame were judged, fewer than "
                   << picture::least_judged_pixels;
    if (counts.matches())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the " << frame.width << "x" << frame.height << " frame is not the "
           << picture::equation_name(equation) << " picture:\n"
           << describe_mismatches(counts);
}

}  // namespace test_support
