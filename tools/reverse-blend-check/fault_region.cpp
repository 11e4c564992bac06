/*
 * Finds the box around a frame's wrong pixels, decides whether it covers only a part of the
 * regions they belong to, and looks for a cause inside it. locate_fault goes over the frame twice
 * on the same grid: the first pass gathers the box, each region's extent and the wrong regions,
 * the second weighs how much of those regions lies outside the box. Only a confined fault gets its
 * words, tried in order: the clear colour, the blend unit's answers, then the first wrong pixel.
 */
#include "fault_region.h"

#include "picture/pixel_text.h"

#include <algorithm>
#include <array>
#include <cmath>

using picture::Region;

namespace {

constexpr long most_visited = 1L << 20;

int visiting_step(const picture::Frame &frame)
{
    // Widened before multiplying, as both sides are int. A frame of 1920 by 1080 has 2073600
    // pixels, 1.98 times the limit; the root, 1.41, is rounded up to a step of 2, which visits 960
    // by 540.
    const long area = static_cast<long>(frame.width) * frame.height;
    return area <= most_visited ? 1
                                : static_cast<int>(std::ceil(std::sqrt(double(area) / most_visited)));
}

void widen(PixelBox &box, int x, int y)
{
    // A box whose right is less than its left is empty, as PixelBox starts out; the first pixel
    // has to replace it, or the corner at 0,0 would stay in every box.
    if (box.right < box.left) {
        box = {x, y, x, y};
        return;
    }
    box.left = std::min(box.left, x);
    box.right = std::max(box.right, x);
    box.top = std::min(box.top, y);
    box.bottom = std::max(box.bottom, y);
}

// The part of `extent` (the wrong regions' judged pixels) that `box` is, in
// words: a side cut off where the box stops short of the extent by more
// than a pixel.
std::string part(const PixelBox &box, const PixelBox &extent)
{
    const bool left = box.left > extent.left + 1, right = box.right < extent.right - 1;
    const bool top = box.top > extent.top + 1, bottom = box.bottom < extent.bottom - 1;
    // A single cut is told as one bound: in an extent of x 100..299, a box of x 175..299 over the
    // full height gives "only at x >= 175". Any other number of cuts gives both ranges.
    const int cuts = left + right + top + bottom;
    if (cuts == 1 && left)
        return "only at x >= " + std::to_string(box.left);
    if (cuts == 1 && right)
        return "only at x <= " + std::to_string(box.right);
    if (cuts == 1 && top)
        return "only at y >= " + std::to_string(box.top);
    if (cuts == 1 && bottom)
        return "only at y <= " + std::to_string(box.bottom);
    return "only in x " + std::to_string(box.left) + ".." + std::to_string(box.right) + ", y " +
           std::to_string(box.top) + ".." + std::to_string(box.bottom);
}

}  // namespace

FaultRegion locate_fault(const picture::Frame &frame, const picture::Rendering &right,
                         const JudgingBudget *budget)
{
    const int step = visiting_step(frame);
    FaultRegion fault;
    std::array<bool, picture::region_count> wrong_region{};
    std::array<PixelBox, picture::region_count> extents;
    const picture::Rgb clear = right.clear_colour;
    long showing_clear = 0;
    picture::PixelMismatch first;
    for (int y = 0; y < frame.height; y += step) {
        // A stopped run gives an empty result, with no wrong pixels, just as a matching frame
        // does; the caller tells them apart by the budget.
        if (budget && budget->stopped())
            return {};
        for (int x = 0; x < frame.width; x += step) {
            const picture::ExpectedPixel expected =
                picture::expected_pixel(x, y, frame.width, frame.height, right);
            if (!expected.judged)
                continue;
            const int region = static_cast<int>(expected.region);
            widen(extents[region], x, y);
            const picture::Rgb observed = frame.at(x, y);
            if (picture::colours_match(expected.colour, observed, frame.bits))
                continue;
            // Rows go from the top and pixels from the left, so this keeps the topmost wrong pixel
            // visited, the leftmost in its row.
            if (fault.wrong++ == 0)
                first = {x, y, expected.colour, observed};
            wrong_region[region] = true;
            widen(fault.box, x, y);
            showing_clear += picture::colours_match(clear, observed, frame.bits);
        }
    }
    if (fault.wrong == 0)
        return fault;

    // The wrong regions' judged pixels outside the box, which are right.
    long judged = 0, outside = 0;
    // Two opposite corners of each extent are enough to span it. A wrong region has at least one
    // judged pixel, so no empty extent gets in here.
    PixelBox extent;
    for (int region = 0; region < picture::region_count; ++region)
        if (wrong_region[region]) {
            widen(extent, extents[region].left, extents[region].top);
            widen(extent, extents[region].right, extents[region].bottom);
        }
    // A second pass is needed because the box and the set of wrong regions are final only after
    // the first; the step must be the same, so that both passes see the same pixels.
    for (int y = 0; y < frame.height; y += step) {
        if (budget && budget->stopped())
            return {};
        for (int x = 0; x < frame.width; x += step) {
            const picture::ExpectedPixel expected =
                picture::expected_pixel(x, y, frame.width, frame.height, right);
            if (!expected.judged || !wrong_region[static_cast<int>(expected.region)])
                continue;
            ++judged;
            outside += !fault.box.holds(x, y);
        }
    }
    // A fifth, in whole numbers: of 1000 judged pixels, 200 outside are just enough. When the
    // fault is not confined, `where` and `found` stay empty.
    fault.confined = outside * 5 >= judged;
    if (!fault.confined)
        return fault;
    fault.where = part(fault.box, extent);
    // At least 19 in 20 of the wrong pixels: 950 of 1000 will do, so a few stray ones do not hide
    // an area left unrendered.
    if (showing_clear * 20 >= fault.wrong * 19) {
        fault.found = "the pixels there show the clear colour " + picture::describe_colour(clear) +
                      ": that part of the window was never rendered";
        fault.named = true;
        return fault;
    }
    if (wrong_region[static_cast<int>(Region::blended)]) {
        // Measured inside the box only, since the right pixels outside it would give other answers
        // to the same questions and no one function would fit them all.
        const BlendUnitMeasurement unit = measure_blend_unit(frame, right, budget, &fault.box);
        // This depends on the wording of the summary: if that phrase changes in the blend unit's
        // measurement, an answer that names no function would pass here as a cause.
        if (!unit.summary.empty() && unit.summary.find("none of the functions") == std::string::npos) {
            fault.found = "the blend unit computed " + unit.summary;
            fault.named = true;
            return fault;
        }
    }
    fault.found = "the first wrong pixel there, at (" + std::to_string(first.x) + "," +
                  std::to_string(first.y) + "), is " + picture::describe_colour(first.observed) +
                  " where " + picture::describe_colour(first.expected) + " is due";
    return fault;
}

// Meant for a confined fault, as the words are empty otherwise. The count is of visited pixels, so
// with a step of 2 it is about a quarter of those in the window.
std::string fault_region_table(const FaultRegion &region, const std::string &indent)
{
    return indent + "Where the wrong pixels lie: " + region.where + " (" +
           std::to_string(region.wrong) + " wrong pixels in x " + std::to_string(region.box.left) +
           ".." + std::to_string(region.box.right) + ", y " + std::to_string(region.box.top) +
           ".." + std::to_string(region.box.bottom) + "): " + region.found + "\n";
}
