/*
 * Turns a frame into an outcome, a reason and the causes behind its wrong regions. The frame is
 * counted against the picture the program should draw; where pixels differ, a searched model is
 * put into sentences, which measurements of the blend unit, outline, stripes and fault area may
 * then replace. These steps share one Verdict and one JudgingBudget, and later ones read flags and
 * placement left by earlier ones, so their order matters. Other functions amend a finished verdict
 * for a late fault, the first frame or alternating frames. Some of them match or cut out exact
 * phrases written earlier, so wording matters too.
 */
#include "verdict.h"

#include "blend_unit.h"
#include "fault_region.h"
#include "fault_search.h"
#include "stripe_sampling.h"
#include "triangle_placement.h"

#include "picture/pixel_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

using picture::BlendEquation;
using picture::BlendFactor;
using picture::PixelCounts;
using picture::Region;
using picture::Rendering;

namespace {

// The separator goes in only once some text exists, so an empty list gives an empty string and a
// single part stands alone; "a" and "b" with " and " give "a and b".
std::string join(const std::vector<std::string> &parts, const char *separator)
{
    std::string text;
    for (const std::string &part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

// The enum's integer value is the index, so the order of Region and the layout of Verdict::regions
// must stay in step.
RegionVerdict &region_verdict(Verdict &verdict, Region region)
{
    return verdict.regions[static_cast<int>(region)];
}

std::string equation_meaning(BlendEquation equation)
{
    switch (equation) {
    case BlendEquation::reverse_subtract: return "framebuffer minus source";
    case BlendEquation::add: return "source plus framebuffer";
    case BlendEquation::subtract: return "source minus framebuffer";
    case BlendEquation::min: return "the smaller of source and framebuffer";
    case BlendEquation::max: return "the larger of source and framebuffer";
    }
    return "?";
}

// Said of GL_FUNC_ADD where reverse subtraction was due, unless an earlier
// frame showed the equation taking effect.
const char *const equation_had_no_effect =
    ": glBlendEquationEXT(GL_FUNC_REVERSE_SUBTRACT_EXT) had no effect";

// The search starts again from the front after each erasure, so a match formed by joining the two
// sides goes as well. The part must not be empty: an empty one is found at 0 for ever and the loop
// would not end.
void remove_all(std::string &text, const std::string &part)
{
    for (std::size_t at; (at = text.find(part)) != std::string::npos;)
        text.erase(at, part.size());
}

// The due equation is tested before the applied one, because with GL_FUNC_ADD due no equation call
// was made that could have failed. The shared suffix must be appended word for word:
// judge_first_frame and tell_alternating_frames cut it out again when another frame shows that the
// call did work.
std::string equation_cause(BlendEquation applied, BlendEquation right)
{
    std::string cause = std::string("the driver applied ") + picture::equation_token(applied) +
                        ": " + equation_meaning(applied);
    if (right == BlendEquation::add)
        return cause + ", where GL's default GL_FUNC_ADD was due (no equation was set)";
    if (applied == BlendEquation::add)
        return cause + equation_had_no_effect;
    return cause;
}

// Expects a placement that differs from the default one, as model_causes ensures; with no move at
// all the sentence would lack its distance. An older window size is told first and alone, since it
// is a matter of presentation and not of geometry.
std::string placement_cause(const picture::Placement &placement, const picture::Frame &frame)
{
    std::ostringstream text;
    if (placement.stale()) {
        text << "the frame is the " << frame.width << "x" << frame.height
             << " picture clipped to an older window size, " << placement.stale_width << "x"
             << placement.stale_height
             << ": the driver presented a frame of the old size, not a blending fault";
        return text.str();
    }
    std::vector<std::string> moves;
    // A zero move adds nothing, so a shift along one axis names that axis only. With right = -1
    // and down = 2 the list becomes "1 pixel left" and "2 pixels down", later joined by " and ".
    auto move = [&](int pixels, const char *positive, const char *negative) {
        if (pixels != 0)
            moves.push_back(std::to_string(std::abs(pixels)) + (std::abs(pixels) == 1 ? " pixel " : " pixels ") +
                            (pixels > 0 ? positive : negative));
    };
    move(placement.right, "right", "left");
    move(placement.down, "down", "up");
    text << "the whole picture is displaced " << join(moves, " and ")
         << ": the driver's viewport transform or rasterisation misplaces the geometry";
    return text.str();
}

// A wider angle fits more of the scene into the same window, so a shown angle above the right one
// means smaller triangles, and one below it larger triangles.
std::string projection_cause(double shown, double right)
{
    std::ostringstream text;
    text << "the picture is seen through a field of view of " << shown
         << " degrees where gluPerspective(" << right
         << ", 1, 0.01, 1000) was set: the projection matrix is wrong, the triangles are "
         << (shown > right ? "smaller" : "larger") << " than they should be";
    return text.str();
}

// What a texture environment other than GL_MODULATE does to the picture.
const char *environment_effect(picture::TextureEnvironment environment)
{
    using picture::TextureEnvironment;
    switch (environment) {
    case TextureEnvironment::decal:
        return "the texels are laid over the triangles' colour by their alpha";
    case TextureEnvironment::blend:
        return "the triangles' colour is blended towards the environment colour by the texels";
    case TextureEnvironment::add: return "the texels are added to the triangles' colour";
    case TextureEnvironment::replace:
    case TextureEnvironment::modulate: break;
    }
    return "the texels are not multiplied by the triangles' colour";
}

std::string environment_cause(picture::TextureEnvironment shown)
{
    if (shown == picture::TextureEnvironment::replace)
        return std::string("GL_REPLACE texturing where GL_MODULATE was set: ") +
               environment_effect(shown);
    return std::string(picture::environment_token(shown)) +
           " texturing where glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE) was "
           "set: " + environment_effect(shown);
}

std::string texel_order_cause(picture::TexelOrder shown)
{
    using picture::TexelOrder;
    // Every colour of the picture but the black clear colour comes from the
    // texels: a colour buffer with red and blue swapped looks the same.
    const char *effect = shown == TexelOrder::bgra
                             ? "red and blue swapped (or the colour buffer's red and blue are "
                               "swapped, which looks the same on this picture)"
                         : shown == TexelOrder::argb ? "each texel's bytes taken one place round"
                                                     : "each texel's bytes reversed";
    return std::string("glTexImage2D took the texels' bytes as ") +
           picture::texel_order_name(shown) + " where they were given as GL_RGBA: " + effect;
}

// Both alpha factors count, since either one makes the result depend on the source alpha;
// texel_alpha_shows and the note on swapped factors in blending_causes rest on this test.
bool uses_alpha(BlendFactor factor)
{
    return factor == BlendFactor::src_alpha || factor == BlendFactor::one_minus_src_alpha;
}

// Whether the texels' alpha shows in the picture drawn as `shown`.
bool texel_alpha_shows(const Rendering &shown)
{
    return uses_alpha(shown.source_factor) || uses_alpha(shown.destination_factor) ||
           shown.environment == picture::TextureEnvironment::decal;
}

std::string components_cause(const Rendering &shown)
{
    using picture::TextureComponents;
    // The two luminance formats differ only in whether alpha is kept. Where alpha does not reach
    // the picture they cannot be told apart, so the sentence names both instead of picking one;
    // said_alike relies on that and does not list the other format again.
    const bool luminance = shown.components == TextureComponents::luminance ||
                           shown.components == TextureComponents::luminance_alpha;
    if (luminance && !texel_alpha_shows(shown))
        return "the texture kept only luminance where glTexImage2D asked for 4 components: "
               "green and blue are lost, red read as luminance (GL_LUMINANCE or "
               "GL_LUMINANCE_ALPHA: the texels' alpha does not show with these factors)";
    // Reached by a luminance format only when alpha shows, so here the two can be told apart and
    // the loss of alpha is stated for the one without it.
    const char *lost = shown.components == TextureComponents::rgb
                           ? "the texels' alpha is lost (read as 1)"
                       : shown.components == TextureComponents::luminance_alpha
                           ? "green and blue are lost (red read as luminance)"
                           : "green, blue and alpha are lost (red read as luminance, alpha as 1)";
    return std::string("the texture kept only ") + picture::components_token(shown.components) +
           " where glTexImage2D asked for 4 components: " + lost;
}

// The sign gives the direction and the absolute value the distance: an offset of -2 reads "2
// texels before its start" and says each texel shows the one 2 to its left.
std::string texel_offset_cause(int offset)
{
    const int texels = std::abs(offset);
    return "glTexImage2D read its image " + std::to_string(texels) +
           (texels == 1 ? " texel " : " texels ") + (offset > 0 ? "after" : "before") +
           " its start: each texel shows the one " + std::to_string(texels) +
           (offset > 0 ? " to its right" : " to its left") + " in the image given";
}

// The texturing causes, each a fault of its own.
std::vector<std::string> texturing_causes(const Rendering &shown, const Rendering &right)
{
    // Without texturing the filter, environment, byte order and components have nothing to act on,
    // so differences in them would be noise and this cause is returned alone.
    if (!shown.texturing && right.texturing)
        return {"texturing never switched on: the triangles show their plain colours, as if "
                "glEnable(GL_TEXTURE_2D) had no effect"};
    std::vector<std::string> causes;
    // Clamping to the edge is folded into the filtering cause when both differ, so one sentence
    // covers the sampling; it becomes a cause of its own only when the filter is the right one.
    if (shown.filter != right.filter)
        causes.push_back(std::string("linear texture filtering where GL_NEAREST was set") +
                         (shown.clamps_to_edge ? " (and GL_CLAMP sampled as GL_CLAMP_TO_EDGE)"
                                               : ""));
    else if (shown.clamps_to_edge != right.clamps_to_edge)
        causes.push_back("GL_CLAMP sampled as GL_CLAMP_TO_EDGE");
    if (shown.environment != right.environment)
        causes.push_back(environment_cause(shown.environment));
    if (shown.texel_order != right.texel_order)
        causes.push_back(texel_order_cause(shown.texel_order));
    if (shown.components != right.components)
        causes.push_back(components_cause(shown));
    if (shown.texel_offset != right.texel_offset)
        causes.push_back(texel_offset_cause(shown.texel_offset));
    return causes;
}

std::vector<std::string> blending_causes(const Rendering &shown, const Rendering &right)
{
    // With blending off neither the equation nor the factors take part in the result, so comparing
    // them would name faults the picture cannot show.
    if (!shown.blended_triangle_blends)
        return {"blending never switched on: the blended triangle is drawn unblended, as if "
                "glEnable(GL_BLEND) had no effect"};
    std::vector<std::string> causes;
    if (shown.equation != right.equation)
        causes.push_back(equation_cause(shown.equation, right.equation));
    // The pair is reported whole even if one factor alone differs, because glBlendFunc sets both
    // in one call. When an alpha factor is involved the sentence also admits the swapped pair, and
    // said_alike counts on this to keep that pair out of the note on alike models.
    if (shown.source_factor != right.source_factor ||
        shown.destination_factor != right.destination_factor)
        causes.push_back(std::string("the driver blended with the factors (") +
                         picture::factor_token(shown.source_factor) + ", " +
                         picture::factor_token(shown.destination_factor) +
                         ") where glBlendFunc(GL_ONE, GL_ONE) was set" +
                         (uses_alpha(shown.source_factor) || uses_alpha(shown.destination_factor)
                              ? " (or the same with GL_SRC_ALPHA and GL_ONE_MINUS_SRC_ALPHA "
                                "swapped: with the texels' alpha of 128 they look alike)"
                              : ""));
    return causes;
}

const char *const reference_cause =
    "blending stayed on after glDisable(GL_BLEND): the reference triangle is blended";
const char *const background_cause =
    "blending carried into the next frame: the glDisable(GL_BLEND) before the background "
    "triangle had no effect, and the background is blended onto the clear colour";

// A model that explains less of a region's wrong pixels than this is not
// named as its nearest explanation.
constexpr double least_share_named = 0.5;

// `nearest` are the causes of the model that explains the most that are not
// named already (`named_already`: some are), which explains `explained` of
// the region's wrong pixels; no model is named where it breaks pixels the
// check found right.  `nearest_named` says whether the model was named.
std::string unexplained(Region region, const picture::RegionCounts &counts,
                        const std::vector<std::string> &nearest, bool named_already,
                        long explained, bool breaks_right, bool &nearest_named)
{
    // The opening states the evidence whether or not a model is named: the counts and the first
    // wrong pixel with its expected and observed colours. The ending is chosen below.
    std::ostringstream text;
    text << region_phrase(region) << " matches none of the pictures the check knows ("
         << counts.wrong << " of " << counts.judged << " judged pixels wrong, the first at ("
         << counts.first_wrong.x << "," << counts.first_wrong.y
         << "): expected " << picture::describe_colour(counts.first_wrong.expected)
         << ", observed " << picture::describe_colour(counts.first_wrong.observed) << "): ";
    // The guard keeps a region with no wrong pixels from dividing by zero; its share is then 0,
    // below the least share, so no model is named.
    const double share = counts.wrong > 0 ? double(explained) / counts.wrong : 0.0;
    // Three things must hold: the model has some cause to offer, new or already told, it breaks no
    // pixel that was right, and it explains at least half of the wrong ones. With 90 of 200
    // explained the share is 0.45 and the check blames nothing; with 100 of 200 the model is
    // named.
    nearest_named =
        !(nearest.empty() && !named_already) && !breaks_right && share >= least_share_named;
    if (!nearest_named)
        return text.str() + "the check blames nothing";
    // Causes told earlier are referred to, not repeated: nothing new gives "the causes named", new
    // ones beside old ones give the new list "with the causes named", and all new ones give the
    // bare list.
    const std::string named = nearest.empty() ? "the causes named"
                              : named_already  ? join(nearest, "; ") + " with the causes named"
                                               : join(nearest, "; ");
    // The share is rounded down so that the text does not claim more than was explained: 2 of 3
    // pixels gives 66%, and 199 of 200 gives 99%, not 100%.
    text << "nearest: " << named << ", which explains "
         << static_cast<int>(std::floor(share * 100.0)) << "% of the wrong pixels";
    return text.str();
}

// The blend unit's answers are measured where its operands are known: the
// background beneath the blended triangle and the reference triangle's
// source are right.  Where no rendering explains the blended triangle and a
// function of those operands does, that function is the cause.
void add_blend_unit_measurement(Verdict &verdict, const picture::Frame &frame, const Rendering &right,
                                const JudgingBudget &budget)
{
    // The counts must already be in the verdict; judge_searched stores them before it calls any of
    // these measuring steps.
    const PixelCounts &counts = *verdict.pixel_counts;
    if (counts[Region::blended].wrong == 0 || counts[Region::background].wrong > 0 ||
        counts[Region::reference].wrong > 0)
        return;
    // The measurement is kept in the verdict even when it changes no cause below, so it can stand
    // beside an explanation the model fit already gave.
    const BlendUnitMeasurement &measured = verdict.measurements.blend_unit.emplace(
        measure_blend_unit(frame, right, &budget));
    RegionVerdict &blended = region_verdict(verdict, Region::blended);
    // A region the fit explained keeps its cause. Otherwise a usable summary is needed, and the
    // one saying that no function fits is recognised by its wording, so that phrase must stay the
    // same in the measuring code.
    if (!blended.unexplained || measured.summary.empty() ||
        measured.summary.find("none of the functions") != std::string::npos)
        return;
    // The old sentence is found in the list of causes by comparing it with blended.reason, so the
    // replacement must come before the reason is overwritten. Clearing the flag tells
    // add_fault_region that this region now has an explanation.
    const std::string cause = "the blend unit computed " + measured.summary;
    std::replace(verdict.causes.begin(), verdict.causes.end(), blended.reason, cause);
    blended.reason = cause;
    blended.unexplained = false;
}

// Whether the model fit's geometry is the one measured: the same whole
// displacement, or a field of view where the outline shows one (the fit
// places it finer than the outline's corners can).
bool fit_agrees(const TrianglePlacement &measured, const PictureFinding &finding,
                const Rendering &right)
{
    // A turned outline settles it at once: the picture finding compared here has no turn to hold
    // against it, so the measured map has to speak instead.
    if (!measured.turn.empty())
        return false;
    // At a scale of exactly 1 the fit must have kept the program's field of view; at another scale
    // the two angles may differ by less than one degree.
    const bool same_projection =
        measured.scale == 1 ? finding.rendering.field_of_view == right.field_of_view
                            : std::fabs(finding.rendering.field_of_view - measured.field_of_view) < 1;
    // With a scale in play the displacement is not compared, and the field of view alone decides.
    if (measured.scale != 1)
        return same_projection;
    // The measured displacement must be close to whole pixels as well as round to the fitted ones.
    // A fitted shift of 2 agrees with a measured 2.1, which is 0.1 away, but not with 2.3, which
    // rounds to 2 as well and lies 0.3 away.
    return same_projection && std::lround(measured.right) == finding.placement.right &&
           std::lround(measured.down) == finding.placement.down &&
           std::fabs(measured.right - std::lround(measured.right)) < 0.15 &&
           std::fabs(measured.down - std::lround(measured.down)) < 0.15;
}

// Where the picture fell, measured on its outline.  Where it lies elsewhere
// than the scene puts it, and the model fit left a region unexplained or
// named other geometry (a field of view for a sub-pixel offset), the map
// measured is the cause of every wrong region.
void add_placement_measurement(Verdict &verdict, const picture::Frame &frame,
                               const Rendering &right, const PictureFinding &finding,
                               const JudgingBudget &budget)
{
    // An older window size already accounts for where the picture lies, so the outline is not
    // measured for it.
    if (finding.placement.stale())
        return;
    const TrianglePlacement measured = measure_placement(frame, right, &budget);
    // A mapped outline with nothing to say lies where the scene puts it. It is not stored, and
    // add_stripe_measurement takes a missing placement as leave to go on.
    if (measured.found && measured.mapped && measured.summary.empty())
        return;
    // An outline that was not found or not mapped is still stored for the report, but the return
    // below keeps it from replacing any cause.
    verdict.measurements.placement = measured;
    if (!measured.mapped)
        return;
    const PixelCounts &counts = *verdict.pixel_counts;
    bool all_explained = true;
    // Regions without wrong pixels count as explained here, so only a wrong region the model left
    // open can turn this false.
    for (int i = 0; i < picture::region_count; ++i)
        all_explained = all_explained && (counts.regions[i].wrong == 0 ||
                                          finding.explains(static_cast<Region>(i)));
    if (all_explained && fit_agrees(measured, finding, right))
        return;
    // The measured map replaces the whole list, not just the entries it contradicts: causes fitted
    // to geometry in the wrong place would be misleading beside it.
    verdict.causes = {measured.summary};
    // The map measured, not the search, is the cause: whether the search
    // ran out of its budget no longer matters.
    verdict.search_cut_short = false;
    // The regions with wrong pixels all get the same text and lose their unexplained flag,
    // including ones set to not_judged before. That flag is what keeps the later steps from naming
    // yet another cause.
    for (int i = 0; i < picture::region_count; ++i)
        if (counts.regions[i].wrong > 0)
            verdict.regions[i] = {RegionOutcome::wrong, measured.summary, false};
}

// How the background's stripes were sampled, where the background is wrong
// and its outline lies where the scene puts it.  Where no model explains the
// background and the stripes' layout or colours say what happened, that is
// the cause of every wrong region.
void add_stripe_measurement(Verdict &verdict, const picture::Frame &frame, const Rendering &right,
                            const JudgingBudget &budget)
{
    const PixelCounts &counts = *verdict.pixel_counts;
    const auto &placement = verdict.measurements.placement;
    // The stripes are compared at the places the scene gives them, so a picture known to lie
    // elsewhere is left out; this is why the placement must be measured first. Without texturing
    // there are no stripes to look for.
    if (counts[Region::background].wrong == 0 || (placement && !placement->summary.empty()) ||
        !right.texturing)
        return;
    const StripeSampling stripes = measure_stripes(frame, right, &budget);
    if (!stripes.measured || stripes.summary.empty())
        return;
    // Stored before the next test, so the sampling is reported even where the background already
    // has a cause; the test below decides only whether it becomes the cause.
    verdict.measurements.stripes = stripes;
    if (!region_verdict(verdict, Region::background).unexplained || !stripes.striped)
        return;
    const std::string cause = "the texture was sampled wrongly: " + stripes.summary;
    // One fault in sampling can spoil the small triangles too, so it takes the place of the whole
    // list and is given to each region that has wrong pixels.
    verdict.causes = {cause};
    for (int i = 0; i < picture::region_count; ++i)
        if (counts.regions[i].wrong > 0)
            verdict.regions[i] = {RegionOutcome::wrong, cause, false};
}

// Where the wrong pixels keep to a part of the window and the model fit
// left a region unexplained (a fit over the whole picture cannot explain a
// fault in part of it), the part is named with what was found there.
void add_fault_region(Verdict &verdict, const picture::Frame &frame, const Rendering &right,
                      const JudgingBudget &budget)
{
    const PixelCounts &counts = *verdict.pixel_counts;
    bool unexplained = false;
    // The flags are read as the earlier steps left them: a region given a cause by the blend unit,
    // the outline or the stripes no longer counts, which is why this step runs last.
    for (int i = 0; i < picture::region_count; ++i)
        unexplained = unexplained || (counts.regions[i].wrong > 0 && verdict.regions[i].unexplained);
    // A mapped displacement already accounts for the wrong pixels over the whole window, so no
    // smaller part is looked for.
    const auto &placement = verdict.measurements.placement;
    if (!unexplained || (placement && placement->mapped && !placement->summary.empty()))
        return;
    // Only a fault confined to part of the window is kept; wrong pixels spread over all of it
    // leave the verdict as it was.
    const FaultRegion located = locate_fault(frame, right, &budget);
    if (!located.confined)
        return;
    verdict.measurements.fault_region = located;
    // A first wrong pixel names no cause: the fit's account stands beside it.
    if (!located.named)
        return;
    // Place and finding together replace the causes of the whole-picture fit, since the fit could
    // not account for a fault that stops at the edge of a part.
    const std::string cause = located.where + ": " + located.found;
    verdict.causes = {cause};
    // As with the placement: what was found in that part, not the search,
    // is the cause.
    verdict.search_cut_short = false;
    for (int i = 0; i < picture::region_count; ++i)
        if (counts.regions[i].wrong > 0)
            verdict.regions[i] = {RegionOutcome::wrong, cause, false};
}

// The two openings keep apart a driver that lists the extension without giving the entry point and
// one that does not list it. Both end with the additive picture being correct, so this may be used
// only when no pixel is wrong.
std::string skip_reason(const picture::DriverInfo &driver)
{
    return std::string(driver.lists_blend_subtract
                           ? "GL_EXT_blend_subtract is listed but glBlendEquationEXT is not found"
                           : "GL_EXT_blend_subtract is not offered") +
           ", and the additive fallback is drawn correctly: reverse subtraction cannot be "
           "tested on this driver";
}

// Causes are compared as whole strings, so one named for several regions is listed once, in the
// order first met. A change of wording in one place only would make it appear twice.
void append(std::vector<std::string> &to, const std::vector<std::string> &more)
{
    for (const std::string &item : more)
        if (std::find(to.begin(), to.end(), item) == to.end())
            to.push_back(item);
}

// Names what is wrong in a picture that does not match, region by region,
// from the model the search found, which it gives.
using RegionCauses = std::array<std::vector<std::string>, picture::region_count>;

// The causes a model names for each region.
RegionCauses model_causes(const picture::Placement &placement, const Rendering &shown,
                          const Rendering &right, const picture::Frame &frame)
{
    // The causes are built up in layers: geometry applies to all four regions, texturing and a
    // blended background to the three triangles, and the blend state to the blended triangle. The
    // small triangles take the background's causes because they are drawn over it.
    std::vector<std::string> everywhere;
    if (placement != picture::Placement{})
        everywhere.push_back(placement_cause(placement, frame));
    if (shown.field_of_view != right.field_of_view)
        everywhere.push_back(projection_cause(shown.field_of_view, right.field_of_view));
    std::vector<std::string> textured = everywhere;
    append(textured, texturing_causes(shown, right));
    if (shown.background_triangle_blends)
        textured.push_back(background_cause);

    std::array<std::vector<std::string>, picture::region_count> named;
    named[int(Region::clear)] = everywhere;
    // The clear colour is named for the clear region alone; a background blended onto that colour
    // is a separate cause, added above.
    if (shown.clear_colour != right.clear_colour)
        named[int(Region::clear)].push_back(
            "the driver cleared to " + picture::describe_colour(shown.clear_colour) +
            ", not to glClearColor's " + picture::describe_colour(right.clear_colour));
    named[int(Region::background)] = textured;
    named[int(Region::blended)] = textured;
    append(named[int(Region::blended)], blending_causes(shown, right));
    named[int(Region::reference)] = textured;
    if (shown.reference_triangle_blends)
        named[int(Region::reference)].push_back(reference_cause);
    return named;
}

// Whether the cause named for `shown` already says that `other` looks the
// same: the source alpha factors swapped, luminance with or without alpha.
bool said_alike(const Rendering &shown, const Rendering &other)
{
    using picture::TextureComponents;
    // The two alpha factors change places and other factors stay as they are, so a pair of
    // GL_SRC_ALPHA and GL_ONE_MINUS_SRC_ALPHA matches its mirror image while other pairs match
    // only themselves.
    const auto swapped = [](BlendFactor factor) {
        return factor == BlendFactor::src_alpha             ? BlendFactor::one_minus_src_alpha
               : factor == BlendFactor::one_minus_src_alpha ? BlendFactor::src_alpha
                                                            : factor;
    };
    Rendering swapped_factors = other;
    swapped_factors.source_factor = swapped(other.source_factor);
    swapped_factors.destination_factor = swapped(other.destination_factor);
    const auto luminance = [](TextureComponents components) {
        return components == TextureComponents::luminance ||
               components == TextureComponents::luminance_alpha;
    };
    // The components are made equal before comparing, so the two luminance formats count as alike
    // only when all the rest of the rendering agrees too.
    Rendering same_components = other;
    same_components.components = shown.components;
    return swapped_factors == shown ||
           (luminance(shown.components) && luminance(other.components) &&
            !texel_alpha_shows(shown) && same_components == shown);
}

// What the picture cannot tell from the causes named: the other models that
// give the very same picture, by the causes of theirs not named.
std::string alike_note(const PictureFinding &finding, const Rendering &right,
                       const picture::Frame &frame, const std::vector<std::string> &named)
{
    std::vector<std::string> others, factors;
    // Starts with the model already named and grows with each alternative kept, so of two
    // alternatives that look alike by said_alike only the first is mentioned.
    std::vector<Rendering> told = {finding.rendering};
    for (const PictureFinding::Alike &other : finding.alike) {
        if (std::any_of(told.begin(), told.end(),
                        [&](const Rendering &said) { return said_alike(said, other.rendering); }))
            continue;
        told.push_back(other.rendering);
        // Other factors alone are named as a pair, like glBlendFunc's.
        Rendering same_factors = other.rendering;
        // Copying the named model's factors into the alternative and comparing shows whether the
        // factors are all that differs. Such an alternative is gathered as a short pair instead of
        // a full sentence.
        same_factors.source_factor = finding.rendering.source_factor;
        same_factors.destination_factor = finding.rendering.destination_factor;
        if (other.placement == finding.placement && same_factors == finding.rendering) {
            factors.push_back(std::string("(") + picture::factor_token(other.rendering.source_factor) +
                              ", " + picture::factor_token(other.rendering.destination_factor) +
                              ")");
            continue;
        }
        // Only causes the verdict has not stated are collected, each once, though several regions
        // may share them. An alternative with nothing new to say is dropped below.
        std::vector<std::string> theirs;
        for (const std::vector<std::string> &causes :
             model_causes(other.placement, other.rendering, right, frame))
            for (const std::string &cause : causes)
                if (std::find(named.begin(), named.end(), cause) == named.end() &&
                    std::find(theirs.begin(), theirs.end(), cause) == theirs.end())
                    theirs.push_back(cause);
        if (!theirs.empty())
            others.push_back(join(theirs, " and "));
    }
    // The pairs collected from separate alternatives share one phrase, such as "the factors (A,
    // B), (C, D)", which then takes its place among the other alternatives.
    if (!factors.empty())
        others.push_back("the factors " + join(factors, ", "));
    if (others.empty())
        return "";
    return "the picture cannot tell this from " + join(others, ", or from ") +
           ", which give the same picture";
}

// Names what is wrong in a picture that does not match, region by region,
// from the model the search found, which it gives.  Each cause is said
// once: the regions the model explains first, then those it leaves wrong.
PictureFinding name_causes(Verdict &verdict, const picture::Frame &frame, const Rendering &right,
                           JudgingBudget &budget)
{
    const PixelCounts &counts = *verdict.pixel_counts;
    PictureFinding finding = find_rendering(frame, right, budget);
    // Set here from the search, and cleared again by the placement and fault region steps when
    // what they measured replaces the model's causes.
    verdict.search_cut_short = finding.cut_short;
    const RegionCauses named =
        model_causes(finding.placement, finding.rendering, right, frame);

    // A model that breaks pixels found right is contradicted: a cause it
    // names for a region it leaves wrong is no fact in the regions it
    // explains either (the displacement that explains the clear region is
    // contradicted by the background it does not explain).
    const auto judged_unexplained = [&](Region region) {
        // The small triangles lie on the background, so while that is unexplained a mismatch in
        // them is no evidence against the model and must not make its causes contested.
        const bool beneath_unexplained =
            (region == Region::blended || region == Region::reference) &&
            !finding.explains(Region::background);
        return counts[region].wrong > 0 && !finding.explains(region) &&
               finding.can_judge(region) && !beneath_unexplained;
    };
    // Causes named for regions the model should have explained but did not, gathered only when it
    // also breaks pixels that were right. A cause in this list is not stated as fact anywhere.
    std::vector<std::string> contested;
    for (Region region : {Region::clear, Region::background, Region::blended, Region::reference})
        if (judged_unexplained(region) && finding.broken_right() > 0)
            append(contested, named[int(region)]);
    // A region's causes are facts only if the model explains the region and none of them is
    // contested. One contested cause is enough to send the region on to the second loop.
    const auto stated = [&](Region region) {
        return finding.explains(region) &&
               std::none_of(named[int(region)].begin(), named[int(region)].end(),
                            [&](const std::string &cause) {
                                return std::find(contested.begin(), contested.end(), cause) !=
                                       contested.end();
                            });
    };

    // The first pass states the facts, so that they stand at the head of the list and the second
    // pass can refer to them as already named.
    for (Region region : {Region::clear, Region::background, Region::blended, Region::reference}) {
        if (counts[region].wrong == 0 || !stated(region))
            continue;
        append(verdict.causes, named[int(region)]);
        region_verdict(verdict, region) = {RegionOutcome::wrong, join(named[int(region)], "; ")};
    }
    // Taken before the sentences on unexplained regions join the list, because alike_note compares
    // alternatives with single causes stated as fact.
    const std::vector<std::string> explained_causes = verdict.causes;
    // What the line has said, as fact or as a nearest explanation.
    std::vector<std::string> said = verdict.causes;
    // The second pass settles what is left: regions without wrong pixels, regions that cannot be
    // judged, and those the model leaves open or whose causes are contested.
    for (Region region : {Region::clear, Region::background, Region::blended, Region::reference}) {
        RegionVerdict &result = region_verdict(verdict, region);
        if (counts[region].wrong == 0) {
            result = {RegionOutcome::right, ""};
            continue;
        }
        if (stated(region))
            continue;
        std::vector<std::string> causes = named[int(region)];
        const bool beneath_unexplained = (region == Region::blended || region == Region::reference) &&
                                         !finding.explains(Region::background);
        // A blended or reference triangle over an unexplained background is set aside, not blamed,
        // as its own operands are unknown. This adds nothing to the list of causes.
        if (!finding.explains(region) && beneath_unexplained) {
            result = {RegionOutcome::not_judged,
                      "cannot be judged on this picture: the background beneath it matches none "
                      "of the pictures the check knows"};
            continue;
        }
        if (!finding.explains(region) && !finding.can_judge(region)) {
            result = {RegionOutcome::not_judged,
                      "cannot be judged on this picture: too little of it lies in the part of "
                      "the window that the frame holds"};
            continue;
        }
        // With causes A and B and A already said, only B is left here; the shorter list then tells
        // unexplained() to add "with the causes named".
        std::vector<std::string> not_named;
        for (const std::string &cause : causes)
            if (std::find(said.begin(), said.end(), cause) == said.end())
                not_named.push_back(cause);
        // A model that was not compared with the frame is treated as one that breaks right pixels,
        // so it is not offered as the nearest explanation.
        const bool breaks_right = !finding.compared || finding.broken_right() > 0;
        bool nearest_named = false;
        const std::string text =
            unexplained(region, counts[region], not_named, not_named.size() < causes.size(),
                        finding.explains_wrong[int(region)], breaks_right, nearest_named);
        // The causes count as said only if the sentence really carried them; otherwise a later
        // region would point to causes the reader has not seen.
        if (nearest_named)
            append(said, not_named);
        append(verdict.causes, {text});
        result = {RegionOutcome::wrong, text, true};
    }
    // The note on alike pictures comes after the causes it qualifies, and is left out when there
    // is nothing to tell.
    if (const std::string note = alike_note(finding, right, frame, explained_causes);
        !note.empty())
        verdict.causes.push_back(note);
    return finding;
}

}  // namespace

const char *outcome_name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::pass: return "PASS";
    case Outcome::skip: return "SKIP";
    case Outcome::fail: return "FAIL";
    case Outcome::error: return "ERROR";
    }
    return "?";
}

