// A repeated check (--repeat N) from its runs' records: the worst status
// met, the causes counted, the line that says so, the exit status, and
// Maven surefire's marks for a failure that did not always happen in the
// JUnit report.
#include "json_reading.h"
#include "json_report.h"
#include "junit_report.h"
#include "repeat_record.h"
#include "report.h"

#include "support/junit_reading.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Reasons shared by the runs and the expected lines. Runs whose reasons are the same text are
// counted as one cause.
const char *const added = "the driver applied GL_FUNC_ADD";
const char *const black = "the window stayed black";
const char *const right = "the blended triangle is the background minus the source";

RunRecord run_of(Outcome outcome, const std::string &reason)
{
    RunRecord run;
    run.name = "quux on a private Xvfb";
    Verdict verdict;
    verdict.outcome = outcome;
    verdict.reason = reason;
    run.verdict = verdict;
    return run;
}

// `runs` as a repeat of that many, asked for `asked`.
RepeatRecord repeat_of(const std::vector<RunRecord> &runs, int asked = 0)
{
    RepeatRecord repeat;
    repeat.runs = runs;
    // One JSON text for each run, in the order of runs. An empty text comes out as null in the
    // repeat's JSON.
    repeat.run_json.assign(runs.size(), "");
    repeat.runs_asked = asked > 0 ? asked : static_cast<int>(runs.size());
    // The times are 12500 ms apart, which the JUnit report gives as 12.500 and the JSON as 12.5
    // seconds.
    repeat.started_ms = 1798340645000;
    repeat.ended_ms = 1798340657500;
    return repeat;
}

// Takes the reasons as C strings, which run_of turns into strings of its own, so a pointer from
// c_str() has to live only through the call.
std::vector<RunRecord> runs_of(std::initializer_list<std::pair<Outcome, const char *>> list)
{
    std::vector<RunRecord> runs;
    for (const auto &[outcome, reason] : list)
        runs.push_back(run_of(outcome, reason));
    return runs;
}

}  // namespace

// A list of runs and what the summary makes of it. An asked of 0 means that as many runs were
// asked for as are listed.
struct SummaryCase {
    const char *name;
    std::vector<RunRecord> runs;
    int asked;
    std::string line;
    int status;
    bool flaky;
};

// Lets gtest name the case in a failure instead of dumping the bytes of the struct. It sits in the
// type's own namespace, where gtest's lookup finds it.
void PrintTo(const SummaryCase &test, std::ostream *out) { *out << test.name; }

class RepeatSummaries : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(RepeatSummaries, SayTheWorstStatusAndCountTheCauses)
{
    const SummaryCase &test = GetParam();
    const RepeatRecord repeat = repeat_of(test.runs, test.asked);
    // Checked with EXPECT, so one failing row shows whether the line, the status and the flag are
    // wrong together or alone.
    EXPECT_EQ(repeat_verdict_line(repeat), test.line);
    EXPECT_EQ(repeat_exit_status(repeat), test.status);
    EXPECT_EQ(is_flaky(repeat), test.flaky);
}

const Outcome P = Outcome::pass, F = Outcome::fail, E = Outcome::error, S = Outcome::skip;

