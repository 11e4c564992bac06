// reverse-blend-summary's reading of the check's records, its comparison of
// two sets and its writers, on records written by the test: a record as the
// check writes it, records that cannot be read, folders of them.  The page
// in a browser is the html suite's.
#include "comparison.h"
#include "run_records.h"
#include "summary_text.h"

#include "picture/frame_image.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Writes small JSON records and PNG files into a folder of the test's own, lets summary::read_runs
// turn them into RecordedRun rows, and checks the rows field by field. The fixture supplies that
// folder: path() names a file in it, write() creates one and returns its path for read_runs. The
// comparison, table and thumbnail tests need no files and build their input in memory with
// run_of() or as a Frame. Expected texts are mostly compared character for character, so a change
// of wording, column width or limit in the summary code has to be made here as well.
class SummaryFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A parameterised test's name holds a slash, as in IsARowThatSaysWhy/NotJson. Replacing it
        // keeps the folder one level deep, and the process id keeps test programs that run at the
        // same time apart.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        directory_ = ::testing::TempDir() + "reverse-blend-summary-" + std::to_string(getpid()) +
                     "-" + name;
        // A failed test leaves its folder behind and process ids come round again, so old files
        // could otherwise turn up in a folder that a test reads whole.
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override
    {
        // After a failure the files stay, so that the record behind it can be looked at.
        if (!HasFailure())
            fs::remove_all(directory_);
    }

    std::string path(const std::string &name) const { return directory_ + "/" + name; }

    // The name may hold subfolders, which are created first. The stream is a temporary that ends
    // with its statement, so the text is flushed and the file closed before the path is returned
    // and read.
    std::string write(const std::string &name, const std::string &text) const
    {
        fs::create_directories(fs::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }

    // Holds no trailing slash; path() adds the separator. Set anew for each test in SetUp.
    std::string directory_;
};

// A record of the check's format, with the fields the summary reads (and
// some it does not), as --json writes them.
std::string record(const std::string &name, const std::string &status, const std::string &reason,
                   const std::string &files = "[]")
{
    // The arguments are pasted in unescaped, so name, status and reason must be valid inside a
    // JSON string, and files must be a whole JSON array. The delimiter json is needed because the
    // renderer's text contains a parenthesis followed by a quote, which would end a plain raw
    // string. The last brace closes the outermost object; tests rely on that to insert further
    // members before it.
    return R"json({
  "format": 1,
  "name": ")json" + name + R"json(",
  "check": {"version": "1.0.0", "host": "lab-7"},
  "program": {"path": "/usr/bin/reverse-blend", "arguments": []},
  "place": {"name": ":4", "description": "display :4", "private": true},
  "started": "2026-12-26T03:04:05.678Z",
  "judged": "2026-12-26T03:04:06.912Z",
  "seconds": 1.234,
  "exit_status": 0,
  "verdict": {"status": ")json" + status + R"json(", "reason": ")json" + reason + R"json(", "causes": []},
  "driver": {"vendor": "Mesa/X.org", "version": "4.5 (Compatibility Profile) Mesa 22.3.6",
             "renderer": "llvmpipe (LLVM 15.0.6, 256 bits)"},
  "notes": [],
  "files": )json" + files + R"json(
}
)json";
}

// Sets just what the comparison tests vary. The other fields keep their defaults, so a test that
// needs a time or a page sets it on the result.
summary::RecordedRun run_of(const std::string &label, const std::string &status,
                            const std::string &cause)
{
    summary::RecordedRun run;
    run.label = label;
    run.status = status;
    run.cause = cause;
    return run;
}

}  // namespace