// Only a pass gives 0; a skip has a number of its own so a calling script can tell it from both
// success and failure. A value outside the enum counts as an error.
int exit_status(Outcome outcome)
{
    switch (outcome) {
    case Outcome::pass: return 0;
    case Outcome::skip: return 77;
    case Outcome::fail: return 1;
    case Outcome::error: return 2;
    }
    return 2;
}

std::string region_phrase(Region region)
{
    switch (region) {
    case Region::clear: return "the clear region";
    case Region::background: return "the background triangle";
    case Region::blended: return "the blended triangle";
    case Region::reference: return "the reference triangle";
    }
    return "?";
}

// Sets no outcome, so the verdict keeps its default one, and stores no pixel counts;
// judge_searched adds the counts it has. The regions carry the bare reason without the "could not
// judge" opening.
Verdict could_not_judge(const std::string &reason)
{
    Verdict verdict;
    verdict.reason = "could not judge: " + reason;
    for (RegionVerdict &region : verdict.regions)
        region.reason = reason;
    return verdict;
}

// The same sentence serves as reason and only cause. No pixel counts are set, as no picture was
// there to be judged.
Verdict nothing_presented(double seconds)
{
    std::ostringstream reason;
    reason << "the window stayed black: nothing was presented in " << seconds
           << " s (the driver's presentation is at fault, not its clearing or texturing)";
    Verdict verdict;
    verdict.outcome = Outcome::fail;
    verdict.reason = reason.str();
    verdict.causes = {verdict.reason};
    return verdict;
}

