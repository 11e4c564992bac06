// Expected results (--expect): the list read line by line, its patterns,
// which line a run is held to, and what a run that meets it or not says, in
// each writer of the run's record and in the exit status.
#include "expectations.h"
#include "json_report.h"
#include "json_reading.h"
#include "junit_report.h"
#include "report.h"
#include "run_record.h"

#include "support/junit_reading.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Builds a verdict from just a status and a reason, for both the hold cases and record_held;
// whatever else a Verdict carries keeps its default.
Verdict verdict_of(Outcome outcome, const std::string &reason)
{
    Verdict verdict;
    verdict.outcome = outcome;
    verdict.reason = reason;
    return verdict;
}

// The cause "stayed black" used in the cases below is a fragment of this sentence, not the whole
// of it, so a case that is met with it shows that a cause need only occur within the reason.
const char *const black =
    "the driver presented nothing: the window stayed black for 10 s while the program ran";
// Also the reason of a FAIL, but without the words "stayed black": the status agrees with the
// expectation and the cause alone differs.
const char *const added =
    "the driver applied GL_FUNC_ADD: source plus framebuffer: glBlendEquationEXT had no effect";

}  // namespace

// One list given as text, with either the error it must give or what must be read from it.
struct ParseCase {
    const char *name;
    std::string text;
    std::string error;  // empty: read
    // Zero in every case that expects an error, since a list with a bad line yields no lines at
    // all.
    std::size_t lines;
    // The first line read, when there is one.
    std::string pattern, cause;
    // Not compared when lines is 0; the error cases fill it in only to complete the initializer.
    Outcome status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ParseCase &test, std::ostream *out) { *out << test.name; }

class ExpectationLists : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ExpectationLists, AreReadLineByLine)
{
    const ParseCase &test = GetParam();
    // The list is passed as text and no file is opened: "lab.txt" is only the name that error
    // messages and sources begin with.
    const ExpectationList list = parse_expectations(test.text, "lab.txt");
    EXPECT_EQ(list.error, test.error);
    // An ASSERT, because the checks below index lines[0] and must not run on a list shorter than
    // expected.
    ASSERT_EQ(list.lines.size(), test.lines);
    if (test.lines == 0)
        return;
    EXPECT_EQ(list.lines[0].pattern, test.pattern);
    EXPECT_EQ(list.lines[0].status, test.status);
    EXPECT_EQ(list.lines[0].cause, test.cause);
}

// Blank and comment lines are skipped but still counted, so the misspelt status after "# x" is
// reported at lab.txt:2. Spaces around a field and a carriage return at the end are dropped. Only
// the first two commas separate fields: the cause takes the rest, commas included. Statuses are
// case-sensitive, hence "Fail" is refused. A missing second field and an empty one give different
// messages.
INSTANTIATE_TEST_SUITE_P(
    Expectations, ExpectationLists,
    ::testing::Values(
        ParseCase{"CommentsAndBlankLines", "# known\n\n   \nzink*,FAIL\n", "", 1, "zink*", "",
                  Outcome::fail},
        ParseCase{"ACauseWithCommas",
                  "llvmpipe*, FAIL , the window stayed black, then grey\r\n", "", 1,
                  "llvmpipe*", "the window stayed black, then grey", Outcome::fail},
        ParseCase{"EveryStatus", "a,PASS\nb,SKIP\nc,FAIL\nd,ERROR\n", "", 4, "a", "",
                  Outcome::pass},
        ParseCase{"NoStatus", "zink*\n", "lab.txt:1: no status (a line is PATTERN,STATUS[,CAUSE])",
                  0, "", "", Outcome::pass},
        ParseCase{"AStatusMisspelt", "# x\nzink*,Fail\n",
                  "lab.txt:2: Fail is no status (PASS, SKIP, FAIL or ERROR)", 0, "", "",
                  Outcome::pass},
        ParseCase{"AnEmptyStatus", "zink*,,black\n",
                  "lab.txt:1: no status (PASS, SKIP, FAIL or ERROR)", 0, "", "", Outcome::pass},
        ParseCase{"NoPattern", " ,FAIL\n", "lab.txt:1: no pattern (a line is PATTERN,STATUS[,CAUSE])",
                  0, "", "", Outcome::pass}),
    [](const auto &info) { return std::string(info.param.name); });

