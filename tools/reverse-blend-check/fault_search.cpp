#include "fault_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

using picture::BlendEquation;
using picture::BlendFactor;
using picture::Placement;
using picture::Region;
using picture::Rendering;
using picture::TextureComponents;
using picture::TextureEnvironment;
using picture::TextureFilter;
using picture::TexelOrder;

namespace {

// How far the check looks for a displaced picture, in pixels each way (and
// how far it tries every displacement around the one it has); for
// a field of view off, in degrees each way, by steps; for an image read from
// the wrong texel, in texels each way.
constexpr int largest_displacement = 16, nearby_displacement = 2;
constexpr double largest_field_of_view_error = 5.0, field_of_view_step = 0.5,
                 smallest_field_of_view_step = 1.0 / 64;
constexpr int largest_texel_offset = 2;

// The sample the models are ranked on: up to this many pixels of each
// region, spread over it, picked from a grid of at most this many points.
constexpr std::size_t samples_per_region = 400;
constexpr long largest_grid = 1L << 16;
// Wrong pixels of the confirmed winner added to the sample before the
// search is tried again, and how often.
constexpr std::size_t wrong_pixels_added = 256;
constexpr int refinements = 2;
// In a model that leaves pixels wrong, the least share of the program's
// wrong samples a fault must explain to be kept.
constexpr double least_share_kept = 0.05;
// The geometries whose scenes at the samples are kept, at some 50 KB each.
constexpr std::size_t geometries_kept = 128;
// The values of each dimension that the search tries in pairs.
constexpr std::size_t values_paired = 3;
// Rounds of a descent over every dimension, and pairings of two dimensions
// tried after descents, at most: a descent that keeps finding a little more
// (a field of view creeping by its finest step) ends all the same.
constexpr int descent_rounds = 12;
constexpr int pairings = 6;
// Other models that explain the whole sample, held against every pixel to
// be named as alike, at most.
constexpr std::size_t alike_confirmed = 4;

struct Model {
    Placement placement;
    Rendering rendering;
};

struct Sample {
    int x, y;
    picture::Rgb observed;
};

// How a model fares on each sample in the regions counted, and in all.
enum class SampleOutcome : std::uint8_t { not_judged, right, wrong };
struct Score {
    std::vector<SampleOutcome> samples;
    long judged = 0, wrong = 0;
};

// How many fewer samples `to` has wrong than `from`, among those both judge:
// models that judge different parts of the frame (one of a frame of an older
// size judges only that part) are held against each other where both say
// something.
long gain(const Score &from, const Score &to)
{
    long gained = 0;
    for (std::size_t i = 0; i < from.samples.size(); ++i)
        if (from.samples[i] != SampleOutcome::not_judged &&
            to.samples[i] != SampleOutcome::not_judged)
            gained += (from.samples[i] == SampleOutcome::wrong) -
                      (to.samples[i] == SampleOutcome::wrong);
    return gained;
}

// Whether `a` explains more of the sample than `b`, with enough judged to
// say so.
bool better(const Score &a, const Score &b)
{
    return a.judged >= picture::least_judged_pixels && gain(b, a) > 0;
}

using RegionSet = std::array<bool, picture::region_count>;
constexpr RegionSet clear_and_background = {true, true, false, false};
constexpr RegionSet every_region = {true, true, true, true};

class Search {
public:
    Search(const picture::Frame &frame, const Rendering &right, JudgingBudget &budget)
        : frame_(frame), right_(right), budget_(budget)
    {
        pick_samples();
    }

    const picture::Frame &frame() const { return frame_; }
    const Rendering &right() const { return right_; }
    // Whether the search should give what it has: its budget is spent, or
    // the run was asked to stop.
    bool ended() const { return budget_.ended(); }
    JudgingBudget &budget() { return budget_; }