void presentation_stopped(Verdict &verdict, const std::string &key, double seconds)
{
    std::ostringstream cause;
    cause << "the window presented its first frame and nothing in the " << seconds
          << " s after the key " << key
          << ", which the program redraws on: the driver's presentation stopped after the "
             "first frame";
    // Must be taken before the reason and outcome are overwritten below. Only a failed first frame
    // is quoted; for any other outcome the earlier reason is dropped, since the stop is then the
    // whole story.
    const std::string first_frame =
        verdict.outcome == Outcome::fail ? "; the first frame: " + verdict.reason : "";
    // Put in front so that the stop is read first, ahead of the causes found in the first frame.
    verdict.causes.insert(verdict.causes.begin(), cause.str());
    verdict.reason = cause.str() + first_frame;
    verdict.outcome = Outcome::fail;
}

// For callers without a budget of their own: a new one is allowed for this frame and lasts for
// this call only.
Verdict judge_check(const picture::DriverInfo &driver, const picture::Frame &frame,
                    const std::string &ending_fault)
{
    JudgingBudget budget;
    budget.allow(frame);
    return judge_check(driver, frame, ending_fault, budget);
}

namespace {

// The verdict of judge_check, and the model its search found where the
// picture is wrong (the program's rendering where it is right or too small).
Verdict judge_searched(const picture::DriverInfo &driver, const picture::Frame &frame,
                       const std::string &ending_fault, JudgingBudget &budget,
                       PictureFinding &finding)
{
    // The driver decides what is right: the equation expected of it is built into the program's
    // rendering, and the frame is held against that picture, not always against the subtracted
    // one.
    const BlendEquation equation = driver.expected_equation();
    const Rendering right = picture::program_rendering(equation);
    // Only counted: a frame of many wrong pixels would hold a list of them
    // as large as itself (the diff judges its pixels again as it is drawn,
    // against the same picture, computed once for the frame's size).
    budget.spend(2LL * frame.width * frame.height);
    const PixelCounts counts =
        picture::judge_frame(frame, *picture::expected_picture(frame.width, frame.height, right), 0);

    // A window too small to hold enough judgeable pixels of each region
    // would pass by saying little or nothing.
    std::vector<std::string> too_small;
    // Each region must reach the least count by itself, so a large clear area cannot make up for a
    // triangle of a few pixels.
    for (int i = 0; i < picture::region_count; ++i)
        if (!picture::enough_judged(counts.regions[i]))
            too_small.push_back(region_phrase(static_cast<Region>(i)));
    if (!too_small.empty()) {
        std::ostringstream reason;
        reason << "fewer than " << picture::least_judged_pixels << " pixels of "
               << join(too_small, " and ") << " can be judged in the " << frame.width << "x"
               << frame.height << " window";
        Verdict verdict = could_not_judge(reason.str());
        verdict.equation = equation;
        verdict.pixel_counts = counts;
        add_ending_fault(verdict, ending_fault);
        // The whole cannot be judged, yet regions with enough pixels still get right or wrong from
        // their counts; the others keep the reason set by could_not_judge.
        for (int i = 0; i < picture::region_count; ++i)
            if (picture::enough_judged(counts.regions[i]))
                verdict.regions[i] = {counts.regions[i].wrong == 0 ? RegionOutcome::right
                                                                    : RegionOutcome::wrong,
                                      ""};
        return verdict;
    }

    Verdict verdict;
    verdict.equation = equation;
    verdict.pixel_counts = counts;
    // All regions start as right, which is the final answer when no pixel differs; name_causes
    // sets each one anew when some do.
    for (RegionVerdict &region : verdict.regions)
        region = {RegionOutcome::right, ""};
    if (!counts.matches()) {
        // The order is fixed by what each step reads: the search sets the causes and the
        // unexplained flags, the blend unit may clear one flag, the stripes need the placement,
        // and the fault region needs both placement and flags. A step moved forward would act on
        // answers not yet given.
        finding = name_causes(verdict, frame, right, budget);
        add_blend_unit_measurement(verdict, frame, right, budget);
        add_placement_measurement(verdict, frame, right, finding, budget);
        add_stripe_measurement(verdict, frame, right, budget);
        add_fault_region(verdict, frame, right, budget);
        if (verdict.causes.empty())
            verdict.causes.push_back("the picture is wrong in a way the check cannot name");
        // Added only now because the placement and fault region steps may have cleared the flag;
        // added earlier, the note would be lost when they replace the list of causes.
        if (verdict.search_cut_short)
            verdict.causes.push_back(search_cut_short_note);
    }

    // A non-empty list of causes is what makes a failure. A right picture passes only if reverse
    // subtraction was the equation due; a right additive picture is a skip, as the feature under
    // test was not used.
    if (!verdict.causes.empty()) {
        verdict.outcome = Outcome::fail;
        verdict.reason = join(verdict.causes, "; ");
    } else if (equation == BlendEquation::reverse_subtract) {
        verdict.outcome = Outcome::pass;
        verdict.reason = "GL_EXT_blend_subtract is offered and the blended triangle is the "
                         "background minus the source";
    } else {
        verdict.outcome = Outcome::skip;
        verdict.reason = skip_reason(driver);
    }
    // Comes last because it can turn the pass or skip just decided into a failure.
    add_ending_fault(verdict, ending_fault);
    return verdict;
}

}  // namespace