TEST_F(SummaryFiles, ARecordGivesItsRowWithItsFilesFoundBesideIt)
{
    picture::Frame frame;
    frame.width = frame.height = 4;
    frame.pixels.assign(16, picture::Rgb{10, 20, 30});
    // Nothing has created rows/frames yet. If the first write fails for want of the folder, the
    // right-hand side creates it and writes again; the comma operator makes the second write's
    // result the one that counts.
    ASSERT_TRUE(picture::write_png(path("rows/frames/a.png"), frame) ||
                (fs::create_directories(path("rows/frames")),
                 picture::write_png(path("rows/frames/a.png"), frame)));
    // The three entries cover three rules: a relative path is taken from the record's folder
    // (rows/), not from the working directory; an entry with written false gives no path; an
    // absolute path is kept as it is.
    const std::string source = write(
        "rows/a.json",
        record("llvmpipe on :4", "FAIL", "the driver applied GL_FUNC_ADD",
               R"([{"kind": "frame", "path": "frames/a.png", "written": true, "error": ""},
                   {"kind": "diff", "path": "frames/a-diff.png", "written": false,
                    "error": "No space left on device"},
                   {"kind": "html", "path": "/elsewhere/a.html", "written": true, "error": ""}])"));
    const auto runs = summary::read_runs({source});
    ASSERT_EQ(runs.size(), 1u);
    const summary::RecordedRun &run = runs[0];
    EXPECT_EQ(run.unreadable, "");
    EXPECT_EQ(run.label, "llvmpipe on :4");
    EXPECT_EQ(run.host, "lab-7");
    EXPECT_EQ(run.renderer, "llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_EQ(run.gl_version, "4.5 (Compatibility Profile) Mesa 22.3.6");
    EXPECT_EQ(run.started, "2026-12-26T03:04:05.678Z");
    EXPECT_DOUBLE_EQ(run.seconds, 1.234);
    EXPECT_EQ(run.status, "FAIL");
    EXPECT_EQ(run.cause, "the driver applied GL_FUNC_ADD");
    EXPECT_EQ(run.frame_path, path("rows/frames/a.png"));
    EXPECT_EQ(run.diff_path, "") << "a file the check could not write is no picture";
    EXPECT_EQ(run.page_path, "/elsewhere/a.html");
}

// --repeat's record: the whole repeat, and each run's record in `runs` (null
// for one that wrote none); the row is named as the representative run.
TEST_F(SummaryFiles, ARepeatIsOneRowOfItsWorstStatusNamedAsItsRuns)
{
    // The repeat and its inner records differ on purpose in host (lab-9 against lab-7), start and
    // seconds, so the checks show that these come from the repeat. The renderer stands only in the
    // inner records. Both of those share one name and renderer, so the test does not tell which of
    // them was picked.
    const std::string source = write("repeat.json", R"json({
  "format": 1,
  "repeat": {"runs_asked": 3, "runs": 3, "lanes": 3, "started": "2026-12-26T04:01:25.072Z",
             "ended": "2026-12-26T04:01:27.381Z", "seconds": 2.309, "status": "FAIL",
             "line": "FAIL in 1 of 3 runs (PASS in 2), always: the driver applied GL_FUNC_ADD",
             "exit_status": 1, "flaky": true, "representative": 2},
  "check_version": "1.0.0",
  "host": "lab-9",
  "expectation": null,
  "files": [{"kind": "frame", "path": "/r/frame.png", "written": true, "error": ""}],
  "runs": [null, )json" + record("zink on lab-9", "FAIL", "GL_FUNC_ADD") + ", " +
                                                 record("zink on lab-9", "PASS", "fine") + "]}");
    const auto runs = summary::read_runs({source});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].unreadable, "");
    EXPECT_EQ(runs[0].label, "zink on lab-9");
    EXPECT_EQ(runs[0].status, "FAIL");
    // The repeat's line without its leading status word, which the row already gives in its own
    // field.
    EXPECT_EQ(runs[0].cause, "in 1 of 3 runs (PASS in 2), always: the driver applied GL_FUNC_ADD");
    EXPECT_EQ(runs[0].host, "lab-9");
    EXPECT_EQ(runs[0].renderer, "llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_EQ(runs[0].started, "2026-12-26T04:01:25.072Z");
    EXPECT_DOUBLE_EQ(runs[0].seconds, 2.309);
    EXPECT_EQ(runs[0].frame_path, "/r/frame.png");
}

