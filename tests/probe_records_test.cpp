// What a driver probe's child tells its parent, read back whatever else
// reached the child's output: a runtime or a driver that prints there must
// not cost the answers, nor end the check.
#include "picture/probe_records.h"

#include <gtest/gtest.h>

namespace {

using picture::probe_record;

// The records of a driver that answered everything.
std::string answered()
{
    return probe_record("step", picture::probe_step_strings) + probe_record("vendor", "Mesa") +
           probe_record("version", "4.5") + probe_record("renderer", "llvmpipe") +
           probe_record("extensions", "GL_ARB_a GL_EXT_blend_subtract") +
           probe_record("entry", "1") + probe_record("done", "");
}

struct ForeignCase {
    const char *name;
    std::string before, after;  // around the records
};

void PrintTo(const ForeignCase &test, std::ostream *out) { *out << test.name; }

const ForeignCase foreign_cases[] = {
    {"AWordWithoutALength", "fixme:wgl:init\n", ""},
    {"ALengthThatIsNoNumber", "warning: x\n", ""},
    {"ALengthTooLongForANumber", "step 99999999999999999999999\n", ""},
    {"ATagOfCapitals", "WARN 3\n", ""},
    {"ALineWithoutASpace", "MESA-LOADER\n", ""},
    {"AnEmptyLine", "\n\n", ""},
    {"LinesAfterTheRecords", "", "err:ole:foo 7 \nlast words"},
};

class ForeignLines : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignLines, ArePassedOverAndTheAnswersKept)
{
    const ForeignCase &test = GetParam();
    const picture::ProbeAnswers answers =
        picture::read_probe_answers(test.before + answered() + test.after, "first");
    ASSERT_TRUE(answers.result.driver) << "no answers; failure: " << answers.result.failure;
    EXPECT_EQ(answers.result.driver->vendor, "Mesa");
    EXPECT_EQ(answers.result.driver->renderer, "llvmpipe");
    EXPECT_TRUE(answers.result.driver->lists_blend_subtract);
    EXPECT_TRUE(answers.result.driver->has_blend_equation_entry);
    EXPECT_EQ(answers.last_step, picture::probe_step_strings);
}

INSTANTIATE_TEST_SUITE_P(ProbeRecords, ForeignLines, ::testing::ValuesIn(foreign_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A value holds anything, line feeds and header-like lines included.
TEST(ProbeRecords, AValueThatLooksLikeRecordsIsOneValue)
{
    const std::string vendor = "a\nstep 3\nbad\n";
    const auto records = picture::parse_probe_records(probe_record("vendor", vendor) +
                                                      probe_record("done", ""));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].second, vendor);
    EXPECT_EQ(records[1].first, "done");
}

// A child that died mid-record: what came before it is kept, where it died
// said by the last step.
TEST(ProbeRecords, AnIncompleteLastRecordIsDropped)
{
    const picture::ProbeAnswers answers = picture::read_probe_answers(
        probe_record("step", picture::probe_step_context) + "vendor 10\nMes", "first");
    EXPECT_FALSE(answers.result.driver);
    EXPECT_EQ(answers.last_step, picture::probe_step_context);
}

}  // namespace
