/*
 * Works out how a striped texture was sampled by trying stripe layouts on a frame's pixels.
 * measure_stripes pairs the texel position the scene gives a background pixel with the colour the
 * frame shows there, thins these samples, and lets fit score each layout by the share of samples
 * its two commonest colours explain. One picture can be described by several layouts, so the
 * winner is brought to a single form before its width, offset and colours are put into words.
 * stripe_table turns the finished result into text.
 */
#include "stripe_sampling.h"

#include "picture/pixel_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int texture_size = 16;

struct Sample {
    float along, across;  // texel coordinates: column, row
    picture::Rgb colour;
};

// Makes a colour a map key: 128 0 0 becomes 8388608. The casts in unpacked keep the low byte of
// each shift, which gives the channels back.
std::uint32_t packed(picture::Rgb colour) { return colour.r << 16 | colour.g << 8 | colour.b; }
picture::Rgb unpacked(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

// A way the stripes may lie: along the texture's columns or its rows, this
// wide, their edges this far on; each sample's stripe is even or odd.
struct Layout {
    bool across;
    double width, offset;

    int stripe(const Sample &sample) const
    {
        // Floor, not a plain cast, keeps the stripes alternating below zero: at width 1 and offset
        // 0, 0.5 lies in stripe 0 and -0.5 in stripe -1, which is odd. A cast would put both in
        // stripe 0.
        const double at = (across ? sample.across : sample.along) - offset;
        return static_cast<int>(std::floor(at / width)) & 1;
    }
};

struct Fit {
    Layout layout;
    std::array<picture::Rgb, 2> colours;
    double share;
};

Fit fit(const std::vector<Sample> &samples, const Layout &layout, const picture::ChannelBits &bits)
{
    // Each stripe's colour is the exact value seen most often in it; on equal counts the lowest
    // packed value wins, the map being ordered.
    std::array<std::map<std::uint32_t, long>, 2> seen;
    for (const Sample &sample : samples)
        ++seen[layout.stripe(sample)][packed(sample.colour)];
    Fit result{layout, {}, 0};
    for (int i = 0; i < 2; ++i)
        if (!seen[i].empty())
            result.colours[i] = unpacked(
                std::max_element(seen[i].begin(), seen[i].end(), [](const auto &a, const auto &b) {
                    return a.second < b.second;
                })->first);
    // Counted again through colours_match, so shades that differ within what the frame's bits
    // allow still count. With 9 of 10 samples matching their stripe's colour the share is 0.9.
    long matching = 0;
    for (const Sample &sample : samples)
        matching += picture::colours_match(result.colours[layout.stripe(sample)], sample.colour, bits);
    result.share = samples.empty() ? 0 : double(matching) / samples.size();
    return result;
}

std::string texels(double amount)
{
    // The sign is dropped, as the caller adds "right" or "left": -0.5 gives "0.5 texels", -1 gives
    // "1 texel".
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::fabs(amount));
    return std::string(text) + (std::fabs(amount) == 1 ? " texel" : " texels");
}

// Which channels of the right colours the found ones carry, where they are
// the same values in another order: "red and green swapped".
std::string swapped(const std::array<picture::Rgb, 2> &found, const std::array<picture::Rgb, 2> &due)
{
    static const char *const names[] = {"red", "green", "blue"};
    const auto channel = [](picture::Rgb c, int i) { return i == 0 ? c.r : i == 1 ? c.g : c.b; };
    int order[3] = {0, 1, 2};
    // Tries the channel orders on both stripes at once, each value within 3. Found 0 128 0 and 255
    // 0 0, order 1 0 2 fits: red and green moved.
    do {
        bool fits = true;
        for (int stripe = 0; stripe < 2; ++stripe)
            for (int i = 0; i < 3; ++i)
                fits = fits && std::abs(channel(found[stripe], i) - channel(due[stripe], order[i])) <= 3;
        // In a do-while, continue still runs next_permutation, so the loop advances. The unchanged
        // order is passed over, so moved below holds two or three names.
        if (!fits || (order[0] == 0 && order[1] == 1))
            continue;
        std::vector<std::string> moved;
        for (int i = 0; i < 3; ++i)
            if (order[i] != i)
                moved.push_back(names[i]);
        return "channels swapped: " + moved[0] + (moved.size() == 2 ? " and " + moved[1] : ", " +
               moved[1] + " and " + moved[2]) + " carry each other's values";
    } while (std::next_permutation(order, order + 3));
    return "";
}

}  // namespace