TEST_F(SummaryFiles, AnExpectationMetOrNotIsRead)
{
    // The last closing brace is the record's own, so the text inserted before it becomes one more
    // member of the outermost object.
    std::string met = record("zink", "FAIL", "black");
    met.insert(met.rfind('}'), R"json(, "expectation": {"met": true, "change": "",
        "said": "expected FAIL: black (expectations.txt:3)"})json");
    std::string changed = record("softpipe", "FAIL", "texturing fault");
    changed.insert(changed.rfind('}'), R"json(, "expectation": {"met": false,
        "change": "new FAIL", "said": "new FAIL: PASS was expected (expectations.txt:4)"})json");
    const auto runs = summary::read_runs(
        {write("met.json", met), write("changed.json", changed), write("none.json", record("a", "PASS", ""))});
    ASSERT_EQ(runs.size(), 3u);
    // An expectation that is met reads "expected", one that is not gives its change text, and a
    // record without the member leaves the field empty.
    EXPECT_EQ(runs[0].expectation, "expected");
    EXPECT_EQ(runs[0].expectation_said, "expected FAIL: black (expectations.txt:3)");
    EXPECT_EQ(runs[1].expectation, "new FAIL");
    EXPECT_EQ(runs[2].expectation, "");
    const std::string table = summary::console_table(runs, std::nullopt);
    // The 26 characters are status (6) and two blanks, expected (8) and two blanks, then label (5)
    // with three of the blanks that pad its column to the width of softpipe.
    EXPECT_EQ(table.substr(0, table.find('\n')).substr(0, 26), "status  expected  label   ");
    EXPECT_NE(table.find("\nFAIL    expected  zink "), std::string::npos) << table;
    EXPECT_NE(table.find("\nFAIL    new FAIL  softpipe "), std::string::npos) << table;
    // Only two of the three runs carry an expectation, so the third counts among the runs but not
    // in "1 of 2".
    EXPECT_NE(table.find("\n3 runs: 1 PASS, 0 SKIP, 2 FAIL, 0 ERROR; 1 of 2 held to an expectation "
                         "met it\n"),
              std::string::npos)
        << table;
}

TEST_F(SummaryFiles, AFolderIsReadWithItsSubfoldersInPathOrder)
{
    write("set/b.json", record("b", "PASS", ""));
    write("set/a/z.json", record("a/z", "SKIP", ""));
    write("set/a/notes.txt", "not a record");
    write("set/c.json.bak", record("stale", "FAIL", ""));
    // The order comes from the paths, since b.json was written before a/z.json. The .txt and .bak
    // files are passed over; the .bak one holds a readable record, so it is its name that excludes
    // it. A file given both through its folder and by itself gives two rows.
    const auto runs = summary::read_runs({path("set"), path("set/b.json")});
    std::vector<std::string> labels;
    for (const auto &run : runs)
        labels.push_back(run.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"a/z", "b", "b"}));
}

// A record that cannot be read is a row of its own, ERROR, saying why.
struct UnreadableCase {
    const char *name;
    std::string text;
    const char *why;
};

// GoogleTest finds this by the argument's type, so it must stay in the type's namespace. Without
// it a failure would print the struct's raw bytes.
void PrintTo(const UnreadableCase &test, std::ostream *out) { *out << test.name; }

class UnreadableRecord : public SummaryFiles,
                         public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableRecord, IsARowThatSaysWhy)
{
    const UnreadableCase &test = GetParam();
    const std::string source = write("record.json", test.text);
    const auto runs = summary::read_runs({source});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, "ERROR");
    // With no name to be had from the record, the row is labelled with the file's name alone,
    // while the cause gives the full path.
    EXPECT_EQ(runs[0].label, "record.json");
    EXPECT_EQ(runs[0].unreadable, test.why);
    EXPECT_EQ(runs[0].cause, "the record " + source + " cannot be read: " + test.why);
}