Verdict judge_check(const picture::DriverInfo &driver, const picture::Frame &frame,
                    const std::string &ending_fault, JudgingBudget &budget)
{
    // The model found is needed only by judge_first_frame, which calls judge_searched itself; here
    // it is thrown away.
    PictureFinding finding;
    return judge_searched(driver, frame, ending_fault, budget, finding);
}

// The fault is recorded even when the outcome is left alone, which happens for an error. A failure
// keeps its reason and gains the fault after it, while a pass or skip becomes a failure whose
// reason is the fault alone.
void add_ending_fault(Verdict &verdict, const std::string &ending_fault)
{
    verdict.ending_fault = ending_fault;
    if (ending_fault.empty() || verdict.outcome == Outcome::error)
        return;
    verdict.reason = verdict.outcome == Outcome::fail ? verdict.reason + "; " + ending_fault
                                                      : ending_fault;
    verdict.outcome = Outcome::fail;
}

void escape_not_delivered(Verdict &verdict)
{
    verdict.escape_delivered = false;
    // A failure already found in the picture outranks the missing key and only gains a remark; any
    // other outcome becomes an error, as the run did not complete the way the check needs.
    if (verdict.outcome == Outcome::fail) {
        verdict.reason += std::string("; ") + escape_undelivered_reason;
    } else {
        verdict.outcome = Outcome::error;
        verdict.reason = escape_undelivered_reason;
    }
}