    Score score(const Model &model, const RegionSet &regions)
    {
        const std::vector<picture::PixelScene> &scenes = scenes_for(model);
        budget_.spend(static_cast<long long>(samples_.size()));
        Score score;
        score.samples.resize(samples_.size(), SampleOutcome::not_judged);
        for (std::size_t i = 0; i < samples_.size(); ++i) {
            const picture::ExpectedPixel expected =
                picture::expected_pixel(scenes[i], model.rendering);
            if (!expected.judged || !regions[static_cast<int>(expected.region)])
                continue;
            ++score.judged;
            const bool wrong =
                !picture::colours_match(expected.colour, samples_[i].observed, frame_.bits);
            score.wrong += wrong;
            score.samples[i] = wrong ? SampleOutcome::wrong : SampleOutcome::right;
        }
        return score;
    }

    // The colour most of the sample's clear pixels have under the model's
    // geometry: the colour a driver cleared to, if it cleared wrongly.
    picture::Rgb commonest_clear_colour(const Model &model)
    {
        const std::vector<picture::PixelScene> &scenes = scenes_for(model);
        std::map<std::uint32_t, long> seen;
        for (std::size_t i = 0; i < samples_.size(); ++i)
            if (scenes[i].judged && scenes[i].region == Region::clear) {
                const picture::Rgb c = samples_[i].observed;
                ++seen[(std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b];
            }
        if (seen.empty())
            return model.rendering.clear_colour;
        const auto commonest = std::max_element(
            seen.begin(), seen.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
        return {std::uint8_t(commonest->first >> 16), std::uint8_t(commonest->first >> 8),
                std::uint8_t(commonest->first)};
    }

    // The other models one setting away from the start that explain the
    // whole sample as well as the one fit took, found by fit.
    std::vector<Model> &alike() { return alike_; }

    void add_samples(const std::vector<picture::PixelMismatch> &wrong)
    {
        for (const picture::PixelMismatch &pixel : wrong)
            samples_.push_back({pixel.x, pixel.y, pixel.observed});
        scenes_.clear();
    }

private:
    // Up to samples_per_region pixels of each region as the program's
    // geometry places them, spread over a grid of the frame.
    void pick_samples()
    {
        const long pixels = long(frame_.width) * frame_.height;
        const int step = std::max(1, int(std::sqrt(double(pixels) / largest_grid)));
        std::array<std::vector<Sample>, picture::region_count> found;
        for (int y = step / 2; y < frame_.height; y += step)
            for (int x = step / 2; x < frame_.width; x += step) {
                const picture::PixelScene scene =
                    picture::scene_at(x, y, frame_.width, frame_.height);
                found[static_cast<int>(scene.region)].push_back({x, y, frame_.at(x, y)});
            }
        long long grid = 0;
        for (const std::vector<Sample> &region : found)
            grid += static_cast<long long>(region.size());
        budget_.spend(grid);
        for (const std::vector<Sample> &region : found) {
            const std::size_t stride = std::max<std::size_t>(1, region.size() / samples_per_region);
            for (std::size_t i = 0; i < region.size(); i += stride)
                samples_.push_back(region[i]);
        }
    }

    // The scene at each sample under the model's placement and projection,
    // kept for the geometries tried last (a descent tries each dimension's
    // values from one model, so those of one dimension at a time).
    const std::vector<picture::PixelScene> &scenes_for(const Model &model)
    {
        const Placement &p = model.placement;
        const auto key = std::make_tuple(p.right, p.down, p.stale_width, p.stale_height,
                                         model.rendering.field_of_view);
        auto found = scenes_.find(key);
        if (found != scenes_.end())
            return found->second;
        if (scenes_.size() >= geometries_kept)
            scenes_.clear();
        budget_.spend(static_cast<long long>(samples_.size()));
        std::vector<picture::PixelScene> scenes;
        scenes.reserve(samples_.size());
        for (const Sample &sample : samples_)
            scenes.push_back(picture::scene_at(sample.x, sample.y, frame_.width, frame_.height, p,
                                               model.rendering.field_of_view));
        return scenes_.emplace(key, std::move(scenes)).first->second;
    }

    const picture::Frame &frame_;
    Rendering right_;
    JudgingBudget &budget_;
    std::vector<Model> alike_;
    std::vector<Sample> samples_;
    std::map<std::tuple<int, int, int, int, double>, std::vector<picture::PixelScene>> scenes_;
};

// One dimension of the model: the values it may take from the current
// model (the current one first), and how to carry its value from one model
// to another.  A dimension tried only for a whole explanation is kept only
// where it leaves no sample wrong.
struct Dimension {
    std::vector<Model> (*values)(const Model &current, Search &search);
    void (*carry)(const Model &from, Model &to);
    bool only_whole = false;
};

// The picture in place first, then displaced: by growing distances to each
// side and around the current displacement, and along each axis from it (a
// descent that comes back here reaches any displacement in range), then
// clipped to the window's first size.
std::vector<Model> placements(const Model &current, Search &search)
{
    std::vector<Model> found = {current};
    auto add = [&](const Placement &placement) {
        if (std::max(std::abs(placement.right), std::abs(placement.down)) > largest_displacement)
            return;
        Model model = current;
        model.placement = placement;
        found.push_back(model);
    };
    add({});
    const int right_now = current.placement.stale() ? 0 : current.placement.right;
    const int down_now = current.placement.stale() ? 0 : current.placement.down;
    for (int distance = 1; distance <= nearby_displacement; ++distance)
        for (int down = -distance; down <= distance; ++down)
            for (int right = -distance; right <= distance; ++right)
                if (std::max(std::abs(right), std::abs(down)) == distance) {
                    add({right, down, 0, 0});
                    add({right_now + right, down_now + down, 0, 0});
                }
    for (int along = -largest_displacement; along <= largest_displacement; ++along) {
        add({along, down_now, 0, 0});
        add({right_now, along, 0, 0});
    }
    const picture::Frame &frame = search.frame();
    const bool grown = frame.width >= first_window_width && frame.height >= first_window_height &&
                       (frame.width > first_window_width || frame.height > first_window_height);
    if (grown)
        add({0, 0, first_window_width, first_window_height});
    return found;
}

// The field of view by steps each way, and finer steps around the current
// one: a descent that keeps coming back here closes in on a field of view
// between the steps.
std::vector<Model> projections(const Model &current, Search &)
{
    std::vector<Model> found = {current};
    auto add = [&](double field_of_view) {
        Model model = current;
        model.rendering.field_of_view = field_of_view;
        found.push_back(model);
    };
    const int steps = int(largest_field_of_view_error / field_of_view_step);
    for (int step = -steps; step <= steps; ++step)
        add(picture::program_field_of_view + step * field_of_view_step);
    for (double finer = field_of_view_step / 2; finer >= smallest_field_of_view_step; finer /= 2) {
        add(current.rendering.field_of_view - finer);
        add(current.rendering.field_of_view + finer);
    }
    return found;
}

std::vector<Model> clear_colours(const Model &current, Search &search)
{
    Model commonest = current;
    commonest.rendering.clear_colour = search.commonest_clear_colour(current);
    Model right = current;
    right.rendering.clear_colour = search.right().clear_colour;
    return {current, right, commonest};
}

// Texturing off (which GL_ADD's white background looks like), or on with
// each filter and wrap and texture environment.
std::vector<Model> texturings(const Model &current, Search &search)
{
    std::vector<Model> found = {current};
    const Rendering &right = search.right();
    Model untextured = current;
    untextured.rendering.texturing = false;
    found.push_back(untextured);
    for (auto [filter, clamps_to_edge] : {std::pair{TextureFilter::nearest, false},
                                          std::pair{TextureFilter::linear, false},
                                          std::pair{TextureFilter::linear, true}})
        for (TextureEnvironment environment :
             {right.environment, TextureEnvironment::modulate, TextureEnvironment::replace,
              TextureEnvironment::decal, TextureEnvironment::blend, TextureEnvironment::add}) {
            Model model = current;
            model.rendering.texturing = true;
            model.rendering.filter = filter;
            model.rendering.clamps_to_edge = clamps_to_edge;
            model.rendering.environment = environment;
            found.push_back(model);
        }
    return found;
}

// The image as the texture took it: the component order, the components
// kept, the texel it was read from.
std::vector<Model> texture_images(const Model &current, Search &)
{
    std::vector<Model> found = {current};
    for (TexelOrder order : {TexelOrder::rgba, TexelOrder::bgra, TexelOrder::argb, TexelOrder::abgr})
        for (TextureComponents components :
             {TextureComponents::rgba, TextureComponents::rgb, TextureComponents::luminance_alpha,
              TextureComponents::luminance})
            // Offsets 0, 1, -1, 2, -2, ...
            for (int offset = 0; offset <= largest_texel_offset;
                 offset = offset > 0 ? -offset : 1 - offset) {
                Model model = current;
                model.rendering.texel_order = order;
                model.rendering.components = components;
                model.rendering.texel_offset = offset;
                found.push_back(model);
            }
    return found;
}

// Factor pairs, the program's (GL_ONE, GL_ONE) first, then the likely
// mistakes: one factor replaced by the source's alpha or left at GL's
// default, then the usual transparency pair, then the rest.
std::vector<std::pair<BlendFactor, BlendFactor>> factor_pairs()
{
    std::vector<std::pair<BlendFactor, BlendFactor>> pairs = {
        {BlendFactor::one, BlendFactor::one},
        {BlendFactor::src_alpha, BlendFactor::one},
        {BlendFactor::one, BlendFactor::zero},
        {BlendFactor::one, BlendFactor::src_alpha},
        {BlendFactor::src_alpha, BlendFactor::one_minus_src_alpha},
    };
    const BlendFactor factors[] = {BlendFactor::one, BlendFactor::zero, BlendFactor::src_alpha,
                                   BlendFactor::one_minus_src_alpha};
    for (BlendFactor source : factors)
        for (BlendFactor destination : factors)
            if (std::find(pairs.begin(), pairs.end(), std::pair{source, destination}) ==
                pairs.end())
                pairs.push_back({source, destination});
    return pairs;
}

// The blended triangle's blending: the program's equation, the others,
// blending off, then each equation with other factors (GL_MIN and GL_MAX
// ignore the factors).
std::vector<Model> blendings(const Model &current, Search &search)
{
    std::vector<BlendEquation> equations = {search.right().equation};
    for (BlendEquation equation :
         {BlendEquation::reverse_subtract, BlendEquation::add, BlendEquation::subtract,
          BlendEquation::min, BlendEquation::max})
        if (equation != equations.front())
            equations.push_back(equation);
    std::vector<Model> found = {current};
    auto add = [&](BlendEquation equation, std::pair<BlendFactor, BlendFactor> factors,
                   bool blends) {
        Model model = current;
        model.rendering.equation = equation;
        model.rendering.source_factor = factors.first;
        model.rendering.destination_factor = factors.second;
        model.rendering.blended_triangle_blends = blends;
        found.push_back(model);
    };
    const std::pair<BlendFactor, BlendFactor> ones = {BlendFactor::one, BlendFactor::one};
    for (BlendEquation equation : equations)
        add(equation, ones, true);
    add(current.rendering.equation, {current.rendering.source_factor,
                                     current.rendering.destination_factor}, false);
    for (BlendEquation equation : equations)
        if (equation != BlendEquation::min && equation != BlendEquation::max)
            for (const auto &factors : factor_pairs())
                if (factors != ones)
                    add(equation, factors, true);
    return found;
}

std::vector<Model> reference_blending(const Model &current, Search &)
{
    Model flipped = current;
    flipped.rendering.reference_triangle_blends = !current.rendering.reference_triangle_blends;
    return {current, flipped};
}

std::vector<Model> background_blending(const Model &current, Search &)
{
    Model flipped = current;
    flipped.rendering.background_triangle_blends = !current.rendering.background_triangle_blends;
    return {current, flipped};
}

const Dimension placement_dimension = {
    placements, [](const Model &from, Model &to) { to.placement = from.placement; }};
const Dimension projection_dimension = {projections, [](const Model &from, Model &to) {
    to.rendering.field_of_view = from.rendering.field_of_view;
}};
const Dimension clear_dimension = {clear_colours, [](const Model &from, Model &to) {
    to.rendering.clear_colour = from.rendering.clear_colour;
}};
const Dimension texturing_dimension = {texturings, [](const Model &from, Model &to) {
    to.rendering.texturing = from.rendering.texturing;
    to.rendering.filter = from.rendering.filter;
    to.rendering.clamps_to_edge = from.rendering.clamps_to_edge;
    to.rendering.environment = from.rendering.environment;
}};
const Dimension image_dimension = {texture_images, [](const Model &from, Model &to) {
    to.rendering.texel_order = from.rendering.texel_order;
    to.rendering.components = from.rendering.components;
    to.rendering.texel_offset = from.rendering.texel_offset;
}};
const Dimension blending_dimension = {blendings, [](const Model &from, Model &to) {
    to.rendering.equation = from.rendering.equation;
    to.rendering.source_factor = from.rendering.source_factor;
    to.rendering.destination_factor = from.rendering.destination_factor;
    to.rendering.blended_triangle_blends = from.rendering.blended_triangle_blends;
}};
const Dimension reference_dimension = {reference_blending, [](const Model &from, Model &to) {
    to.rendering.reference_triangle_blends = from.rendering.reference_triangle_blends;
}};
void carry_background_blending(const Model &from, Model &to)
{
    to.rendering.background_triangle_blends = from.rendering.background_triangle_blends;
}
const Dimension background_dimension = {background_blending, carry_background_blending};
// A background blended onto black by reverse subtraction is black: the
// carried blending that explains all of it is tried before the texture
// image, whose faults in pairs may blacken it too, and which it would hide
// where it explains only part.
const Dimension whole_background_dimension = {background_blending, carry_background_blending,
                                              true};

// The order the dimensions are searched in, the background and the clear
// region first (how they are cleared and textured, where the picture lies
// and how it is seen), then every region (the blend state before the
// texturing: the texturing the background leaves open shows in the small
// triangles, where a fault of the blend state must not be taken for one of
// the texture image's).  A descent keeps the first change that explains
// more, and one fault may look partly like another: a texture image read
// from the wrong texel like stripes displaced by a texel, a black texture
// like the black of a frame of an older size.  So the search goes both
// ways, the geometry first and the texturing first, and keeps the better.
struct SearchOrder {
    std::vector<const Dimension *> background, every;
};

const SearchOrder geometry_first = {
    {&placement_dimension, &projection_dimension, &clear_dimension, &whole_background_dimension,
     &texturing_dimension, &image_dimension, &background_dimension},
    {&placement_dimension, &projection_dimension, &clear_dimension, &blending_dimension,
     &reference_dimension, &background_dimension, &texturing_dimension, &image_dimension}};
const SearchOrder texturing_first = {
    {&clear_dimension, &whole_background_dimension, &texturing_dimension, &image_dimension,
     &placement_dimension, &projection_dimension, &background_dimension},
    {&clear_dimension, &blending_dimension, &reference_dimension, &background_dimension,
     &texturing_dimension, &image_dimension, &placement_dimension, &projection_dimension}};

struct Ranked {
    Score score;
    Model model;
    long gain;  // over the current model
};

// The models a search has moved to.  Its comparison of two models counts
// only the samples both judge, which is no order: three models may each
// explain more than the next, round in a circle.  A move to a model met
// before is not made.
class Visited {
public:
    explicit Visited(const Model &start) : models_{start} {}
    bool met(const Model &model) const
    {
        return std::any_of(models_.begin(), models_.end(), [&](const Model &seen) {
            return seen.placement == model.placement && seen.rendering == model.rendering;
        });
    }
    void add(const Model &model) { models_.push_back(model); }

private:
    std::vector<Model> models_;
};

// One dimension at a time, each change kept where it explains more of the
// sample, until none does, for descent_rounds at most; returns, per
// dimension, its best values at the end, for trying in pairs.  A model that
// leaves no sample wrong is the end: nothing explains more.
std::vector<std::vector<Model>> descend(Search &search, Model &current, Score &current_score,
                                        Visited &visited,
                                        const std::vector<const Dimension *> &dimensions,
                                        const RegionSet &regions)
{
    std::vector<std::vector<Model>> best_values(dimensions.size());
    bool changed = true;
    for (int round = 0; changed && round < descent_rounds; ++round) {
        changed = false;
        for (std::size_t d = 0; d < dimensions.size(); ++d) {
            if (current_score.wrong == 0 || search.ended())
                return best_values;
            std::vector<Ranked> ranked;
            for (const Model &value : dimensions[d]->values(current, search)) {
                if (search.ended())
                    break;
                Score score = search.score(value, regions);
                const long gained = gain(current_score, score);
                ranked.push_back({std::move(score), value, gained});
            }
            // A value that explains all it judges, and more than the current
            // model, first (a frame of an older size judges only the part
            // it holds, and gains less than a displacement that half
            // explains the rest); then by what each gains.  Stable: among
            // values that explain as much, the earlier (the current, then the
            // likelier mistake) stays first.
            const auto whole = [](const Ranked &value) {
                return value.gain > 0 && value.score.wrong == 0 &&
                       value.score.judged >= picture::least_judged_pixels;
            };
            std::stable_sort(ranked.begin(), ranked.end(), [&](const Ranked &a, const Ranked &b) {
                if (whole(a) != whole(b))
                    return whole(a);
                return a.gain > b.gain;
            });
            if (!ranked.empty() && better(ranked.front().score, current_score) &&
                (!dimensions[d]->only_whole || ranked.front().score.wrong == 0) &&
                !visited.met(ranked.front().model)) {
                current = ranked.front().model;
                current_score = ranked.front().score;
                visited.add(current);
                changed = true;
            }
            best_values[d].clear();
            for (std::size_t i = 0; i < ranked.size() && best_values[d].size() < values_paired; ++i)
                best_values[d].push_back(ranked[i].model);
        }
    }
    return best_values;
}

// Two dimensions changed at once, from the best values of each: a fault of
// two parts that neither explains alone.
bool pair_up(Search &search, Model &current, Score &current_score, Visited &visited,
             const std::vector<const Dimension *> &dimensions,
             const std::vector<std::vector<Model>> &best_values, const RegionSet &regions)
{
    Model best = current;
    Score best_score = current_score;
    long best_gain = 0;
    for (std::size_t a = 0; a < dimensions.size(); ++a)
        for (std::size_t b = a + 1; b < dimensions.size(); ++b)
            for (const Model &first : best_values[a])
                for (const Model &second : best_values[b]) {
                    if (search.ended())
                        return false;
                    Model model = current;
                    dimensions[a]->carry(first, model);
                    dimensions[b]->carry(second, model);
                    if (visited.met(model))
                        continue;
                    Score score = search.score(model, regions);
                    const long gained = gain(current_score, score);
                    if (gained > best_gain && score.judged >= picture::least_judged_pixels) {
                        best = model;
                        best_score = std::move(score);
                        best_gain = gained;
                    }
                }
    if (best_gain == 0)
        return false;
    current = best;
    current_score = best_score;
    visited.add(current);
    return true;
}

// Each dimension put back to the program's value where that explains as
// much: a picture that many models explain (a frame of one colour) is put
// down to the fewest faults.
void prune(Search &search, Model &model)
{
    const Model right = {{}, search.right()};
    Score score = search.score(model, every_region);
    // A model that leaves samples wrong keeps only the faults that each
    // explain a share of what is wrong: the nearest explanation names no
    // fault that merely happens to fit a few pixels more.
    const long wrong_of_right = search.score(right, every_region).wrong;
    for (const Dimension *dimension : geometry_first.every) {
        Model reverted = model;
        dimension->carry(right, reverted);
        const Score reverted_score = search.score(reverted, every_region);
        const bool little = score.wrong > 0 &&
                            reverted_score.judged >= picture::least_judged_pixels &&
                            gain(reverted_score, score) < least_share_kept * wrong_of_right;
        if (!better(score, reverted_score) || little) {
            model = reverted;
            score = reverted_score;
        }
    }
    // A field of view found between the steps, rounded where that explains
    // as much: the number a program would have set.
    for (double unit : {1.0, 0.5, 0.1}) {
        Model rounded = model;
        double &field_of_view = rounded.rendering.field_of_view;
        field_of_view = std::round(field_of_view / unit) * unit;
        const Score rounded_score = search.score(rounded, every_region);
        if (!better(score, rounded_score)) {
            model = rounded;
            break;
        }
    }
}

// How many dimensions of the model differ from the program's.
int faults_in(const Model &model, const Rendering &right)
{
    const Model program = {{}, right};
    int faults = 0;
    for (const Dimension *dimension : geometry_first.every) {
        Model reverted = model;
        dimension->carry(program, reverted);
        faults += reverted.placement != model.placement || reverted.rendering != model.rendering;
    }
    return faults;
}

Model fit_in_order(Search &search, Model start, const SearchOrder &order)
{
    Visited visited(start);
    Score score = search.score(start, clear_and_background);
    descend(search, start, score, visited, order.background, clear_and_background);
    score = search.score(start, every_region);
    for (int pairing = 0; pairing <= pairings; ++pairing) {
        const std::vector<std::vector<Model>> best_values =
            descend(search, start, score, visited, order.every, every_region);
        if (score.wrong == 0 || pairing == pairings || search.ended() ||
            !pair_up(search, start, score, visited, order.every, best_values, every_region))
            break;
    }
    prune(search, start);
    return start;
}

// How many of the model's settings differ from `start`'s, each a cause of
// its own when named (a dimension may change several at once: the texel
// order and the components kept).
int settings_changed(const Model &model, const Model &start)
{
    const Rendering &a = model.rendering, &b = start.rendering;
    return (model.placement != start.placement) + (a.field_of_view != b.field_of_view) +
           (a.clear_colour != b.clear_colour) + (a.equation != b.equation) +
           (a.source_factor != b.source_factor || a.destination_factor != b.destination_factor) +
           (a.blended_triangle_blends != b.blended_triangle_blends) +
           (a.reference_triangle_blends != b.reference_triangle_blends) +
           (a.background_triangle_blends != b.background_triangle_blends) +
           (a.texturing != b.texturing) + (a.filter != b.filter) +
           (a.clamps_to_edge != b.clamps_to_edge) + (a.environment != b.environment) +
           (a.texel_order != b.texel_order) + (a.components != b.components) +
           (a.texel_offset != b.texel_offset);
}

// Every model one setting away from `start` that explains the whole sample,
// in the order the dimensions are searched (the likelier mistake first): a
// fault of one part is found so whatever another part of it would lead a
// descent to first (a field of view 5 degrees wider looks in part like a
// displacement).  The whole sample: all but a few of the samples that
// `start` judges (a frame of an older size judges only the part it holds,
// and leaves no sample wrong where that part is plain black; the descent
// weighs it).
std::vector<Model> whole_single_changes(Search &search, const Model &start)
{
    const long judged_by_start = search.score(start, every_region).judged;
    std::vector<Model> whole;
    for (const Dimension *dimension : geometry_first.every)
        for (const Model &value : dimension->values(start, search)) {
            if (search.ended())
                return whole;
            const bool seen = std::any_of(whole.begin(), whole.end(), [&](const Model &found) {
                return found.placement == value.placement && found.rendering == value.rendering;
            });
            if (seen || settings_changed(value, start) != 1)
                continue;
            const Score score = search.score(value, every_region);
            if (score.wrong == 0 && score.judged >= picture::least_judged_pixels &&
                score.judged * 10 >= judged_by_start * 9)
                whole.push_back(value);
        }
    return whole;
}

// The model that explains the most of the sample, from `start`: one change
// that explains all of it, else of the two orders' models the one that
// explains more, or as much with fewer faults.
Model fit(Search &search, const Model &start)
{
    std::vector<Model> whole = whole_single_changes(search, start);
    search.alike().clear();
    if (!whole.empty()) {
        search.alike().assign(whole.begin() + 1, whole.end());
        return whole.front();
    }
    const Model geometric = fit_in_order(search, start, geometry_first);
    const Score geometric_score = search.score(geometric, every_region);
    // A model of one fault that explains the whole sample can at best be
    // matched by the other order, and a tie keeps it.
    if (search.ended() ||
        (geometric_score.wrong == 0 && faults_in(geometric, search.right()) <= 1))
        return geometric;
    const Model textured = fit_in_order(search, start, texturing_first);
    const Score textured_score = search.score(textured, every_region);
    if (better(textured_score, geometric_score))
        return textured;
    if (better(geometric_score, textured_score))
        return geometric;
    return faults_in(textured, search.right()) < faults_in(geometric, search.right()) ? textured
                                                                                      : geometric;
}

}  // namespace

// Pixel by pixel, what the model makes of the pixels the program's rendering
// finds wrong, and of those it finds right, per region (the program's).
void compare_with_program(const picture::Frame &frame, const Model &model,
                          const Rendering &right, PictureFinding &finding)
{
    const auto program = picture::expected_picture(frame.width, frame.height, right);
    const auto modelled = picture::expected_picture(frame.width, frame.height, model.rendering,
                                                    model.placement);
    for (int y = 0; y < frame.height; ++y) {
        const picture::ExpectedRun *a = program->row_begin(y), *a_end = program->row_end(y);
        const picture::ExpectedRun *b = modelled->row_begin(y), *b_end = modelled->row_end(y);
        for (int x = 0; x < frame.width && a != a_end && b != b_end; ++x) {
            while (a != a_end && a->end <= x)
                ++a;
            while (b != b_end && b->end <= x)
                ++b;
            if (a == a_end || b == b_end)
                break;
            if (!a->expected.judged || !b->expected.judged)
                continue;
            const picture::Rgb observed = frame.at(x, y);
            const bool program_right =
                picture::colours_match(a->expected.colour, observed, frame.bits);
            const bool model_right =
                picture::colours_match(b->expected.colour, observed, frame.bits);
            const int region = static_cast<int>(a->expected.region);
            finding.explains_wrong[region] += !program_right && model_right;
            finding.breaks_right[region] += program_right && !model_right;
        }
    }
}

PictureFinding find_rendering(const picture::Frame &frame, const Rendering &right,
                              JudgingBudget &budget)
{
    Search search(frame, right, budget);
    Model model = fit(search, {{}, right});
    const Model first_fit = model;
    const std::vector<Model> alike = search.alike();
    PictureFinding finding;
    // A run asked to stop throws its verdict away: no pass over the frame.
    if (budget.stopped())
        return finding;
    const long long frame_work = 2LL * frame.width * frame.height;
    budget.spend(frame_work);
    picture::PixelCounts confirmed =
        picture::judge_frame(frame, model.rendering, model.placement, 1, wrong_pixels_added);
    // Where the winner still leaves wrong pixels, they join the sample and
    // the search goes on from it, kept only if it explains more.
    for (int round = 0; round < refinements && !confirmed.matches() && !budget.ended();
         ++round) {
        search.add_samples(confirmed.mismatches);
        const Model refined = fit(search, model);
        if (refined.placement == model.placement && refined.rendering == model.rendering)
            break;
        budget.spend(frame_work);
        picture::PixelCounts counts =
            picture::judge_frame(frame, refined.rendering, refined.placement, 1,
                                 wrong_pixels_added);
        if (counts.wrong() >= confirmed.wrong())
            break;
        model = refined;
        confirmed = std::move(counts);
    }

    finding.cut_short = budget.exhausted();
    finding.placement = model.placement;
    finding.rendering = model.rendering;
    // Other models that give the very same picture: named beside it.
    const bool first_kept =
        model.placement == first_fit.placement && model.rendering == first_fit.rendering;
    for (std::size_t i = 0; i < alike.size() && i < alike_confirmed && first_kept &&
                            confirmed.matches() && !budget.stopped();
         ++i) {
        budget.spend(frame_work);
        if (picture::judge_frame(frame, alike[i].rendering, alike[i].placement, 1, 0).matches())
            finding.alike.push_back({alike[i].placement, alike[i].rendering});
    }
    const bool program_model = model.placement == Placement{} && model.rendering == right;
    if (!confirmed.matches() && !program_model && !budget.stopped()) {
        budget.spend(frame_work);
        compare_with_program(frame, model, right, finding);
        finding.compared = true;
    }
    confirmed.mismatches.clear();
    finding.confirmed = confirmed;
    for (int i = 0; i < picture::region_count; ++i) {
        finding.judgeable[i] = picture::enough_judged(confirmed.regions[i]);
        finding.explained[i] = finding.judgeable[i] && confirmed.regions[i].wrong == 0;
    }
    return finding;
}
