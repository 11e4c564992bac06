#include "verdict.h"

#include <sstream>
#include <vector>

using picture::BlendEquation;
using picture::PixelCounts;
using picture::Region;

namespace {

std::string join(const std::vector<std::string> &parts, const char *separator)
{
    std::string text;
    for (const std::string &part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

bool region_wrong(const PixelCounts &counts, Region region) { return counts[region].wrong > 0; }

// The regions drawn without blending show the clear colour and the texture
// alone.  When one of them is wrong the driver's clearing or texturing is at
// fault, and the blended triangle, made of the same texture over the
// background, says nothing about blending.
std::string unblended_fault(const PixelCounts &counts)
{
    std::vector<std::string> faults;
    if (region_wrong(counts, Region::clear))
        faults.push_back("the clear region is wrong: the driver's clearing");
    std::vector<std::string> textured;
    for (Region region : {Region::background, Region::reference})
        if (region_wrong(counts, region))
            textured.push_back(picture::region_name(region));
    if (!textured.empty())
        faults.push_back("texturing fault: the " + join(textured, " and ") +
                         (textured.size() > 1 ? " triangles are" : " triangle is") +
                         " wrong though drawn without blending: the driver's texturing");
    if (faults.empty())
        return {};
    return join(faults, "; ") + ", not its blending, is at fault" +
           (region_wrong(counts, Region::blended)
                ? " (the blended triangle is wrong too, but cannot be judged on this picture)"
                : "");
}

std::string blended_fault(const picture::DriverInfo &driver, const picture::Frame &frame,
                          BlendEquation equation)
{
    const BlendEquation other = equation == BlendEquation::reverse_subtract
                                    ? BlendEquation::add
                                    : BlendEquation::reverse_subtract;
    const bool other_picture = !region_wrong(picture::judge_frame(frame, other), Region::blended);
    if (equation == BlendEquation::reverse_subtract)
        return other_picture
                   ? "GL_EXT_blend_subtract is offered, but the blended triangle came out "
                     "additive: the driver ignored glBlendEquationEXT(GL_FUNC_REVERSE_SUBTRACT_EXT)"
                   : "GL_EXT_blend_subtract is offered, but the blended triangle is neither the "
                     "background minus the source nor their sum: the driver's reverse "
                     "subtraction is wrong";
    const std::string not_offered = driver.lists_blend_subtract
                                        ? "glBlendEquationEXT is not found"
                                        : "GL_EXT_blend_subtract is not offered";
    return not_offered +
           (other_picture ? ", yet the blended triangle came out subtracted: the driver's "
                            "default equation is not addition"
                          : ", and the blended triangle is not the additive fallback: the "
                            "driver's default additive blending is wrong");
}

std::string skip_reason(const picture::DriverInfo &driver)
{
    return std::string(driver.lists_blend_subtract
                           ? "GL_EXT_blend_subtract is listed but glBlendEquationEXT is not found"
                           : "GL_EXT_blend_subtract is not offered") +
           ", and the additive fallback is drawn correctly: reverse subtraction cannot be "
           "tested on this driver";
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

Verdict could_not_judge(const std::string &reason)
{
    Verdict verdict;
    verdict.reason = "could not judge: " + reason;
    return verdict;
}

Verdict nothing_presented(double seconds)
{
    std::ostringstream reason;
    reason << "the window stayed black: nothing was presented in " << seconds
           << " s (the driver's presentation is at fault, not its clearing or texturing)";
    Verdict verdict;
    verdict.outcome = Outcome::fail;
    verdict.reason = reason.str();
    return verdict;
}

Verdict judge_check(const picture::DriverInfo &driver, const picture::Frame &frame,
                    const std::string &ending_fault)
{
    const BlendEquation equation = driver.expected_equation();
    const PixelCounts judged = picture::judge_frame(frame, equation);
    // A window too small to hold a judgeable pixel of each triangle would
    // pass by saying nothing.
    for (Region region : {Region::background, Region::blended, Region::reference})
        if (judged[region].judged == 0)
            return could_not_judge(std::string("no pixel of the ") + picture::region_name(region) +
                                   " region could be judged in the " +
                                   std::to_string(frame.width) + "x" +
                                   std::to_string(frame.height) + " window");

    Verdict verdict;
    verdict.equation = equation;
    verdict.pixel_counts = judged;
    verdict.ending_fault = ending_fault;
    std::vector<std::string> faults;
    if (const std::string fault = unblended_fault(judged); !fault.empty())
        faults.push_back(fault);
    else if (region_wrong(judged, Region::blended))
        faults.push_back(blended_fault(driver, frame, equation));
    if (!ending_fault.empty())
        faults.push_back(ending_fault);

    if (!faults.empty()) {
        verdict.outcome = Outcome::fail;
        verdict.reason = join(faults, "; ");
    } else if (equation == BlendEquation::reverse_subtract) {
        verdict.outcome = Outcome::pass;
        verdict.reason = "GL_EXT_blend_subtract is offered and the blended triangle is the "
                         "background minus the source";
    } else {
        verdict.outcome = Outcome::skip;
        verdict.reason = skip_reason(driver);
    }
    return verdict;
}

void escape_not_delivered(Verdict &verdict)
{
    verdict.escape_delivered = false;
    if (verdict.outcome == Outcome::fail) {
        verdict.reason += std::string("; ") + escape_undelivered_reason;
    } else {
        verdict.outcome = Outcome::error;
        verdict.reason = escape_undelivered_reason;
    }
}