void judge_first_frame(Verdict &verdict, const picture::DriverInfo &driver,
                       const picture::Frame &first, const FirstFrameEvidence &evidence)
{
    JudgingBudget budget;
    budget.allow(first);
    judge_first_frame(verdict, driver, first, evidence, budget);
}

void judge_first_frame(Verdict &verdict, const picture::DriverInfo &driver,
                       const picture::Frame &first, const FirstFrameEvidence &evidence,
                       JudgingBudget &budget)
{
    // Without counts for the redrawn frame there is nothing to compare the first frame with, so
    // the verdict is left untouched.
    if (!verdict.pixel_counts)
        return;
    // The constant is a long long, so the product is computed in that type and a large frame
    // cannot overflow int.
    budget.spend(2LL * first.width * first.height);
    const PixelCounts counts = picture::judge_frame(
        first,
        *picture::expected_picture(first.width, first.height,
                                   picture::program_rendering(verdict.equation)),
        0);
    verdict.first_frame_counts = counts;
    // Two yes-or-no answers give four cases: both right returns silently, only the first right
    // means state was lost, both wrong gets a note, and only the first wrong is searched for a
    // cause of its own.
    const bool redrawn_right = verdict.pixel_counts->wrong() == 0;
    if (counts.wrong() == 0) {
        if (redrawn_right)
            return;
        verdict.first_frame_note = "right, where the redrawn frame is wrong";
        // The state was set right for the first frame and lost after it: the
        // call did take effect, once.
        if (verdict.outcome != Outcome::fail)
            return;
        // A right first frame disproves the claim that the equation call had no effect, so the
        // phrase is taken out of the reason, the causes and the regions alike; left in one of
        // them, the report would contradict itself.
        remove_all(verdict.reason, equation_had_no_effect);
        for (std::string &cause : verdict.causes)
            remove_all(cause, equation_had_no_effect);
        for (RegionVerdict &region : verdict.regions)
            remove_all(region.reason, equation_had_no_effect);
        // The reason must begin with this constant: tell_alternating_frames looks for it at the
        // very start and puts its own account in its place.
        verdict.reason = std::string(state_lost_after_first_frame) + ": " + verdict.reason;
        verdict.causes.insert(verdict.causes.begin(), state_lost_after_first_frame);
        return;
    }
    const std::string wrong = std::to_string(counts.wrong()) + " of " +
                              std::to_string(counts.judged()) + " pixels wrong in the " +
                              std::to_string(first.width) + "x" + std::to_string(first.height) +
                              " frame";
    // The redrawn frame's causes already make the failure, so the first frame adds only a note and
    // no search is spent on it.
    if (!redrawn_right) {
        verdict.first_frame_note = "wrong as well (" + wrong + ")";
        return;
    }
    const Rendering right = picture::program_rendering(verdict.equation);
    PictureFinding finding;
    // Preset to the right rendering, because judge_searched fills in the finding only when it
    // searches; if a region is too small to judge it returns without doing so.
    finding.rendering = right;
    const Verdict alone = judge_searched(driver, first, "", budget, finding);
    const picture::Placement &placement = finding.placement;
    // The older size's picture explains every wrong pixel, and it is the
    // size the window was seen at.
    const bool stale_picture = placement.stale() &&
                               picture::judge_frame(first, right, placement).matches();
    // The size fitted to the picture must equal the one the window was seen at before. The picture
    // test alone is not enough, as the fault text further down says.
    const bool size_seen = !evidence.resize_note.empty() &&
                           placement.stale_width == evidence.earlier_width &&
                           placement.stale_height == evidence.earlier_height;
    // An excused frame changes only the flag and the note: outcome, reason and causes stay those
    // of the redrawn frame.
    if (stale_picture && size_seen) {
        verdict.stale_first_frame = true;
        std::string seen = wrong + "; it is the picture clipped to an older window size, " +
                           std::to_string(placement.stale_width) + "x" +
                           std::to_string(placement.stale_height) + ", and " +
                           evidence.resize_note;
        if (!evidence.drawn_note.empty())
            seen += "; " + evidence.drawn_note;
        verdict.first_frame_note =
            "wrong where the redrawn frame is right (" + seen + "): " + stale_first_frame_cause;
        return;
    }

    // A fault of its own: named as the redrawn frame's would be.
    Rendering only_equation = finding.rendering;
    // With the equation set right, equality with the program's rendering means that nothing but
    // the equation differed.
    only_equation.equation = right.equation;
    const bool all_explained =
        std::all_of(finding.explained.begin(), finding.explained.end(), [](bool e) { return e; });
    std::string fault;
    // Calling the equation one frame late needs all regions explained, no displacement and no
    // other difference; anything more falls back to the list of causes found for the first frame
    // alone.
    if (all_explained && placement == picture::Placement{} && only_equation == right &&
        finding.rendering.equation != right.equation)
        fault = std::string("the first frame was drawn with ") +
                picture::equation_token(finding.rendering.equation) +
                ", the redrawn one right: the blend equation took effect one frame late";
    else
        fault = "the first frame is wrong where the redrawn one is right: " +
                (alone.causes.empty() ? std::string("in a way the check cannot name")
                                      : join(alone.causes, "; "));
    if (placement.stale() && !size_seen)
        fault += " (a frame of an older window size is excused only where the window was seen "
                 "at that size before it, and it was not)";
    // Kept word for word as it also opens the reason below; tell_alternating_frames finds it there
    // by this copy and replaces it.
    verdict.first_frame_fault = fault;
    // Either search running out of budget marks the verdict, so the first frame's complete search
    // cannot hide that the other was cut short.
    verdict.search_cut_short = verdict.search_cut_short || alone.search_cut_short;
    verdict.first_frame_note = "wrong where the redrawn frame is right (" + wrong + "): " + fault;
    verdict.causes.push_back(fault);
    // A right redrawn frame does not make up for a faulty first one, so a pass or skip becomes a
    // failure that still quotes the old result. Other outcomes keep their reason, and the fault
    // stands among the causes only.
    if (verdict.outcome == Outcome::pass || verdict.outcome == Outcome::skip) {
        verdict.reason = fault + "; the redrawn frame alone: " + outcome_name(verdict.outcome) +
                         ": " + verdict.reason;
        verdict.outcome = Outcome::fail;
    }
}

