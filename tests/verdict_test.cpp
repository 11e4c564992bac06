// The check's verdict on frames made here, without a driver: the oracle's
// own picture, and that picture with one fault painted in.  Each case of the
// table gives the driver's answers, the fault, the outcome the verdict must
// reach and the words its reason must hold; on failure the case's name, the
// expected and the given reason are printed.
#include "verdict.h"

#include <gtest/gtest.h>
#include <string>

using picture::BlendEquation;

namespace {

picture::DriverInfo driver(bool offers_reverse_subtract)
{
    picture::DriverInfo info;
    info.lists_blend_subtract = offers_reverse_subtract;
    info.has_blend_equation_entry = offers_reverse_subtract;
    return info;
}

// The oracle's picture of a width x height window drawn with `equation`;
// pixels it does not judge get its colour all the same.
picture::Frame oracle_frame(int width, int height, BlendEquation equation)
{
    picture::Frame frame{width, height, {}};
    frame.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.pixels.push_back(picture::expected_pixel(x, y, width, height, equation).colour);
    return frame;
}

struct VerdictCase {
    const char *name;
    bool offers_reverse_subtract;
    BlendEquation drawn;  // the picture the frame shows
    Outcome outcome;
    const char *reason;  // a part of the verdict's reason
};

const VerdictCase verdict_cases[] = {
    {"reverse subtraction drawn", true, BlendEquation::reverse_subtract, Outcome::pass,
     "the blended triangle is the background minus the source"},
    {"additive fallback drawn", false, BlendEquation::add, Outcome::skip,
     "GL_EXT_blend_subtract is not offered, and the additive fallback is drawn correctly"},
    {"equation ignored", true, BlendEquation::add, Outcome::fail, "came out additive"},
};

}  // namespace

TEST(Verdict, OnOracleFramesWithOneFault)
{
    for (const VerdictCase &test : verdict_cases) {
        SCOPED_TRACE(test.name);
        const Verdict verdict = judge_check(driver(test.offers_reverse_subtract),
                                            oracle_frame(300, 300, test.drawn), "");
        EXPECT_STREQ(outcome_name(verdict.outcome), outcome_name(test.outcome));
        EXPECT_NE(verdict.reason.find(test.reason), std::string::npos)
            << "expected a reason with: " << test.reason << "\ngiven: " << verdict.reason;
    }
}
