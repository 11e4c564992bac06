/*
 * Works out from a captured frame which arithmetic a blend unit really used. The pixels of the
 * blended region are grouped by channel, source and destination value, and each candidate function
 * is held against what every group of a channel shows. The names of the functions that fit are
 * kept per channel, condensed into one line that says what went wrong, and printed under a table
 * of the groups. Those names are also identities: the right function is recognised by its text, so
 * the strings in the candidate list and in the equation lookup must stay equal to the letter.
 */
#include "blend_unit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <tuple>

using picture::BlendEquation;
using picture::Region;
using picture::Rendering;

namespace {

// A way the blend unit may compute one channel from its 8-bit source and
// destination.
struct BlendFunction {
    // Printed in the summary and also compared, to find the right function and those that several
    // channels share.
    std::string name;
    std::function<int(int source, int destination)> apply;
};

int clamped(int value) { return std::clamp(value, 0, 255); }

// Takes 0..255 to linear light in 0..1 by the two-piece sRGB curve.
double linear_from_srgb(int value)
{
    const double v = value / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The clamp comes first, so a negative difference of linear colours ends as 0.
int srgb_from_linear(double linear)
{
    linear = std::clamp(linear, 0.0, 1.0);
    const double v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(v * 255.0));
}

// Reverse subtraction in a unit of `bits` bits: both operands rounded to
// its codes, the difference expanded again.
int reverse_subtract_in_bits(int source, int destination, int bits)
{
    // The operands are rounded before they are subtracted, so both rounding errors reach the
    // answer. The lower bound of 0 also keeps a negative difference from turning into a huge
    // number in the unsigned cast below.
    const int difference =
        std::max(picture::nearest_code(destination, bits) - picture::nearest_code(source, bits), 0);
    return picture::code_value(static_cast<unsigned long>(difference), bits);
}

const char *const framebuffer_minus_source = "framebuffer minus source";

// The equations first, then the ways of getting one wrong, each named as a
// driver developer would look for it in the blend unit.
std::vector<BlendFunction> known_functions()
{
    // The order shows in the output: where several functions fit, they are listed in this order,
    // and the first one common to the wrong channels decides how the right ones are grouped. The
    // variants with & 255 keep the low eight bits: source 100 and framebuffer 40 give 196 where
    // clamping gives 0.
    std::vector<BlendFunction> functions = {
        {framebuffer_minus_source, [](int s, int d) { return clamped(d - s); }},
        {"source plus framebuffer", [](int s, int d) { return clamped(s + d); }},
        {"source minus framebuffer", [](int s, int d) { return clamped(s - d); }},
        {"the smaller of source and framebuffer", [](int s, int d) { return std::min(s, d); }},
        {"the larger of source and framebuffer", [](int s, int d) { return std::max(s, d); }},
        {"the absolute difference of source and framebuffer",
         [](int s, int d) { return std::abs(d - s); }},
        {"framebuffer minus source, wrapping round below 0 where it should clamp",
         [](int s, int d) { return (d - s) & 255; }},
        {"source plus framebuffer, wrapping round above 255 where it should clamp",
         [](int s, int d) { return (s + d) & 255; }},
        {"source minus framebuffer, wrapping round below 0 where it should clamp",
         [](int s, int d) { return (s - d) & 255; }},
        {"framebuffer minus twice the source (the blended triangle drawn twice, or a source "
         "factor of 2)",
         [](int s, int d) { return clamped(d - 2 * s); }},
        {"framebuffer minus source in linear space: the colours taken from sRGB and back",
         [](int s, int d) {
             // Source 100 and framebuffer 200 give 179 here, where plain subtraction gives 100.
             return srgb_from_linear(linear_from_srgb(d) - linear_from_srgb(s));
         }},
    };
    // The lambda copies `bits`, because it is called long after the loop has ended.
    for (int bits = 7; bits >= 1; --bits)
        functions.push_back({"framebuffer minus source in a blend unit of " +
                                 std::to_string(bits) + (bits == 1 ? " bit" : " bits"),
                             [bits](int s, int d) { return reverse_subtract_in_bits(s, d, bits); }});
    return functions;
}

// Each string must also be the name of an entry in known_functions(), or that equation could not
// be recognised by name.
const char *equation_function(BlendEquation equation)
{
    switch (equation) {
    case BlendEquation::reverse_subtract: return framebuffer_minus_source;
    case BlendEquation::add: return "source plus framebuffer";
    case BlendEquation::subtract: return "source minus framebuffer";
    case BlendEquation::min: return "the smaller of source and framebuffer";
    case BlendEquation::max: return "the larger of source and framebuffer";
    }
    return framebuffer_minus_source;
}

// The observed values of one pair's pixels.
struct PairValues {
    int expected = 0;
    // A histogram: seen[v] counts the pixels whose channel was observed as v, and the counts add
    // up to `pixels`.
    std::array<long, 256> seen{};
    long pixels = 0;
};

using PairKey = std::tuple<int, int, int>;  // channel, source, destination

// Whether `value` is what the pair's pixels show: nine in ten of them
// within the channel's tolerance of it.
bool pair_shows(const PairValues &pair, int value, int bits)
{
    long matching = 0;
    for (int observed = 0; observed < 256; ++observed)
        if (pair.seen[observed] > 0 && picture::channel_matches(value, observed, bits))
            matching += pair.seen[observed];
    // Nine tenths in whole numbers: of 10 pixels, 9 matching pass (90 >= 90) and 8 do not (80 <
    // 90).
    return matching * 10 >= pair.pixels * 9;
}

// Channels are numbered 0, 1, 2 for red, green, blue, and any other number is taken as blue.
int channel_bits(const picture::ChannelBits &bits, int channel)
{
    return channel == 0 ? bits.red : channel == 1 ? bits.green : bits.blue;
}

int channel_value(picture::Rgb colour, int channel)
{
    return channel == 0 ? colour.r : channel == 1 ? colour.g : colour.b;
}

// Gives "red", "red and blue" or "red, green and blue".
std::string channel_list(const std::vector<int> &channels)
{
    std::string text;
    for (std::size_t i = 0; i < channels.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == channels.size() ? " and " : ", ") +
                channel_name(channels[i]);
    return text;
}

// "A", or "A, or B (this picture cannot tell them apart)".
std::string alternatives(const std::vector<std::string> &names)
{
    // `names` must not be empty; both callers check that first.
    std::string text = names.front();
    for (std::size_t i = 1; i < names.size(); ++i)
        text += (i + 1 == names.size() ? ", or " : ", ") + names[i];
    if (names.size() > 1)
        text += " (this picture cannot tell them apart)";
    return text;
}

// The names that fit every one of `channels`, which must not be empty. It starts from the first
// channel's list and strikes out what another channel lacks, so the order of the first list is
// kept.
std::vector<std::string> fitting_all(const BlendUnitMeasurement &measurement,
                                     const std::vector<int> &channels)
{
    std::vector<std::string> common = measurement.fitting[channels.front()];
    for (int channel : channels) {
        const std::vector<std::string> &fit = measurement.fitting[channel];
        common.erase(std::remove_if(common.begin(), common.end(),
                                    [&](const std::string &name) {
                                        return std::find(fit.begin(), fit.end(), name) == fit.end();
                                    }),
                     common.end());
    }
    return common;
}

// Returns an empty text when no channel is wrong, which includes a frame that gave no pairs at
// all.
std::string summarise(const BlendUnitMeasurement &measurement, const std::string &right_name)
{
    std::vector<int> wrong, right, present;
    for (int channel = 0; channel < 3; ++channel) {
        // A channel without pairs was never measured, so it goes into neither list and is not
        // mentioned.
        const bool has_pairs = std::any_of(measurement.pairs.begin(), measurement.pairs.end(),
                                           [&](const BlendPair &p) { return p.channel == channel; });
        if (!has_pairs)
            continue;
        (measurement.right[channel] ? right : wrong).push_back(channel);
    }
    if (wrong.empty())
        return "";
    const std::vector<std::string> common = fitting_all(measurement, wrong);
    std::vector<std::string> parts;
    if (!common.empty()) {
        // The channels that come out right and are alike under the wrong
        // function as well say nothing against it.
        std::vector<int> group = wrong, apart;
        // Example: red is wrong and fits "source plus framebuffer", while blue's source is 0 in
        // all its pairs. Adding and subtracting 0 give the same value, so blue fits that name too
        // and is reported together with red.
        for (int channel : right) {
            const std::vector<std::string> &fit = measurement.fitting[channel];
            (std::find(fit.begin(), fit.end(), common.front()) != fit.end() ? group : apart)
                .push_back(channel);
        }
        // Right channels were appended after the wrong ones; sorting restores the order red,
        // green, blue.
        std::sort(group.begin(), group.end());
        parts.push_back(channel_list(group) + ": " + alternatives(common));
        if (!apart.empty())
            parts.push_back(channel_list(apart) + ": " + right_name + ", as due");
    } else {
        // No single function explains all the wrong channels, so each measured channel gets a part
        // of its own.
        for (int channel = 0; channel < 3; ++channel) {
            if (std::find(wrong.begin(), wrong.end(), channel) != wrong.end())
                parts.push_back(std::string(channel_name(channel)) + ": " +
                                (measurement.fitting[channel].empty()
                                     ? std::string("none of the functions the check knows")
                                     : alternatives(measurement.fitting[channel])));
            else if (std::find(right.begin(), right.end(), channel) != right.end())
                parts.push_back(std::string(channel_name(channel)) + ": " + right_name +
                                ", as due");
        }
    }
    std::string text;
    for (const std::string &part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

}  // namespace

const char *channel_name(int channel)
{
    return channel == 0 ? "red" : channel == 1 ? "green" : "blue";
}

// `right` is the rendering the frame ought to show. A null `budget` sets no limit and a null
// `within` takes in the whole frame.
BlendUnitMeasurement measure_blend_unit(const picture::Frame &frame, const Rendering &right,
                                        const JudgingBudget *budget, const PixelBox *within)
{
    constexpr long most_visited = 1L << 20;
    const long area = static_cast<long>(frame.width) * frame.height;
    // Large frames are sampled on a grid, which keeps the visits to about 2^20: 4096 x 4096 is 16
    // times that, so every 4th pixel of every 4th row is read. A 300 x 300 frame is read in full.
    const int step =
        area <= most_visited ? 1 : static_cast<int>(std::ceil(std::sqrt(double(area) / most_visited)));
    // With blending switched off, the triangle's expected colour is the source that goes into the
    // blend unit.
    Rendering unblended = right;
    unblended.blended_triangle_blends = false;

    std::map<PairKey, PairValues> pairs;
    for (int y = 0; y < frame.height; y += step) {
        // Stopping early is no failure: the pairs gathered so far are still measured below.
        if (budget && budget->stopped())
            break;
        for (int x = 0; x < frame.width; x += step) {
            if (within && !within->holds(x, y))
                continue;
            const picture::PixelScene scene =
                picture::scene_at(x, y, frame.width, frame.height, {}, right.field_of_view);
            if (!scene.judged || scene.region != Region::blended)
                continue;
            const picture::ExpectedPixel expected = picture::expected_pixel(scene, right);
            if (!expected.judged)
                continue;
            // The same pixel taken as background gives the destination, the colour the triangle is
            // blended onto.
            picture::PixelScene beneath = scene;
            beneath.region = Region::background;
            const picture::Rgb source = picture::expected_pixel(scene, unblended).colour;
            const picture::Rgb destination = picture::expected_pixel(beneath, right).colour;
            const picture::Rgb observed = frame.at(x, y);
            for (int channel = 0; channel < 3; ++channel) {
                // The first pixel of a pair creates its entry with all counts at zero. Every pixel
                // counts in three pairs, one for each channel.
                PairValues &pair = pairs[{channel, channel_value(source, channel),
                                          channel_value(destination, channel)}];
                pair.expected = channel_value(expected.colour, channel);
                ++pair.seen[channel_value(observed, channel)];
                ++pair.pixels;
            }
        }
    }

    BlendUnitMeasurement measurement;
    // The map is ordered by channel, then source, then destination, and the table's rows keep that
    // order.
    for (const auto &[key, values] : pairs) {
        BlendPair pair;
        std::tie(pair.channel, pair.source, pair.destination) = key;
        pair.expected = values.expected;
        pair.pixels = values.pixels;
        // The most frequent value; on a tie the lowest, since max_element returns the first.
        pair.answered = static_cast<int>(
            std::max_element(values.seen.begin(), values.seen.end()) - values.seen.begin());
        // This search and the next always find something, because a pair exists only once a pixel
        // was counted in it.
        pair.lowest = static_cast<int>(
            std::find_if(values.seen.begin(), values.seen.end(), [](long n) { return n > 0; }) -
            values.seen.begin());
        // Searched from the top: if 250 is the highest value seen, the distance from the end is 5,
        // and 255 - 5 gives 250.
        pair.highest = 255 - static_cast<int>(std::find_if(values.seen.rbegin(), values.seen.rend(),
                                                           [](long n) { return n > 0; }) -
                                              values.seen.rbegin());
        measurement.pairs.push_back(pair);
    }

    const std::string right_name = equation_function(right.equation);
    std::vector<BlendFunction> functions = known_functions();
    for (int channel = 0; channel < 3; ++channel) {
        const int bits = channel_bits(frame.bits, channel);
        std::vector<const PairValues *> shown;
        for (const auto &[key, values] : pairs)
            if (std::get<0>(key) == channel)
                shown.push_back(&values);
        if (shown.empty())
            continue;
        // A constant offset is tried at each pair's own distance from the
        // right answer: a handful of offsets, not all of them.
        std::vector<BlendFunction> tried = functions;
        std::vector<int> offsets;
        for (const BlendPair &pair : measurement.pairs) {
            // Measured from framebuffer minus source, whatever equation is the right one:
            // framebuffer 200, source 50 and an answer of 160 give +10. Offsets within the
            // tolerance or beyond 64 are not tried.
            const int offset = pair.answered - clamped(pair.destination - pair.source);
            if (pair.channel == channel && std::abs(offset) > picture::channel_tolerance &&
                std::abs(offset) <= 64 &&
                std::find(offsets.begin(), offsets.end(), offset) == offsets.end())
                offsets.push_back(offset);
        }
        // The difference is clamped before the offset is added: with +10, a difference of -30
        // gives 10 and not 0.
        for (int offset : offsets)
            tried.push_back({std::string(framebuffer_minus_source) + ", off by " +
                                 (offset > 0 ? "+" : "") + std::to_string(offset) + " of 255",
                             [offset](int s, int d) { return clamped(clamped(d - s) + offset); }});
        // Within the tolerance several precisions may fit where one gives
        // every answer exactly: that one is named.
        std::vector<std::string> fitting, exact;
        // A function has to hold for every pair of the channel; one pair that contradicts it rules
        // it out.
        for (const BlendFunction &function : tried) {
            bool fits = true, exactly = true;
            for (const BlendPair &pair : measurement.pairs) {
                if (pair.channel != channel)
                    continue;
                const int value = function.apply(pair.source, pair.destination);
                fits = fits && pair_shows(pairs.at({channel, pair.source, pair.destination}),
                                          value, bits);
                // Exact means equal to the most frequent answer, not merely within the tolerance.
                exactly = exactly && value == pair.answered;
            }
            // This comes before the exact list is filled, so a function that matches the commonest
            // answers but too few of the pixels is not named at all.
            if (!fits)
                continue;
            fitting.push_back(function.name);
            if (exactly)
                exact.push_back(function.name);
            // Set before the list is narrowed to exact fits: the right function counts as right
            // within the tolerance even if another one is exact and is named instead.
            if (function.name == right_name)
                measurement.right[channel] = true;
        }
        measurement.fitting[channel] = exact.empty() ? fitting : exact;
        // The right function fits by the judging's own rule as well.
        const bool all_expected = std::all_of(shown.begin(), shown.end(), [&](const PairValues *p) {
            return pair_shows(*p, p->expected, bits);
        });
        measurement.right[channel] = measurement.right[channel] || all_expected;
    }
    // Has to come last, since it reads the pairs, the fitting names and the verdicts of all
    // channels.
    measurement.summary = summarise(measurement, right_name);
    return measurement;
}

// One row for each pair, then the summary line if some channel was wrong.
std::string blend_unit_table(const BlendUnitMeasurement &measurement, const std::string &indent)
{
    std::string text = indent + "The blend unit's answers, by source and framebuffer (0..255):\n";
    // snprintf cuts a row after 127 characters, so the indent must stay short for the row to keep
    // its newline.
    char line[128];
    std::snprintf(line, sizeof line, "%s  %-7s %7s %12s %9s %12s %8s\n", indent.c_str(), "channel",
                  "source", "framebuffer", "expected", "answered", "pixels");
    text += line;
    for (const BlendPair &pair : measurement.pairs) {
        char answered[32];
        // The range is added only where the pixels disagree, as in "200 (198-203)".
        if (pair.lowest == pair.highest)
            std::snprintf(answered, sizeof answered, "%d", pair.answered);
        else
            std::snprintf(answered, sizeof answered, "%d (%d-%d)", pair.answered, pair.lowest,
                          pair.highest);
        std::snprintf(line, sizeof line, "%s  %-7s %7d %12d %9d %12s %8ld\n", indent.c_str(),
                      channel_name(pair.channel), pair.source, pair.destination, pair.expected,
                      answered, pair.pixels);
        text += line;
    }
    if (!measurement.summary.empty())
        text += indent + "  " + measurement.summary + "\n";
    return text;
}