// The worst status leads, FAIL before ERROR, and only its causes are named: of ERROR, FAIL and
// SKIP the line gives the FAIL's reason alone. Causes stand in the order they first occur, so
// black with 1 run comes before added with 2. Four are named and the rest counted: six give a to d
// and 2 others. The share is of the runs that ended, 1 of 2, with the 5 asked beside it. Runs of
// one status are not flaky, a mix is.
INSTANTIATE_TEST_SUITE_P(
    Repeat, RepeatSummaries,
    ::testing::Values(
        SummaryCase{"AllPass", runs_of({{P, right}, {P, right}, {P, right}}), 0,
                    std::string("PASS in 3 of 3 runs, always: ") + right, 0, false},
        SummaryCase{"AFlakeOfOneCause", runs_of({{P, right}, {F, added}, {P, right}, {F, added}}),
                    0, std::string("FAIL in 2 of 4 runs (PASS in 2), always: ") + added, 1, true},
        SummaryCase{"TwoCausesCounted",
                    runs_of({{F, black}, {F, added}, {F, added}, {P, right}}), 0,
                    std::string("FAIL in 3 of 4 runs (PASS in 1): ") + black + " (1 run); " +
                        added + " (2 runs)",
                    1, true},
        SummaryCase{"AFailureOutweighsAnError", runs_of({{E, "no window"}, {F, added}, {S, "no"}}),
                    0, std::string("FAIL in 1 of 3 runs (ERROR in 1, SKIP in 1), always: ") + added,
                    1, true},
        SummaryCase{"AlwaysFailing", runs_of({{F, added}, {F, added}}), 0,
                    std::string("FAIL in 2 of 2 runs, always: ") + added, 1, false},
        SummaryCase{"AllSkipped", runs_of({{S, "not offered"}}), 0,
                    "SKIP in 1 of 1 run, always: not offered", 77, false},
        SummaryCase{"FewerEndedThanAsked", runs_of({{P, right}, {E, "cannot start run 2"}}), 5,
                    "ERROR in 1 of 2 runs (of 5 asked) (PASS in 1), always: cannot start run 2",
                    2, true},
        SummaryCase{"ManyCausesCut",
                    runs_of({{F, "a"}, {F, "b"}, {F, "c"}, {F, "d"}, {F, "e"}, {F, "f"}}), 0,
                    "FAIL in 6 of 6 runs: a (1 run); b (1 run); c (1 run); d (1 run); and 2 "
                    "other causes",
                    1, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A failure that did not always happen is flaky in Maven surefire's way:
// the case passes with a flakyFailure for each run it failed in; one that
// always happened keeps its failure, the other runs' as rerunFailure; the
// case "repeat" carries the summary in the worst status.
TEST(Repeat, TheJunitReportMarksFlakesAsCiServersRead)
{
    // A picture with the blended region wholly wrong, 1000 of 1000 judged pixels, and the other
    // regions right.
    Verdict wrong_blend;
    wrong_blend.outcome = Outcome::fail;
    wrong_blend.reason = added;
    picture::PixelCounts counts;
    for (picture::RegionCounts &region : counts.regions)
        region.judged = 1000;
    counts[picture::Region::blended].wrong = 1000;
    wrong_blend.pixel_counts = counts;
    wrong_blend.regions[static_cast<int>(picture::Region::blended)] = {RegionOutcome::wrong, added};
    for (int i = 0; i < picture::region_count; ++i)
        if (i != static_cast<int>(picture::Region::blended))
            wrong_blend.regions[i].outcome = RegionOutcome::right;
    // Copied before the ending fault is added, and then put right in the blended region alone, so
    // the two pictures differ nowhere else.
    Verdict right_picture = wrong_blend;
    right_picture.outcome = Outcome::pass;
    right_picture.reason = right;
    right_picture.pixel_counts->regions[static_cast<int>(picture::Region::blended)].wrong = 0;
    right_picture.regions[static_cast<int>(picture::Region::blended)] = {RegionOutcome::right, ""};
    // An ending on Escape that was wrong in every run.
    for (Verdict *verdict : {&wrong_blend, &right_picture})
        add_ending_fault(*verdict, "the program ended with exit status 0 after Escape");

    std::vector<RunRecord> runs;
    // Right, wrong, right, wrong: the blended case fails in runs 2 and 4, counted from 1.
    for (const Verdict *verdict : {&right_picture, &wrong_blend, &right_picture, &wrong_blend}) {
        RunRecord run = run_of(verdict->outcome, verdict->reason);
        // run_of makes a verdict of outcome and reason alone; the whole one, with counts and
        // regions, replaces it.
        run.verdict = *verdict;
        runs.push_back(run);
    }
    const RepeatRecord repeat = repeat_of(runs);
    const std::string path =
        ::testing::TempDir() + "repeat-record-test-" + std::to_string(getpid()) + ".xml";
    ASSERT_TRUE(write_repeat_junit(path, repeat));
    const auto report = test_support::read_junit(path);
    // Removed before the checks, so a failed assertion leaves no file behind.
    std::remove(path.c_str());
    ASSERT_TRUE(report);
    const test_support::JunitCase &blended = report->cases.at("blended");
    EXPECT_EQ(blended.outcome, "") << "a flaky case passes";
    ASSERT_EQ(blended.reruns.size(), 2u);
    EXPECT_EQ(blended.reruns[0].first, "flakyFailure");
    EXPECT_EQ(blended.reruns[0].second, std::string("run 2: ") + added);
    EXPECT_EQ(blended.reruns[1].second, std::string("run 4: ") + added);
    const test_support::JunitCase &ending = report->cases.at("exit on Escape");
    EXPECT_EQ(ending.outcome, "failure");
    // The ending was wrong in all four runs: one failure is the case's own, the other three are
    // listed, from run 2 on.
    ASSERT_EQ(ending.reruns.size(), 3u);
    EXPECT_EQ(ending.reruns[0].first, "rerunFailure");
    EXPECT_EQ(ending.reruns[0].second,
              "run 2: the program ended with exit status 0 after Escape");
    EXPECT_EQ(report->cases.at("clear").outcome, "");
    EXPECT_TRUE(report->cases.at("clear").reruns.empty());
    const test_support::JunitCase &summary = report->cases.at("repeat");
    EXPECT_EQ(summary.outcome, "failure");
    EXPECT_EQ(summary.message, repeat_verdict_line(repeat));
    // Every run FAILed (the ending), but a case did not always: flaky.
    EXPECT_EQ(report->property("flaky"), "yes");
    EXPECT_EQ(report->property("runs"), "4");
    EXPECT_EQ(report->suite_attributes.at("time"), "12.500");
}

// The JSON of a repeat holds what the runs make together and each run's
// record as it wrote it.
TEST(Repeat, TheJsonRecordHoldsTheSummaryAndEveryRun)
{
    // Three runs ended of the four asked for, and the third is given no JSON text below.
    RepeatRecord repeat = repeat_of(runs_of({{P, right}, {F, added}, {F, added}}), 4);
    repeat.run_json = {run_record_json(repeat.runs[0]), run_record_json(repeat.runs[1]), ""};
    repeat.lanes = 3;
    const auto json = parse_json(repeat_record_json(repeat));
    ASSERT_TRUE(json) << repeat_record_json(repeat);
    const JsonValue &summary = (*json)["repeat"];
    EXPECT_EQ(summary["runs_asked"].number, 4);
    EXPECT_EQ(summary["runs"].number, 3);
    EXPECT_EQ(summary["lanes"].number, 3);
    EXPECT_EQ(summary["status"].string, "FAIL");
    EXPECT_EQ(summary["line"].string, repeat_verdict_line(repeat));
    EXPECT_EQ(summary["exit_status"].number, 1);
    EXPECT_TRUE(summary["flaky"].boolean);
    EXPECT_EQ(summary["counts"]["PASS"].number, 1);
    EXPECT_EQ(summary["counts"]["FAIL"].number, 2);
    // Both FAILs give the same reason, so there is one cause with 2 runs.
    ASSERT_EQ(summary["causes"].array.size(), 1u);
    EXPECT_EQ(summary["causes"].array[0]["runs"].number, 2);
    EXPECT_EQ(summary["representative"].number, 2);
    EXPECT_DOUBLE_EQ(summary["seconds"].number, 12.5);
    ASSERT_EQ((*json)["runs"].array.size(), 3u);
    EXPECT_EQ((*json)["runs"].array[1]["verdict"]["reason"].string, added);
    EXPECT_TRUE((*json)["runs"].array[2].is_null());
}

// However long the causes, the line of a repeat keeps within the bound of
// a verdict line, its status and counts first.
TEST(Repeat, TheLineKeepsWithinItsBound)
{
    const std::string long_cause(500, 'x');
    const RepeatRecord repeat =
        repeat_of(runs_of({{F, long_cause.c_str()}, {P, right}}));
    const std::string line = repeat_verdict_line(repeat);
    EXPECT_LE(line.size(), longest_verdict_line) << line;
    // rfind from position 0 can match only at the start, so this asks whether the line begins so.
    // What gets cut is the long reason, after the status and the counts.
    EXPECT_EQ(line.rfind("FAIL in 1 of 2 runs (PASS in 1), always: xxx", 0), 0u) << line;
    const std::string other_cause(200, 'y');
    // Two reasons of 500 and 200 characters now have to share what room the status and the counts
    // leave.
    const RepeatRecord two = repeat_of(
        runs_of({{F, long_cause.c_str()}, {F, other_cause.c_str()}, {P, right}}));
    const std::string counted = repeat_verdict_line(two);
    EXPECT_LE(counted.size(), longest_verdict_line) << counted;
    EXPECT_EQ(counted.rfind("FAIL in 2 of 3 runs (PASS in 1): xxx", 0), 0u) << counted;
}