namespace {

// "1, 3 and 5".
std::string listed(const std::vector<std::string> &items)
{
    // Fewer than two items are returned as they are, which also keeps end() - 1 below from being
    // taken on an empty list.
    if (items.size() < 2)
        return join(items, "");
    const std::vector<std::string> all_but_last(items.begin(), items.end() - 1);
    return join(all_but_last, ", ") + " and " + items.back();
}

}  // namespace

void tell_alternating_frames(Verdict &verdict, const std::vector<const picture::Frame *> &frames,
                             JudgingBudget &budget)
{
    // Two differing frames could just as well be a single change, so at least three are needed to
    // show a return to the earlier equation. A verdict that did not fail has no fault to retell.
    if (frames.size() < 3 || verdict.outcome != Outcome::fail || !verdict.pixel_counts)
        return;
    // Each frame's equation: the program's picture with it matches the frame.
    std::vector<BlendEquation> drawn;
    for (const picture::Frame *frame : frames) {
        std::optional<BlendEquation> found;
        // The expected equation is tried first and the first match wins, so a frame that would fit
        // several equations is counted as right. It then comes up a second time in the list, which
        // costs only repeated work when nothing has matched yet.
        for (BlendEquation equation :
             {verdict.equation, BlendEquation::add, BlendEquation::reverse_subtract,
              BlendEquation::subtract, BlendEquation::min, BlendEquation::max}) {
            // Running out of budget leaves the verdict as it was, since nothing is written to it
            // before the whole pattern is known.
            if (budget.ended())
                return;
            budget.spend(2LL * frame->width * frame->height);
            Rendering rendering = picture::program_rendering(verdict.equation);
            rendering.equation = equation;
            if (picture::judge_frame(*frame,
                                     *picture::expected_picture(frame->width, frame->height,
                                                                rendering),
                                     0)
                    .matches()) {
                found = equation;
                break;
            }
        }
        // A single frame that fits none of the equations ends the attempt: something other than
        // the equation is wrong with it, and alternation would not explain that.
        if (!found)
            return;
        drawn.push_back(*found);
    }
    // Each frame must differ from the one before and equal the one two before. Add, reverse
    // subtract, add goes through; add, reverse subtract, min stops at the third frame, as min
    // differs from add.
    for (std::size_t i = 1; i < drawn.size(); ++i)
        if (drawn[i] == drawn[i - 1] || (i >= 2 && drawn[i] != drawn[i - 2]))
            return;
    // After the test above the last two frames hold the only two equations in play, so when the
    // last one is the expected one the other is found just before it.
    const BlendEquation wrong = drawn.back() == verdict.equation ? drawn[drawn.size() - 2]
                                                                 : drawn.back();
    std::vector<std::string> numbers;
    // Frames are numbered from 1 for the reader. With reverse subtraction expected and the frames
    // reverse subtract, add, reverse subtract, the list holds only "2" and the story says "frame 2
    // of 3 was".
    for (std::size_t i = 0; i < drawn.size(); ++i)
        if (drawn[i] == wrong)
            numbers.push_back(std::to_string(i + 1));
    const std::string story =
        std::string("the frames presented alternate: ") +
        (numbers.size() == 1 ? "frame " : "frames ") + listed(numbers) + " of " +
        std::to_string(drawn.size()) + (numbers.size() == 1 ? " was" : " were") +
        " drawn with " + picture::equation_token(wrong) +
        ", the others right: the blend equation holds on every other frame";
    // A reason that opens with the first frame's fault or with the lost state has that opening
    // replaced, as alternation explains it better; the rest of the reason follows unchanged. With
    // any other opening the story is put in front of the whole.
    std::string told;
    if (!verdict.first_frame_fault.empty() &&
        verdict.reason.rfind(verdict.first_frame_fault, 0) == 0)
        told = story + verdict.reason.substr(verdict.first_frame_fault.size());
    else if (verdict.reason.rfind(state_lost_after_first_frame, 0) == 0)
        told = story + verdict.reason.substr(std::strlen(state_lost_after_first_frame));
    else
        told = story + "; " + verdict.reason;
    verdict.reason = told;
    // Frames drawn with the right equation show that the call does work, so the phrase denying it
    // is cut from the reason; the causes and the regions are not touched here.
    remove_all(verdict.reason, equation_had_no_effect);
}