StripeSampling measure_stripes(const picture::Frame &frame, const picture::Rendering &right,
                               const JudgingBudget *budget)
{
    constexpr long most_samples = 250'000;
    const long area = static_cast<long>(frame.width) * frame.height;
    // Keeps the grid near a million points however large the window: 1920 by 1080 is 2073600
    // pixels, the root of 2.07 is 1.44, so every second row and column is read.
    const int step = area <= 4 * most_samples
                         ? 1
                         : static_cast<int>(std::ceil(std::sqrt(double(area) / (4 * most_samples))));
    std::vector<Sample> samples;
    for (int y = 0; y < frame.height; y += step) {
        if (budget && budget->stopped())
            return {};
        for (int x = 0; x < frame.width; x += step) {
            // The position comes from where the scene should be, the colour from what the frame
            // shows; a sampling error appears as a mismatch between the two.
            const picture::PixelScene scene =
                picture::scene_at(x, y, frame.width, frame.height, {}, right.field_of_view);
            if (!scene.judged || scene.region != picture::Region::background || scene.near_stripe)
                continue;
            samples.push_back({scene.background_s * texture_size,
                               scene.background_t * texture_size, frame.at(x, y)});
        }
    }
    // Enough to place an edge to an eighth of a texel, not more: a layout
    // is tried on every sample.
    constexpr std::size_t most_fitted = 20'000;
    if (samples.size() > most_fitted) {
        // Rounded up so that no more than most_fitted stay: 50000 samples give every third, 16667
        // kept. Compacting in place works because kept never passes i.
        const std::size_t every = (samples.size() + most_fitted - 1) / most_fitted;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < samples.size(); i += every)
            samples[kept++] = samples[i];
        samples.resize(kept);
    }
    StripeSampling stripes;
    if (samples.size() < 100)
        return stripes;
    stripes.measured = true;

    // The simplest layout first: the texture's own wins every tie.
    std::vector<Layout> layouts = {{false, 1, 0}};
    // The offsets run from -width to 0.875 width in eighths of the width, one whole period of two
    // stripes; going further would repeat layouts already tried.
    for (bool across : {false, true})
        for (double width : {1.0, 2.0, 0.5})
            for (int eighth = 0; eighth < 16; ++eighth)
                layouts.push_back({across, width, width * eighth / 8.0 - width});
    Fit best = fit(samples, layouts.front(), frame.bits);
    for (const Layout &layout : layouts) {
        if (budget && budget->stopped())
            return {};
        const Fit tried = fit(samples, layout, frame.bits);
        // A later layout must explain over one percentage point more, so noise cannot displace a
        // simpler one tried earlier.
        if (tried.share > best.share + 0.01)
            best = tried;
    }
    // A layout one stripe on with the colours the other way round is the
    // same: the one whose even stripe carries the even texel's colour, its
    // edges within a stripe of the texture's, is said.
    const picture::Rgb due[2] = {picture::Rgb{128, 0, 0}, picture::Rgb{0, 255, 0}};
    // Swapping the colours needs the shift by one width with it, or each colour would name the
    // wrong stripe. The share stays as it was, since the samples are grouped the same way.
    if (picture::colours_match(due[1], best.colours[0], frame.bits) &&
        picture::colours_match(due[0], best.colours[1], frame.bits)) {
        std::swap(best.colours[0], best.colours[1]);
        best.layout.offset += best.layout.width;
    }
    // Brings the offset into the range above -width up to width. At width 1, 0.875 moved on by a
    // swap is 1.875, which becomes -0.125: an eighth of a texel left.
    const double period = 2 * best.layout.width;
    best.layout.offset = std::fmod(best.layout.offset, period);
    if (best.layout.offset > best.layout.width)
        best.layout.offset -= period;
    if (best.layout.offset <= -best.layout.width)
        best.layout.offset += period;
    stripes.across = best.layout.across;
    stripes.width = best.layout.width;
    stripes.offset = best.layout.offset;
    stripes.colours = best.colours;
    stripes.share = best.share;

    const bool right_colours = picture::colours_match(due[0], best.colours[0], frame.bits) &&
                               picture::colours_match(due[1], best.colours[1], frame.bits);
    std::vector<std::string> parts;
    // Two matching colours can explain every pixel as well, so a high share alone does not prove
    // stripes; that case is reported as one colour.
    stripes.striped = best.share >= 0.8 &&
                      !picture::colours_match(best.colours[0], best.colours[1], frame.bits);
    if (best.share >= 0.8 && !stripes.striped) {
        parts.push_back("the background shows one colour, " +
                        picture::describe_colour(best.colours[0]) + ", and no stripes");
    } else if (best.share < 0.8) {
        parts.push_back("no layout of two-coloured stripes explains more than " +
                        std::to_string(static_cast<int>(best.share * 100)) +
                        "% of the background: the texels are blended into each other (filtered) "
                        "or lost");
    } else {
        // These findings are independent and may all apply; a right layout with right colours adds
        // none, which leaves the summary empty.
        if (best.layout.across)
            parts.push_back("the stripes run along the texture's rows, across the triangle: the "
                            "image was taken transposed, rows for columns");
        if (best.layout.width != 1)
            parts.push_back(std::string("the stripes are ") +
                            (best.layout.width == 2 ? "twice as wide as" : "half as wide as") +
                            " the texture's texels: the texture coordinates are scaled");
        if (best.layout.offset != 0)
            parts.push_back("the stripes' edges lie " + texels(best.layout.offset) +
                            (best.layout.offset > 0 ? " right" : " left") +
                            " of the texture's (texture coordinates shifted" +
                            (std::fabs(best.layout.offset) == 0.5
                                 ? ": half a texel, texel centres taken for texel edges)"
                                 : ")"));
        if (!right_colours) {
            std::string colours = "the stripes carry " + picture::describe_colour(best.colours[0]) +
                                  " and " + picture::describe_colour(best.colours[1]) +
                                  " where 128 0 0 and 0 255 0 are due";
            const std::string swap = swapped(best.colours, {due[0], due[1]});
            parts.push_back(colours + (swap.empty() ? "" : " (" + swap + ")"));
        }
    }
    for (const std::string &part : parts)
        stripes.summary += (stripes.summary.empty() ? "" : "; ") + part;
    return stripes;
}

std::string stripe_table(const StripeSampling &stripes, const std::string &indent)
{
    char line[256];
    // The strings describe_colour returns live until this call ends, so their c_str pointers hold
    // while it formats.
    std::snprintf(line, sizeof line,
                  "%sHow the stripes were sampled (the background triangle): %s, %g texel%s "
                  "wide, edges %g texel on, colours %s and %s, explaining %d%% of its pixels\n",
                  indent.c_str(), stripes.across ? "along the rows" : "along the columns",
                  stripes.width, stripes.width == 1 ? "" : "s", stripes.offset,
                  picture::describe_colour(stripes.colours[0]).c_str(),
                  picture::describe_colour(stripes.colours[1]).c_str(),
                  static_cast<int>(stripes.share * 100));
    std::string text = line;
    if (!stripes.summary.empty())
        text += indent + "  " + stripes.summary + "\n";
    return text;
}