// Two cases sit just past a limit. TooDeep has 40 arrays inside the record's object, which makes
// 41 levels. TooBig is one byte over most_record_bytes, and its message spells out both numbers,
// so changing that constant means changing the text here.
const UnreadableCase unreadable_cases[] = {
    {"NotJson", "PASS: it worked", "it is not JSON"},
    {"CutShort", record("a", "PASS", "").substr(0, 80), "it is not JSON"},
    {"NotAnObject", "[1, 2]", "it is not a JSON object"},
    {"NoFormat", R"({"name": "a", "verdict": {"status": "PASS"}})",
     "it has no \"format\": it is not a record of the check"},
    {"LaterFormat", R"({"format": 2, "name": "a"})",
     "it is of format 2, and this summary reads format 1"},
    {"TooDeep", R"({"format": 1, "notes": )" + std::string(40, '[') + std::string(40, ']') + "}",
     "it is nested deeper than a record (41 levels)"},
    {"TooBig", std::string(summary::most_record_bytes + 1, ' '),
     "it is 16777217 bytes, more than a record's 16777216"},
};

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which each case's name must respect.
INSTANTIATE_TEST_SUITE_P(Records, UnreadableRecord, ::testing::ValuesIn(unreadable_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SummaryFiles, AMissingPathAndARecordWithoutVerdictAreErrors)
{
    const std::string unfinished = write("unfinished.json", R"({"format": 1, "name": "u",
        "verdict": null})");
    const std::string odd = write("odd.json", record("o", "MAYBE", "?"));
    // One bad path or record does not stop the reading: every argument still gets its row, in the
    // order given.
    const auto runs = summary::read_runs({path("absent.json"), unfinished, odd});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].cause,
              "the record " + path("absent.json") + " cannot be read: there is no such file or folder");
    EXPECT_EQ(runs[1].status, "ERROR");
    EXPECT_EQ(runs[1].cause, "the run did not finish: the record holds no verdict");
    // This record was read well enough, it just lacks a verdict. So the status is ERROR while
    // unreadable stays empty, unlike in the cases above.
    EXPECT_EQ(runs[1].unreadable, "");
    EXPECT_EQ(runs[2].status, "ERROR");
    EXPECT_EQ(runs[2].cause, "the record's status is MAYBE, which no run gives");
}

// Two sets, run by run: what each change is called.
struct ChangeCase {
    const char *name;
    const char *old_status, *old_cause;  // nullptr: no such run before
    const char *new_status, *new_cause;  // nullptr: no such run now
    std::optional<summary::Change> change;  // empty: nothing to say
};

void PrintTo(const ChangeCase &test, std::ostream *out) { *out << test.name; }

class Compared : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(Compared, RunsOfALabel)
{
    const ChangeCase &test = GetParam();
    // The steady run is the same in both sets and must not show up among the changes, so any entry
    // found belongs to the run labelled row.
    std::vector<summary::RecordedRun> before = {run_of("steady", "PASS", "fine")},
                                      after = {run_of("steady", "PASS", "fine")};
    if (test.old_status)
        before.push_back(run_of("row", test.old_status, test.old_cause));
    if (test.new_status)
        after.push_back(run_of("row", test.new_status, test.new_cause));
    const auto changes = summary::compare_runs(before, after);
    if (!test.change) {
        // The streamed part is evaluated only when the check fails, that is when changes is not
        // empty, so front() has an element to return.
        EXPECT_TRUE(changes.empty()) << summary::change_name(changes.front().change);
        return;
    }
    ASSERT_EQ(changes.size(), 1u);
    // Compared by name so that a failure prints words.
    EXPECT_EQ(summary::change_name(changes[0].change), std::string(summary::change_name(*test.change)));
    EXPECT_EQ(changes[0].label, "row");
    EXPECT_EQ(changes[0].old_status, test.old_status ? test.old_status : "");
    EXPECT_EQ(changes[0].new_cause, test.new_cause ? test.new_cause : "");
}