struct GlobCase {
    const char *pattern, *text;
    bool matches;
};

void PrintTo(const GlobCase &test, std::ostream *out)
{
    *out << '"' << test.pattern << "\" on \"" << test.text << '"';
}

class Globs : public ::testing::TestWithParam<GlobCase> {};

TEST_P(Globs, MatchAsAShellWould)
{
    // The pattern and text are streamed as well, since the values compared are only two booleans.
    EXPECT_EQ(glob_matches(GetParam().pattern, GetParam().text), GetParam().matches)
        << GetParam().pattern << " on " << GetParam().text;
}

// A pattern must cover the whole text: "zink" does not match "zink2", nor "*pipe" a text that goes
// on after "pipe". A star may take nothing, a question mark takes exactly one character. In
// "a*b*c" on "aXbYbZc" the second star has to run past another b, taking "YbZ", before the final c
// fits.
INSTANTIATE_TEST_SUITE_P(
    Expectations, Globs,
    ::testing::Values(GlobCase{"zink", "zink", true}, GlobCase{"zink", "zink2", false},
                      GlobCase{"zink*", "zink (Mesa 23)", true},
                      GlobCase{"*pipe*", "llvmpipe (LLVM 15.0.6, 256 bits)", true},
                      GlobCase{"*pipe", "llvmpipe (LLVM)", false},
                      GlobCase{"virgl-g?", "virgl-gl", true}, GlobCase{"virgl-g?", "virgl-gles", false},
                      GlobCase{"a*b*c", "aXbYbZc", true}, GlobCase{"a*b*c", "aXbYbZ", false},
                      GlobCase{"*", "", true}, GlobCase{"?", "", false},
                      GlobCase{"**x", "yyx", true}));

// The first line that names the run, by name or renderer, is the one; a
// run no line names must pass.
TEST(Expectations, TheFirstLineThatNamesTheRunIsItsOwn)
{
    // The first two lines overlap on purpose: "*zink*" also matches the run "zink on :1", so only
    // their order decides which one that run is held to.
    const ExpectationList list = parse_expectations(
        "zink on :1,FAIL,black\n*zink*,ERROR\nllvmpipe*,SKIP\n", "lab.txt");
    ASSERT_EQ(list.error, "");
    EXPECT_EQ(expectation_for(list.lines, "zink on :1", "zink (Mesa 23)").source, "lab.txt:1");
    EXPECT_EQ(expectation_for(list.lines, "zink on :2", "zink (Mesa 23)").source, "lab.txt:2");
    // The name "row 3" matches no pattern, so this line can be found only through the renderer.
    EXPECT_EQ(expectation_for(list.lines, "row 3", "llvmpipe (LLVM 15)").source, "lab.txt:3");
    const Expectation unlisted = expectation_for(list.lines, "row 4", "softpipe");
    EXPECT_EQ(unlisted.status, Outcome::pass);
    EXPECT_EQ(unlisted.source, "not listed");
    // No renderer (the driver did not answer): the name alone.
    EXPECT_EQ(expectation_for(list.lines, "row 5", "").source, "not listed");
}

struct HoldCase {
    const char *name;
    Outcome expected;
    std::string cause;
    Outcome got;
    std::string reason;
    bool met;
    // Empty exactly when met is true; otherwise a short label for the kind of difference, which
    // also opens said.
    std::string change;
    std::string said;
};

void PrintTo(const HoldCase &test, std::ostream *out) { *out << test.name; }

class HeldToExpectation : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HeldToExpectation, SaysWhatChanged)
{
    const HoldCase &test = GetParam();
    // Filled in by hand rather than parsed, so that a fault in reading lists cannot show up here.
    Expectation expected;
    expected.status = test.expected;
    expected.cause = test.cause;
    expected.source = "lab.txt:3";
    const ExpectationResult held =
        hold_to_expectation(verdict_of(test.got, test.reason), expected);
    EXPECT_EQ(held.met, test.met);
    EXPECT_EQ(held.change, test.change);
    EXPECT_EQ(held.said, test.said);
}

