#include "fault_search.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

using picture::BlendEquation;
using picture::BlendFactor;
using picture::Placement;
using picture::Region;
using picture::Rendering;

namespace {

// How far the check looks for a displaced picture, in pixels each way.
constexpr int largest_displacement = 4;

// The placements to try, the picture in place first, then displaced by
// growing distances, then clipped to the window's first size.
std::vector<Placement> placements(const picture::Frame &frame)
{
    std::vector<Placement> found = {{}};
    for (int distance = 1; distance <= largest_displacement; ++distance)
        for (int down = -distance; down <= distance; ++down)
            for (int right = -distance; right <= distance; ++right)
                if (std::max(std::abs(right), std::abs(down)) == distance)
                    found.push_back({right, down, 0, 0});
    const bool grown = frame.width >= first_window_width && frame.height >= first_window_height &&
                       (frame.width > first_window_width || frame.height > first_window_height);
    if (grown)
        found.push_back({0, 0, first_window_width, first_window_height});
    return found;
}

std::vector<Rendering> texturing_variants(const Rendering &right)
{
    std::vector<Rendering> variants = {right};
    Rendering untextured = right;
    untextured.texturing = false;
    variants.push_back(untextured);
    for (auto filter : {picture::TextureFilter::nearest, picture::TextureFilter::linear})
        for (auto environment :
             {picture::TextureEnvironment::modulate, picture::TextureEnvironment::replace})
            for (bool clamps_to_edge : {false, true}) {
                Rendering variant = right;
                variant.filter = filter;
                variant.environment = environment;
                // With GL_NEAREST the wrap mode shows nowhere.
                variant.clamps_to_edge = clamps_to_edge && filter == picture::TextureFilter::linear;
                if (variant != right &&
                    std::find(variants.begin(), variants.end(), variant) == variants.end())
                    variants.push_back(variant);
            }
    return variants;
}

// Factor pairs other than (GL_ONE, GL_ONE), the likely mistakes first: one
// factor replaced by the source's alpha or left at GL's default, then the
// usual transparency pair, then the rest.
std::vector<std::pair<BlendFactor, BlendFactor>> wrong_factors()
{
    std::vector<std::pair<BlendFactor, BlendFactor>> pairs = {
        {BlendFactor::src_alpha, BlendFactor::one},
        {BlendFactor::one, BlendFactor::zero},
        {BlendFactor::one, BlendFactor::src_alpha},
        {BlendFactor::src_alpha, BlendFactor::one_minus_src_alpha},
    };
    const BlendFactor factors[] = {BlendFactor::one, BlendFactor::zero, BlendFactor::src_alpha,
                                   BlendFactor::one_minus_src_alpha};
    for (BlendFactor source : factors)
        for (BlendFactor destination : factors) {
            const std::pair<BlendFactor, BlendFactor> pair = {source, destination};
            if (pair != std::pair{BlendFactor::one, BlendFactor::one} &&
                std::find(pairs.begin(), pairs.end(), pair) == pairs.end())
                pairs.push_back(pair);
        }
    return pairs;
}

// The blending of the blended triangle: the program's equation, the others
// with its factors, blending off, then wrong factors with each equation
// (GL_MIN and GL_MAX ignore the factors).
std::vector<Rendering> blending_variants(const Rendering &base, BlendEquation right_equation)
{
    std::vector<BlendEquation> equations = {right_equation};
    for (BlendEquation equation :
         {BlendEquation::reverse_subtract, BlendEquation::add, BlendEquation::subtract,
          BlendEquation::min, BlendEquation::max})
        if (equation != right_equation)
            equations.push_back(equation);
    std::vector<Rendering> variants;
    for (BlendEquation equation : equations) {
        Rendering variant = base;
        variant.equation = equation;
        variants.push_back(variant);
    }
    Rendering unblended = base;
    unblended.blended_triangle_blends = false;
    variants.push_back(unblended);
    for (BlendEquation equation : equations) {
        if (equation == BlendEquation::min || equation == BlendEquation::max)
            continue;
        for (const auto &[source, destination] : wrong_factors()) {
            Rendering variant = base;
            variant.equation = equation;
            variant.source_factor = source;
            variant.destination_factor = destination;
            variants.push_back(variant);
        }
    }
    return variants;
}

// Those of `candidates` that the region of the frame shows at `placement`,
// in their order.
std::vector<Rendering> shown(const picture::Frame &frame, const std::vector<Rendering> &candidates,
                             const Placement &placement, Region region)
{
    const std::vector<picture::PixelCounts> counts =
        picture::first_mismatches(frame, candidates, placement, {region});
    std::vector<Rendering> found;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (counts[i][region].wrong == 0 && picture::enough_judged(counts[i][region]))
            found.push_back(candidates[i]);
    return found;
}

std::optional<Rendering> first_shown(const picture::Frame &frame,
                                     const std::vector<Rendering> &candidates,
                                     const Placement &placement, Region region)
{
    const std::vector<Rendering> found = shown(frame, candidates, placement, region);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

// The small triangles as drawn over `texturing`: how the blended one is
// blended, and whether the reference one is blended too (as the blended one
// is, or as any blending when that one is unexplained).
struct SmallTriangles {
    std::optional<Rendering> blended, reference;
    int explained() const { return (reference ? 2 : 0) + (blended ? 1 : 0); }
};

SmallTriangles find_small_triangles(const picture::Frame &frame, const Rendering &texturing,
                                    BlendEquation right_equation, const Placement &placement)
{
    SmallTriangles found;
    const std::vector<Rendering> blendings = blending_variants(texturing, right_equation);
    found.blended = first_shown(frame, blendings, placement, Region::blended);
    std::vector<Rendering> references = {found.blended.value_or(texturing)};
    for (const Rendering &blending : found.blended ? std::vector<Rendering>{*found.blended} : blendings) {
        Rendering variant = blending;
        variant.blended_triangle_blends = true;
        variant.reference_triangle_blends = true;
        references.push_back(variant);
    }
    found.reference = first_shown(frame, references, placement, Region::reference);
    return found;
}

}  // namespace

PictureFinding find_rendering(const picture::Frame &frame, const Rendering &right)
{
    PictureFinding finding;
    finding.rendering = right;

    // The background, the largest region and drawn without blending, fixes
    // where the picture lies, and narrows down how it is textured (GL_REPLACE
    // and GL_MODULATE give the white background alike).
    std::vector<Rendering> texturings = {right};
    for (const Placement &placement : placements(frame)) {
        const std::vector<Rendering> found =
            shown(frame, texturing_variants(right), placement, Region::background);
        if (!found.empty()) {
            finding.placement = placement;
            texturings = found;
            finding.explained[static_cast<int>(Region::background)] = true;
            break;
        }
    }

    // The clear region: black, or another colour throughout.
    const picture::PixelCounts clear = picture::first_mismatches(
        frame, {texturings.front()}, finding.placement, {Region::clear})[0];
    picture::Rgb clear_colour = right.clear_colour;
    if (clear[Region::clear].wrong == 0) {
        finding.explained[static_cast<int>(Region::clear)] = true;
    } else {
        Rendering recoloured = texturings.front();
        recoloured.clear_colour = clear[Region::clear].first_wrong.observed;
        if (first_shown(frame, {recoloured}, finding.placement, Region::clear)) {
            clear_colour = recoloured.clear_colour;
            finding.explained[static_cast<int>(Region::clear)] = true;
        }
    }

    // The texturing that explains the most of the small triangles, the
    // reference first: it is drawn as the background is.
    SmallTriangles best;
    Rendering best_texturing = texturings.front();
    for (const Rendering &texturing : texturings) {
        const SmallTriangles found =
            find_small_triangles(frame, texturing, right.equation, finding.placement);
        if (found.explained() > best.explained()) {
            best = found;
            best_texturing = texturing;
        }
    }
    finding.rendering = best_texturing;
    if (best.blended) {
        finding.rendering = *best.blended;
        finding.explained[static_cast<int>(Region::blended)] = true;
    }
    if (best.reference) {
        finding.rendering.reference_triangle_blends = best.reference->reference_triangle_blends;
        if (!best.blended) {
            // The blending that the reference shows; the blended triangle
            // stays unexplained.
            finding.rendering.equation = best.reference->equation;
            finding.rendering.source_factor = best.reference->source_factor;
            finding.rendering.destination_factor = best.reference->destination_factor;
        }
        finding.explained[static_cast<int>(Region::reference)] = true;
    }
    finding.rendering.clear_colour = clear_colour;

    const picture::PixelCounts placed =
        picture::judge_frame(frame, finding.rendering, finding.placement);
    for (int i = 0; i < picture::region_count; ++i)
        finding.judgeable[i] = picture::enough_judged(placed.regions[i]);
    return finding;
}