using summary::Change;
// Going from PASS, SKIP or NOT RUN to FAIL or ERROR is a regression, and the way back is a fix.
// Between FAIL and ERROR the change counts as one of cause, even where the cause text is equal, as
// in FailToError. PASS to SKIP is a mere change of status, and a PASS with different words is no
// change.
const ChangeCase change_cases[] = {
    {"PassToFail", "PASS", "", "FAIL", "texturing fault", Change::regressed},
    {"SkipToError", "SKIP", "not offered", "ERROR", "no GLX", Change::regressed},
    {"NotRunToFail", "NOT RUN", "no server", "FAIL", "black", Change::regressed},
    {"FailToPass", "FAIL", "black", "PASS", "", Change::fixed},
    {"ErrorToSkip", "ERROR", "no GLX", "SKIP", "not offered", Change::fixed},
    {"FailOfAnotherCause", "FAIL", "black", "FAIL", "texturing fault", Change::cause_changed},
    {"FailToError", "FAIL", "black", "ERROR", "black", Change::cause_changed},
    {"PassToSkip", "PASS", "", "SKIP", "not offered", Change::status_changed},
    {"SameFail", "FAIL", "black", "FAIL", "black", std::nullopt},
    {"PassInOtherWords", "PASS", "fine", "PASS", "fine, and offered", std::nullopt},
    {"New", nullptr, nullptr, "FAIL", "black", Change::new_run},
    {"Gone", "FAIL", "black", nullptr, nullptr, Change::gone},
};

INSTANTIATE_TEST_SUITE_P(Changes, Compared, ::testing::ValuesIn(change_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The parameterised cases run under the suite name Changes/Compared, so this plain test can use
// Compared without mixing two fixture classes in one suite.
TEST(Compared, RunsThatShareALabelAreMatchedInTheirOrder)
{
    // The first zink is PASS in both sets and says nothing; the second goes from FAIL to PASS. The
    // number in "zink #2" tells which of the equal labels is meant.
    const auto changes = summary::compare_runs(
        {run_of("zink", "PASS", ""), run_of("zink", "FAIL", "black")},
        {run_of("zink", "PASS", ""), run_of("zink", "PASS", "")});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].change, Change::fixed);
    EXPECT_EQ(changes[0].label, "zink #2");
}

TEST(SummaryTable, ShowsEveryRunAsTextInColumnsWithCountsAndChanges)
{
    // The label holds a terminal's clear-screen sequence and a line break, both of which must come
    // out as visible text; a raw line break would also add a row to the count below. The cause of
    // 150 characters is there to be cut.
    summary::RecordedRun hostile = run_of("evil\x1b[2J\nlabel", "FAIL", std::string(150, 'c'));
    hostile.started = "2026-12-26T03:04:05.678Z";
    hostile.seconds = 2.5;
    const std::vector<summary::RecordedRun> runs = {run_of("llvmpipe", "PASS", ""), hostile,
                                                    summary::missing_run("virgl", "no server")};
    summary::Comparison comparison{"old/", 1, summary::compare_runs({run_of("llvmpipe", "FAIL", "x")}, runs)};
    const std::string table = summary::console_table(runs, comparison);
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    std::istringstream lines(table);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    // One heading, three runs, the counts, the line about the old set, and three changes: llvmpipe
    // fixed, and the other two new because the old set lacks them.
    ASSERT_EQ(rows.size(), 9u) << table;
    EXPECT_EQ(rows[0].substr(0, 22), "status   label        ");
    EXPECT_EQ(rows[1], "PASS     llvmpipe");
    EXPECT_EQ(rows[2].substr(0, 24), "FAIL     evil\\x1b[2J\\x0a");
    // The cause is cut to 100 characters, 97 of its own and three dots. The two blanks before it
    // make sure that exactly 97 are kept.
    EXPECT_NE(rows[2].find("  2026-12-26 03:04  2.50 s  " + std::string(97, 'c') + "..."),
              std::string::npos)
        << rows[2];
    EXPECT_EQ(rows[3].substr(0, 15), "NOT RUN  virgl ");
    EXPECT_EQ(rows[4], "3 runs: 1 PASS, 0 SKIP, 1 FAIL, 0 ERROR, 1 NOT RUN");
    EXPECT_EQ(rows[5], "Against old/ (1 run): 0 regressed, 1 fixed, 0 changed cause, 0 changed "
                       "status, 2 new, 0 gone");
    EXPECT_EQ(rows[6], "  fixed: llvmpipe: FAIL (x) -> PASS");
}