// An empty cause accepts any reason as long as the status agrees. When the status differs, the
// label depends on both sides: a PASS in place of a FAIL is "unexpected PASS", a FAIL in place of
// a PASS is "new FAIL", and a FAIL turned ERROR is "changed status". "changed cause" is left for
// equal statuses whose reason lacks the expected cause.
INSTANTIATE_TEST_SUITE_P(
    Expectations, HeldToExpectation,
    ::testing::Values(
        HoldCase{"TheKnownFailure", Outcome::fail, "stayed black", Outcome::fail, black, true, "",
                 std::string("expected FAIL: ") + black + " (lab.txt:3)"},
        HoldCase{"AnyCause", Outcome::fail, "", Outcome::fail, added, true, "",
                 std::string("expected FAIL: ") + added + " (lab.txt:3)"},
        HoldCase{"AChangedCause", Outcome::fail, "stayed black", Outcome::fail, added, false,
                 "changed cause",
                 std::string("changed cause: FAIL, FAIL with \"stayed black\" was expected "
                             "(lab.txt:3): ") +
                     added},
        HoldCase{"AFix", Outcome::fail, "stayed black", Outcome::pass, "the blended triangle is right",
                 false, "unexpected PASS",
                 "unexpected PASS: PASS, FAIL with \"stayed black\" was expected (lab.txt:3): "
                 "the blended triangle is right"},
        HoldCase{"ANewFailure", Outcome::pass, "", Outcome::fail, added, false, "new FAIL",
                 std::string("new FAIL: FAIL, PASS was expected (lab.txt:3): ") + added},
        HoldCase{"AnErrorWhereAFailureWas", Outcome::fail, "", Outcome::error, "no window", false,
                 "changed status",
                 "changed status: ERROR, FAIL was expected (lab.txt:3): no window"},
        HoldCase{"AKnownSkip", Outcome::skip, "", Outcome::skip, "not offered", true, "",
                 "expected SKIP: not offered (lab.txt:3)"}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

// Makes a record as a finished run would leave it, with the verdict already held to a line of the
// list, for the writers to be tried on.
RunRecord record_held(Outcome got, const std::string &reason, Outcome expected,
                      const std::string &cause)
{
    RunRecord record;
    record.name = "zink on :1";
    record.verdict = verdict_of(got, reason);
    Expectation line;
    line.status = expected;
    line.cause = cause;
    line.source = "lab.txt:3";
    // Reads the verdict back out of the record, so the verdict must be set before this.
    record.expectation = hold_to_expectation(*record.verdict, line);
    return record;
}

std::string last_line(const std::string &text)
{
    // Skips the newlines that end the text; otherwise the last line found would be an empty one.
    const std::size_t end = text.find_last_not_of('\n');
    const std::size_t start = text.rfind('\n', end);
    // For "a\nbc\n" end is 3 and start is 1, giving two characters from index 2: "bc". With a
    // single line start is npos, and end - npos wraps round to end + 1, which is the length from
    // index 0.
    return text.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

}  // namespace

// Met, a FAIL exits 0 and every writer says it was expected; the verdict
// line still starts with the status.  Not met, exit 1, and each says what
// changed: the JUnit report in a failing case of its own, so that the CI's
// test tab agrees with the job.
TEST(Expectations, EveryWriterSaysWhetherTheRunMetIt)
{
    const RunRecord met = record_held(Outcome::fail, black, Outcome::fail, "stayed black");
    EXPECT_EQ(met.exit_status(), 0);
    EXPECT_EQ(last_line(console_text(met)),
              std::string("FAIL, as expected (lab.txt:3): ") + black);
    EXPECT_NE(console_text(met).find(std::string("\nexpected FAIL: ") + black), std::string::npos);
    const auto met_json = parse_json(run_record_json(met));
    ASSERT_TRUE(met_json);
    EXPECT_TRUE((*met_json)["expectation"]["met"].boolean);
    EXPECT_EQ((*met_json)["expectation"]["status"].string, "FAIL");
    EXPECT_EQ((*met_json)["expectation"]["cause"].string, "stayed black");
    EXPECT_EQ((*met_json)["exit_status"].number, 0);
    // The process id keeps test processes running at the same time from writing over each other's
    // report.
    const std::string path = ::testing::TempDir() + "expectations-test-" +
                             std::to_string(getpid()) + ".xml";
    ASSERT_TRUE(write_junit(path, met));
    const auto met_junit = test_support::read_junit(path);
    ASSERT_TRUE(met_junit);
    ASSERT_EQ(met_junit->cases.count("run"), 1u);
    // JUnit has no state for an expected failure, so a met FAIL is reported as skipped, which does
    // not turn the report red.
    EXPECT_EQ(met_junit->cases.at("run").outcome, "skipped");
    EXPECT_EQ(met_junit->cases.at("run").message,
              std::string("expected FAIL (lab.txt:3): ") + black);
    EXPECT_EQ(met_junit->cases.count("expectation"), 0u);

    const RunRecord fixed = record_held(Outcome::pass, "right", Outcome::fail, "stayed black");
    EXPECT_EQ(fixed.exit_status(), 1);
    EXPECT_EQ(last_line(console_text(fixed)),
              "PASS, but FAIL with \"stayed black\" was expected (lab.txt:3): right");
    // Writes over the report of the met run at the same path, so that one had to be read before
    // this.
    ASSERT_TRUE(write_junit(path, fixed));
    const auto fixed_junit = test_support::read_junit(path);
    // The report is already in memory; removing the file before the next assertion means a failure
    // from here on leaves nothing behind.
    std::remove(path.c_str());
    ASSERT_TRUE(fixed_junit);
    ASSERT_EQ(fixed_junit->cases.count("expectation"), 1u);
    EXPECT_EQ(fixed_junit->cases.at("expectation").outcome, "failure");
    EXPECT_EQ(fixed_junit->cases.at("expectation").message, fixed.expectation->said);
    const auto fixed_json = parse_json(run_record_json(fixed));
    ASSERT_TRUE(fixed_json);
    EXPECT_EQ((*fixed_json)["expectation"]["change"].string, "unexpected PASS");
    EXPECT_EQ((*fixed_json)["exit_status"].number, 1);

    // A PASS that was to pass says nothing more, and exits 0.
    const RunRecord passed = record_held(Outcome::pass, "right", Outcome::pass, "");
    EXPECT_EQ(passed.exit_status(), 0);
    EXPECT_EQ(last_line(console_text(passed)), "PASS: right");
    // The search also rules out "unexpected", and covers the whole console text rather than its
    // last line.
    EXPECT_EQ(console_text(passed).find("expected"), std::string::npos);
    // A file that could not be written is an ERROR still.
    RunRecord unwritten = met;
    // The rest is copied from the met run, which exits 0, so the exit status of 2 comes from this
    // failed file alone.
    unwritten.files = {{OutputKind::json, "r.json", "No space left on device"}};
    EXPECT_EQ(unwritten.exit_status(), 2);
    EXPECT_EQ(last_line(console_text(unwritten)),
              std::string("FAIL, as expected (lab.txt:3), but the JSON record could not be "
                          "written to r.json (No space left on device): ") +
                  black);
}

// However long the reason, the verdict line held to an expectation keeps
// within its bound, its status and what the expectation made of it first;
// the reason in full is shown above it.
TEST(Expectations, TheLineKeepsWithinItsBound)
{
    // Forty causes joined by "; " come to 668 characters.
    std::string reason;
    for (int i = 0; i < 40; ++i)
        reason += (i ? "; " : "") + std::string("cause number ") + std::to_string(i);
    // One record that meets its expectation, "cause number 3" being part of the reason, and one
    // that does not: the head of the line is worded differently for each.
    for (const RunRecord &record :
         {record_held(Outcome::fail, reason, Outcome::fail, "cause number 3"),
          record_held(Outcome::fail, reason, Outcome::pass, "")}) {
        const std::string text = console_text(record);
        const std::string line = last_line(text);
        EXPECT_LE(line.size(), longest_verdict_line) << line;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the line begins with the whole head, uncut.
        EXPECT_EQ(line.rfind(record_line_head(record), 0), 0u) << line;
        // The newline right after the reason shows that it was not shortened here.
        EXPECT_NE(text.find("The verdict in full: " + reason + "\n"), std::string::npos);
    }
}