TEST(SummaryThumbnail, KeepsAWrongPixelAndAveragesTheRest)
{
    picture::Frame frame;
    frame.width = frame.height = 300;
    frame.pixels.assign(300 * 300, picture::Rgb{0, 0, 0});
    // Even columns are coloured and odd ones black, so each 2 by 2 block that becomes one small
    // pixel averages to half the colour: 100, 50, 0.
    for (int x = 0; x < 300; x += 2)
        for (int y = 0; y < 300; ++y)
            frame.pixels[static_cast<std::size_t>(y) * 300 + x] = {200, 100, 0};
    // Pixel (201, 101) falls into small pixel (100, 50). Plain averaging would dilute it to a
    // quarter of its block, so the thumbnail must keep the mismatch colour whole, and its
    // neighbour (99, 50) must stay an ordinary average.
    frame.pixels[static_cast<std::size_t>(101) * 300 + 201] = picture::mismatch_colour;
    const picture::Frame small = summary::thumbnail(frame, 150);
    EXPECT_EQ(small.width, 150);
    EXPECT_EQ(small.height, 150);
    EXPECT_EQ(small.at(100, 50), picture::mismatch_colour);
    EXPECT_EQ(small.at(99, 50), (picture::Rgb{100, 50, 0}));
    EXPECT_EQ(small.at(0, 149), (picture::Rgb{100, 50, 0}));
}

TEST(SummaryPage, CarriesEveryRunAsTextAndLinksPagesFromItsFolder)
{
    summary::RecordedRun marked = run_of("<i>lab</i> & co", "FAIL", "<script>x</script>");
    marked.page_path = "/results/pages/lab.html";
    const std::string page =
        summary::summary_page({marked, run_of("llvmpipe", "PASS", "")}, std::nullopt, "/results", "now");
    // The link is relative to the folder passed in: /results/pages/lab.html seen from /results is
    // pages/lab.html.
    EXPECT_NE(page.find("<a href=\"pages/lab.html\">&lt;i&gt;lab&lt;/i&gt; &amp; co</a>"),
              std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    // Looks through the whole page, so it also fails if the page ever gets a script element of its
    // own.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("<span id=\"count-FAIL\">1 FAIL</span>"), std::string::npos);
    EXPECT_EQ(page.find("NOT RUN"), std::string::npos) << "no NOT RUN where every run ran";
}

// A picture's header may claim any size: one too large is named, not read.
TEST_F(SummaryFiles, APictureTooLargeIsNamedNotRead)
{
    // The length 29 is given because the text contains zero bytes, at which a plain C string would
    // end. Width and height are each 0x000186a0, which is 100000; at three bytes a pixel that
    // would take 30 GB, while only 64 zero bytes follow.
    std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0", 29);
    const std::string huge = write("huge.png", header + std::string(64, '\0'));
    summary::RecordedRun run = run_of("bomb", "FAIL", "x");
    run.frame_path = huge;
    const std::string page = summary::summary_page({run}, std::nullopt, directory_, "now");
    EXPECT_NE(page.find(huge + " is 100000x100000, too large to show"), std::string::npos) << page;
}
