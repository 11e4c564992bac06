// One run's record and its writers: the console text, the JUnit report, the
// HTML page and the JSON record each carry the record's fields, so that all
// of them tell the same run; the console shown as the run goes is the whole
// text; the JSON is valid whatever bytes the record holds.
#include "html_report.h"
#include "json_report.h"
#include "json_reading.h"
#include "junit_report.h"
#include "report.h"
#include "run_record.h"
#include "verdict.h"
#include "xml_text.h"

#include "picture/frame_oracle.h"
#include "support/junit_reading.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>


namespace {

// A made-up driver that offers reverse subtraction both ways, in the extension list and by the
// entry point, so that a frame with the source added is judged wrong.
picture::DriverInfo driver_of_the_record()
{
    picture::DriverInfo driver;
    driver.vendor = "Quux Graphics";
    driver.version = "4.6 (Core Profile) Quux 23.1";
    driver.renderer = "Quux R9 (quuxfb, 30 bits)";
    driver.extensions = "GL_EXT_abgr GL_EXT_blend_subtract GL_QUUX_magic";
    driver.lists_blend_subtract = true;
    driver.has_blend_equation_entry = true;
    return driver;
}

// Used three ways: as the fault in the EscapeRecord, as the fault added to the verdict, and as the
// text the writers' tests look for.
const char *const wrong_ending =
    "the program ended with exit status 0 after Escape, not with exit status 1";

// A finished run that FAILed (the driver added where it should have
// subtracted, and the program ended with 0 on Escape), every field filled
// with a value of its own.
RunRecord finished_record()
{
    RunRecord record;
    record.name = "row-7 quux";
    record.check_version = "9.8.7";
    record.host = "bench-host-3";
    record.program = "/opt/rb/reverse-blend";
    // The argument with a space in it has to come out as one argument, not as two.
    record.program_arguments = {"-sync", "two words"};
    record.place = "display :42";
    record.place_name = ":42";
    record.place_is_private = true;
    // The run is judged 2345 ms after its start (647468 less 645123 in the last six digits), which
    // both the JSON and the JUnit report give as 2.345 seconds.
    record.started_ms = 1798340645123;
    record.judged_ms = 1798340647468;
    // Kept in the order of the steps. The two equal notes both belong here: the key was sent
    // twice, and a writer that drops repeats would lose one.
    record.notes = {
        {RunStep::prepare, "No display set: running on a private Xvfb at :42."},
        {RunStep::windows, "Which window is the program's: no X-Resource; taking the first."},
        {RunStep::settled_frame, "The X server has no Damage extension: two reads agree."},
        {RunStep::redrawn_frame, "The key space was sent to the window (XSendEvent)."},
        {RunStep::redrawn_frame, "The key space was sent to the window (XSendEvent)."},
        {RunStep::release, "Ended what the program left running: sleep (pid 77)."},
    };
    record.driver = driver_of_the_record();
    record.first_frame = FrameSize{300, 300};
    record.redrawn_frame = FrameSize{300, 300};
    record.redraw_key = "space";
    // Green has a depth of its own, so a mix-up of the channels shows where the tests look for
    // 5/6/5 and for a green of 6.
    record.colour_bits = picture::ChannelBits{5, 6, 5};
    const ProgramEnding ended{0, "exit status 0", ""};
    record.escape = EscapeRecord{true, true, "typed through XTest with the focus on it", false,
                                 wrong_ending, ended};
    record.program_ending = ended;
    // Leading spaces, an apostrophe and an empty line are in the report, so a writer that trims it
    // or mishandles such characters is noticed.
    record.program_report = "  Quux's banner\n\n  Renderer: Quux R9 (quuxfb, 30 bits)\n";
    // The verdict is judged, not written by hand: the driver offers reverse subtraction but the
    // frame is rendered with add, so judge_check finds the blended region wrong and supplies the
    // reason, counts, causes and measurements that the tests compare with.
    Verdict verdict = judge_check(
        *record.driver,
        picture::expected_frame(300, 300,
                                picture::program_rendering(picture::BlendEquation::add)),
        "");
    // Changes the verdict that judge_check returned, so it has to come after that call and before
    // the copy into the record.
    add_ending_fault(verdict, wrong_ending);
    record.verdict = verdict;
    // The last field is the error, empty for a file that was written. The JUnit report has one, so
    // the verdict line names it and the exit status becomes 2 although the verdict is FAIL.
    record.files = {{OutputKind::frame, "out/frame.png", ""},
                    {OutputKind::diff, "out/diff.png", ""},
                    {OutputKind::junit, "out/report.xml", "No space left on device"}};
    return record;
}

// The process id keeps apart test processes that run at once. Within one process the same name
// gives the same path, so each test removes its file.
std::string temporary_path(const std::string &name)
{
    return ::testing::TempDir() + "run-record-test-" + std::to_string(getpid()) + "-" + name;
}

// The text's last line without its line feed. For "a\nb\n" end is 3 and the line feed at 1 is
// found, which gives "b". With no earlier line feed start is npos, and start + 1 wraps to 0, so
// the line begins at 0. An empty text gives an empty line.
std::string last_line(const std::string &text)
{
    const std::size_t end = text.size() - (text.empty() || text.back() != '\n' ? 0 : 1);
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// An empty part is found in any text, so a caller whose part could be empty checks that first, as
// the console test does with the measurements.
bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

// The console says every field a reader of it needs, each once, and ends
// with the verdict line, which names the file that could not be written.
TEST(RunRecordWriters, TheConsoleTellsTheRecord)
{
    const RunRecord record = finished_record();
    const std::string text = console_text(record);
    const Verdict &verdict = *record.verdict;
    for (const RunNote &note : record.notes)
        EXPECT_TRUE(contains(text, note.text + "\n")) << note.text;
    // The texts are written out here or built from the record, so a field that the console drops
    // is named by the failing check, with the whole text below it.
    for (const std::string &said :
         {std::string("Checking /opt/rb/reverse-blend on display :42.\n"),
          "  Vendor: " + record.driver->vendor + "\n", "  Version: " + record.driver->version + "\n",
          "  Renderer: " + record.driver->renderer + "\n",
          std::string("Captured the first 300x300 frame drawn once the window's size settled.\n"),
          std::string("Colour buffer: 5/6/5 bits"),
          std::string("Captured the 300x300 frame redrawn on the key space.\n"),
          "Escape delivered: " + record.escape->account + ".\n",
          std::string("Escape: the program ended with exit status 0.\n"),
          region_table(*verdict.pixel_counts), std::string("  Quux's banner\n\n  Renderer: Quux R9"),
          std::string("Captured frame written to out/frame.png\n"),
          std::string("Diff (wrong pixels in magenta) written to out/diff.png\n"),
          std::string("Could not write the JUnit report to out/report.xml: No space left on "
                      "device\n")})
        EXPECT_TRUE(contains(text, said)) << said << "\nin:\n" << text;
    // The measurements behind the FAIL, after the table.
    const std::string measured = measurement_text(verdict.measurements);
    // Without this, an empty measurement text would pass the next check by matching nothing more
    // than the table.
    ASSERT_NE(measured, "");
    EXPECT_TRUE(contains(text, region_table(*verdict.pixel_counts) + "\n" + measured)) << text;
    EXPECT_EQ(last_line(text), verdict_line(record));
    // The verdict stays FAIL, and the file that failed is told before the reason, not in place of
    // it.
    EXPECT_EQ(last_line(text).rfind("FAIL, but the JUnit report could not be written to "
                                    "out/report.xml (No space left on device): ",
                                    0),
              0u)
        << last_line(text);
    EXPECT_TRUE(contains(last_line(text), verdict.reason));
    // Told in the order of the run: each step's notes where that step is.
    const std::vector<std::string> in_order = {
        record.notes[0].text, "Checking", record.notes[1].text, "Driver:", record.notes[2].text,
        "Captured the first", record.notes[3].text, "Captured the 300x300", "Escape delivered",
        record.notes[5].text, "  region", "The program's console report:",
        "Captured frame written"};
    // Each search starts where the last part was found, so a text that is present but stands too
    // early counts as missing. The fifth note is not in the list, as its text equals the fourth's.
    std::size_t at = 0;
    for (const std::string &part : in_order) {
        const std::size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << " out of order in:\n" << text;
        at = found;
    }
}

// Shown piece by piece as the run fills the record, the console's output is
// the whole text of the finished record, the verdict line only at the end.
TEST(RunRecordWriters, TheConsoleShownAsTheRunGoesIsTheWholeText)
{
    // The record starts empty and is filled from the finished one in the order of the run. Fields
    // it does not get here, such as the name, the host and the times, must leave the console text
    // unchanged, or the last comparison fails.
    const RunRecord finished = finished_record();
    std::ostringstream out;
    // Remembers between calls what it has shown, so one ConsoleProgress has to serve the whole
    // run.
    ConsoleProgress console(out);
    RunRecord record;
    const auto step = [&](auto fill) {
        fill();
        console.show(record);
    };
    step([&] { record.notes.push_back(finished.notes[0]); });
    step([&] {
        record.program = finished.program;
        record.place = finished.place;
        record.place_name = finished.place_name;
    });
    step([&] { record.notes.push_back(finished.notes[1]); });
    step([&] { record.driver = finished.driver; });
    step([&] { record.notes.push_back(finished.notes[2]); });
    // The redraw key is known before the redrawn frame is; it must not bring forward the line
    // about that frame.
    step([&] {
        record.first_frame = finished.first_frame;
        record.colour_bits = finished.colour_bits;
        record.redraw_key = finished.redraw_key;
    });
    // A show with nothing new prints nothing.
    const std::string before = out.str();
    console.show(record);
    EXPECT_EQ(out.str(), before);
    // The key pressed again says the same again: shown twice.
    step([&] { record.notes.push_back(finished.notes[3]); });
    step([&] { record.notes.push_back(finished.notes[4]); });
    step([&] { record.redrawn_frame = finished.redrawn_frame; });
    step([&] {
        record.escape = finished.escape;
        record.program_ending = finished.program_ending;
    });
    step([&] { record.notes.push_back(finished.notes[5]); });
    step([&] {
        record.program_report = finished.program_report;
        record.verdict = finished.verdict;
    });
    // The verdict is in the record by now, but its line has to wait: a file that cannot be written
    // is named in it, and the files come next.
    EXPECT_FALSE(contains(out.str(), verdict_line(finished)));
    for (const WrittenFile &file : finished.files)
        step([&] { record.files.push_back(file); });
    console.finish(record);
    EXPECT_EQ(out.str(), console_text(finished));
}

// The JUnit report carries the verdict, its cause, the driver, the place and
// the host, and the pictures written beside it (only those that were).
TEST(RunRecordWriters, TheJunitReportTellsTheRecord)
{
    const RunRecord record = finished_record();
    const std::string path = temporary_path("junit.xml");
    ASSERT_TRUE(write_junit(path, record));
    const auto report = test_support::read_junit(path);
    // The file is gone before the first assertion on its contents, so a failure leaves nothing
    // behind.
    std::remove(path.c_str());
    ASSERT_TRUE(report) << "not well-formed XML";
    const Verdict &verdict = *record.verdict;
    EXPECT_EQ(report->property("verdict"), "FAIL");
    EXPECT_EQ(report->property("reason"), verdict.reason);
    // The display is given by the place's name, :42, not by its description, display :42.
    EXPECT_EQ(report->property("display"), ":42");
    EXPECT_EQ(report->property("vendor"), record.driver->vendor);
    EXPECT_EQ(report->property("version"), record.driver->version);
    EXPECT_EQ(report->property("renderer"), record.driver->renderer);
    ASSERT_FALSE(verdict.causes.empty());
    EXPECT_TRUE(contains(report->property("cause"), verdict.causes.front()));
    EXPECT_EQ(report->cases.at("blended").outcome, "failure");
    // The ending has a case of its own, so the wrong picture and the wrong exit status are
    // reported side by side.
    EXPECT_EQ(report->cases.at("exit on Escape").message, wrong_ending);
    EXPECT_TRUE(contains(report->cases.at("blended").system_out, "[[ATTACHMENT|out/frame.png]]"));
    // The raw XML is searched here, so the summary is looked for as xml_text writes it, not as the
    // reader gives it back.
    EXPECT_TRUE(contains(junit_xml(record),
                         xml_text(verdict.measurements.blend_unit->summary)));
    EXPECT_TRUE(contains(report->cases.at("blended").system_out, "[[ATTACHMENT|out/diff.png]]"));
    // The report itself is among the record's files but carries an error, so it must not be
    // attached.
    EXPECT_FALSE(contains(report->cases.at("blended").system_out, "report.xml"));
    const std::string xml = junit_xml(record);
    EXPECT_TRUE(contains(xml, "hostname=\"bench-host-3\"")) << xml.substr(0, 400);
}

// The page shows the verdict line, the driver, the causes, the run's name,
// what the back end said, how Escape went, the files, the program's report,
// the check's version, the host and the time.
TEST(RunRecordWriters, ThePageTellsTheRecord)
{
    const RunRecord record = finished_record();
    const std::string page = html_page(record, {});
    const Verdict &verdict = *record.verdict;
    // Texts from the record are passed through xml_text, since the page holds them in that form.
    // The time in the last text is that of the judgement, 03:04:07, not of the start, 03:04:05.
    std::vector<std::string> shown = {
        "<p id=\"verdict\" class=\"verdict fail\">" + xml_text(verdict_line(record)) + "</p>",
        xml_text(record.driver->vendor), xml_text(record.driver->version),
        xml_text(record.driver->renderer), xml_text(record.driver->extensions),
        "<td>5/6/5</td>", xml_text(record.name), "<li>" + xml_text(wrong_ending) + "</li>",
        xml_text(record.escape->account), "out/frame.png", "out/diff.png",
        "out/report.xml: not written, No space left on device", xml_text("Quux's banner"),
        "reverse-blend-check 9.8.7 on bench-host-3, 2026-12-27 03:04:07 UTC; display :42, "
        "program /opt/rb/reverse-blend"};
    for (const std::string &cause : verdict.causes)
        shown.push_back("<li>" + xml_text(cause) + "</li>");
    shown.push_back(xml_text(measurement_text(verdict.measurements)));
    for (const RunNote &note : record.notes)
        shown.push_back("<li>" + xml_text(note.text) + "</li>");
    for (const std::string &part : shown)
        EXPECT_TRUE(contains(page, part)) << part;
}

// The JSON record holds every field, of its documented type and value.
TEST(RunRecordWriters, TheJsonRecordHoldsEveryField)
{
    const RunRecord record = finished_record();
    const std::string path = temporary_path("record.json");
    ASSERT_TRUE(write_json(path, record));
    const auto read = read_json(path);
    std::remove(path.c_str());
    ASSERT_TRUE(read) << "not valid JSON:\n" << run_record_json(record);
    const JsonValue &json = *read;
    const Verdict &verdict = *record.verdict;
    EXPECT_EQ(json["format"].number, run_record_format);
    EXPECT_EQ(json["name"].string, record.name);
    EXPECT_EQ(json["check"]["version"].string, "9.8.7");
    EXPECT_EQ(json["check"]["host"].string, "bench-host-3");
    EXPECT_EQ(json["program"]["path"].string, record.program);
    ASSERT_EQ(json["program"]["arguments"].array.size(), 2u);
    EXPECT_EQ(json["program"]["arguments"].array[1].string, "two words");
    EXPECT_EQ(json["place"]["name"].string, ":42");
    EXPECT_EQ(json["place"]["description"].string, "display :42");
    EXPECT_TRUE(json["place"]["private"].boolean);
    EXPECT_EQ(json["started"].string, "2026-12-27T03:04:05.123Z");
    EXPECT_EQ(json["judged"].string, "2026-12-27T03:04:07.468Z");
    EXPECT_DOUBLE_EQ(json["seconds"].number, 2.345);
    EXPECT_EQ(json["exit_status"].number, 2) << "a file could not be written";

    const JsonValue &judged = json["verdict"];
    EXPECT_EQ(judged["status"].string, "FAIL");
    EXPECT_EQ(judged["reason"].string, verdict.reason);
    EXPECT_EQ(judged["line"].string, verdict_line(record));
    // Sizes are asserted before the indexing, so a shorter array ends the test here instead of
    // being read past its end.
    ASSERT_EQ(judged["causes"].array.size(), verdict.causes.size());
    for (std::size_t i = 0; i < verdict.causes.size(); ++i)
        EXPECT_EQ(judged["causes"].array[i].string, verdict.causes[i]);
    // The expected picture follows the driver, not the frame: the frame was drawn with add, and
    // reverse subtract is still what is expected.
    EXPECT_EQ(judged["expected_picture"].string, "reverse subtract");
    ASSERT_EQ(judged["regions"].array.size(), static_cast<std::size_t>(picture::region_count));
    // The array follows the order of the Region enumeration, so element i is region i.
    for (int i = 0; i < picture::region_count; ++i) {
        const picture::Region region = static_cast<picture::Region>(i);
        const JsonValue &shown = judged["regions"].array[static_cast<std::size_t>(i)];
        const picture::RegionCounts &counts = (*verdict.pixel_counts)[region];
        SCOPED_TRACE(picture::region_name(region));
        EXPECT_EQ(shown["name"].string, picture::region_name(region));
        EXPECT_EQ(shown["judged"].number, counts.judged);
        EXPECT_EQ(shown["wrong"].number, counts.wrong);
        EXPECT_EQ(shown["reason"].string, verdict[region].reason);
        // first_wrong is null exactly when no pixel is wrong, so a reader cannot take a position
        // of zero for a wrong pixel found there.
        EXPECT_EQ(shown["first_wrong"].is_null(), counts.wrong == 0);
        if (counts.wrong > 0) {
            EXPECT_EQ(shown["first_wrong"]["x"].number, counts.first_wrong.x);
            EXPECT_EQ(shown["first_wrong"]["y"].number, counts.first_wrong.y);
            // Element 1 of the observed colour is its green. at() throws when the array is too
            // short, which fails the test.
            EXPECT_EQ(shown["first_wrong"]["observed"].array.at(1).number,
                      counts.first_wrong.observed.g);
            EXPECT_EQ(shown["outcome"].string, "wrong");
        }
    }
    EXPECT_EQ(judged["measurements"]["text"].string, measurement_text(verdict.measurements));
    ASSERT_TRUE(verdict.measurements.blend_unit);
    const BlendUnitMeasurement &unit = *verdict.measurements.blend_unit;
    const JsonValue &blend_unit = judged["measurements"]["blend_unit"];
    EXPECT_EQ(blend_unit["summary"].string, unit.summary);
    ASSERT_EQ(blend_unit["pairs"].array.size(), unit.pairs.size());
    ASSERT_FALSE(unit.pairs.empty());
    EXPECT_EQ(blend_unit["pairs"].array[0]["answered"].number, unit.pairs[0].answered);
    EXPECT_EQ(blend_unit["pairs"].array[0]["source"].number, unit.pairs[0].source);
    ASSERT_EQ(blend_unit["channels"].array.size(), 3u);
    EXPECT_EQ(blend_unit["channels"].array[1]["right"].boolean, unit.right[1]);
    EXPECT_EQ(blend_unit["channels"].array[1]["fitting"].array.size(), unit.fitting[1].size());
    // The member has to be written even when its value is false.
    EXPECT_TRUE(judged.has("search_cut_short"));
    EXPECT_EQ(judged["search_cut_short"].boolean, verdict.search_cut_short);
    EXPECT_EQ(judged["ending_fault"].string, wrong_ending);
    EXPECT_TRUE(judged["escape_delivered"].boolean);

    EXPECT_EQ(json["driver"]["vendor"].string, record.driver->vendor);
    EXPECT_EQ(json["driver"]["version"].string, record.driver->version);
    EXPECT_EQ(json["driver"]["renderer"].string, record.driver->renderer);
    EXPECT_EQ(json["driver"]["extensions"].string, record.driver->extensions);
    EXPECT_TRUE(json["driver"]["blend_subtract_listed"].boolean);
    // A word here, where the extension list has a boolean: an entry point that is there reads as
    // found.
    EXPECT_EQ(json["driver"]["blend_equation_lookup"].string, "found");
    EXPECT_EQ(json["colour_bits"]["green"].number, 6);
    EXPECT_EQ(json["frames"]["redrawn"]["width"].number, 300);
    EXPECT_FALSE(json["frames"]["first_differs"].boolean);
    EXPECT_EQ(json["frames"]["redraw_key"].string, "space");
    EXPECT_TRUE(json["escape"]["sent"].boolean);
    EXPECT_EQ(json["escape"]["account"].string, record.escape->account);
    EXPECT_EQ(json["escape"]["fault"].string, wrong_ending);
    EXPECT_EQ(json["escape"]["ending"]["exit_status"].number, 0);
    EXPECT_EQ(json["program_ending"]["description"].string, "exit status 0");
    EXPECT_EQ(json["program_report"].string, *record.program_report);
    ASSERT_EQ(json["notes"].array.size(), record.notes.size());
    EXPECT_EQ(json["notes"].array[2]["step"].string, "settled frame");
    EXPECT_EQ(json["notes"].array[2]["text"].string, record.notes[2].text);
    // The file that could not be written stays in the list, marked as not written and with its
    // error.
    ASSERT_EQ(json["files"].array.size(), 3u);
    EXPECT_EQ(json["files"].array[1]["kind"].string, "diff");
    EXPECT_EQ(json["files"].array[1]["path"].string, "out/diff.png");
    EXPECT_TRUE(json["files"].array[1]["written"].boolean);
    EXPECT_FALSE(json["files"].array[2]["written"].boolean);
    EXPECT_EQ(json["files"].array[2]["error"].string, "No space left on device");
}

// A run that judged nothing: what it never learnt is null, not an empty
// value that could pass for an answer.
TEST(RunRecordWriters, TheJsonRecordOfARunThatJudgedNothing)
{
    RunRecord record;
    record.name = ":9";
    record.started_ms = 1798340645123;
    // Judged at the very moment it started, so the seconds must come out as 0.
    record.judged_ms = 1798340645123;
    record.verdict = could_not_judge("cannot open display :9");
    const auto json = parse_json(run_record_json(record));
    ASSERT_TRUE(json) << run_record_json(record);
    EXPECT_EQ((*json)["verdict"]["status"].string, "ERROR");
    EXPECT_EQ((*json)["exit_status"].number, 2);
    for (const char *unknown : {"driver", "colour_bits", "escape", "program_ending",
                                "program_report"}) {
        // Both are asked: the member has to be there and to be null, so a reader can tell what was
        // not learnt from what was left out.
        EXPECT_TRUE(json->has(unknown)) << unknown;
        EXPECT_TRUE((*json)[unknown].is_null()) << unknown;
    }
    EXPECT_TRUE((*json)["verdict"]["regions"].is_null());
    EXPECT_TRUE((*json)["frames"]["redrawn"].is_null());
    EXPECT_EQ((*json)["seconds"].number, 0);
    // A record written before the run was judged says so.
    record.verdict.reset();
    // Without a verdict there is no exit status to give either, so both are null.
    const auto unjudged = parse_json(run_record_json(record));
    ASSERT_TRUE(unjudged);
    EXPECT_TRUE((*unjudged)["verdict"].is_null());
    EXPECT_TRUE((*unjudged)["exit_status"].is_null());
}

// A text, the JSON expected for it and what a parser makes of that. In the cases below text and
// read differ only where the bytes are not valid UTF-8.
struct JsonStringCase {
    const char *name;
    std::string text;
    std::string written;  // between the quotes
    std::string read;     // what a JSON reader gets back
};

void PrintTo(const JsonStringCase &test, std::ostream *out) { *out << test.name; }

class JsonStrings : public ::testing::TestWithParam<JsonStringCase> {};

// Whatever bytes a driver's string or a path holds, the record stays valid
// JSON (and so valid UTF-8), and every character it can carry comes back.
TEST_P(JsonStrings, AreValidJsonAndReadBack)
{
    const JsonStringCase &test = GetParam();
    const std::string written = json_string(test.text);
    // The exact text is checked as well as the value read back, since JSON allows one character to
    // be written in several ways.
    EXPECT_EQ(written, "\"" + test.written + "\"");
    const auto read = parse_json(written);
    ASSERT_TRUE(read) << written;
    EXPECT_EQ(read->string, test.read);
}

// Written once for each byte that is not part of valid UTF-8, so two bad bytes give two of them.
const std::string stand_in = "\xEF\xBF\xBD";

// The length 3 in Nul is needed: made from the literal alone, the string would end before the zero
// byte. Sequences that look like UTF-8 but are not valid are replaced byte by byte: the overlong
// slash and the sequence cut short give two replacements each, the surrogate three.
INSTANTIATE_TEST_SUITE_P(
    RunRecordWriters, JsonStrings,
    ::testing::Values(
        JsonStringCase{"Plain", "llvmpipe (LLVM 15.0.6, 256 bits)",
                       "llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe (LLVM 15.0.6, 256 bits)"},
        JsonStringCase{"QuoteAndBackslash", "C:\\a \"b\"", "C:\\\\a \\\"b\\\"", "C:\\a \"b\""},
        JsonStringCase{"LineFeedAndTab", "a\nb\tc", "a\\nb\\tc", "a\nb\tc"},
        JsonStringCase{"ControlCharacters", std::string("\x1b[31m\x01\x7f", 7),
                       "\\u001b[31m\\u0001\\u007f", std::string("\x1b[31m\x01\x7f", 7)},
        JsonStringCase{"Nul", std::string("a\0b", 3), "a\\u0000b", std::string("a\0b", 3)},
        JsonStringCase{"Utf8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA8",
                       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA8",
                       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA8"},
        JsonStringCase{"InvalidBytes", "4.5 \xff\xfe", "4.5 " + stand_in + stand_in,
                       "4.5 " + stand_in + stand_in},
        JsonStringCase{"OverlongSlash", "a\xC0\xAF", "a" + stand_in + stand_in,
                       "a" + stand_in + stand_in},
        JsonStringCase{"CutShort", "end \xE2\x82", "end " + stand_in + stand_in,
                       "end " + stand_in + stand_in},
        JsonStringCase{"Surrogate", "\xED\xA0\x80", stand_in + stand_in + stand_in,
                       stand_in + stand_in + stand_in}),
    [](const auto &info) { return std::string(info.param.name); });

// Rows of a lab's table, each a run of its own: merged by suite, class and
// case name (GitLab keeps the first of equal names), none is lost; each
// suite has its run's time, start and host, and its label whole.
TEST(JunitForCi, EveryRunKeepsItsOwnNamesAndTimes)
{
    RunRecord first = finished_record();
    first.name = "llvmpipe (LLVM 15.0.6, 256 bits) on :4";
    // A copy that differs in the name alone, so only the name can keep the two runs' cases apart.
    RunRecord second = first;
    second.name = "softpipe on :4";
    const std::string path = temporary_path("named.xml");
    std::map<std::string, std::string> keys;  // classname/name -> suite
    // Both reports go to the same path: each is read before the next one overwrites it.
    for (const RunRecord *record : {&first, &second}) {
        ASSERT_TRUE(write_junit(path, *record));
        const auto report = test_support::read_junit(path);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->suite_count, 1);
        EXPECT_EQ(report->suite_attributes.at("name"), record->name);
        EXPECT_EQ(report->suite_attributes.at("time"), "2.345");
        EXPECT_EQ(report->suite_attributes.at("timestamp"), "2026-12-27T03:04:05");
        EXPECT_EQ(report->suite_attributes.at("hostname"), "bench-host-3");
        EXPECT_EQ(report->suites_attributes.at("time"), "2.345");
        EXPECT_EQ(report->property("name"), record->name);
        for (const auto &[name, test] : report->cases) {
            // emplace leaves an existing key alone and returns false in second, which is how a
            // name used twice is caught.
            EXPECT_TRUE(keys.emplace(test.classname + "/" + name, record->name).second)
                << test.classname << "/" << name << " collides";
        }
    }
    std::remove(path.c_str());
    // The label's dots would be a package to Jenkins: the class keeps it whole.
    EXPECT_EQ(keys.count("reverse-blend-check.llvmpipe (LLVM 15_0_6, 256 bits) on :4/blended"),
              1u);
    EXPECT_EQ(keys.count("reverse-blend-check.softpipe on :4/blended"), 1u);
}

struct AttachmentCase {
    const char *name;
    std::string base;  // JunitSettings::attachment_base
    std::string diff, frame;
    std::string attached;  // the failing case's system-out
};

void PrintTo(const AttachmentCase &test, std::ostream *out) { *out << test.name; }

class JunitAttachments : public ::testing::TestWithParam<AttachmentCase> {};

// The diff comes first (a CI that shows one picture shows the first), and
// both paths are relative to the directory the caller names, as GitLab
// (the project's directory) and Jenkins expect.
TEST_P(JunitAttachments, ComeDiffFirstRelativeToTheBase)
{
    const AttachmentCase &test = GetParam();
    RunRecord record = finished_record();
    // The frame is listed first in the record, so the diff comes first in the report only if the
    // writer puts it there.
    record.files = {{OutputKind::frame, test.frame, ""}, {OutputKind::diff, test.diff, ""}};
    // Writes, reads and removes the file in one go, before anything is asserted on it. The lambda
    // returns a value, so it has to use EXPECT: a gtest ASSERT returns without one and would not
    // compile here.
    const auto report = [&] {
        const std::string path = temporary_path("attachments.xml");
        EXPECT_TRUE(write_junit(path, record, {test.base}));
        auto read = test_support::read_junit(path);
        std::remove(path.c_str());
        return read;
    }();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->cases.at("blended").system_out, test.attached);
}

// With no base the paths stay as given, absolute ones too. With a base, the shared part falls away
// and ../ leads out of it: from junit/ the picture in pictures/ becomes ../pictures/diff.png. The
// base may end in a slash, and dots are resolved before the comparison: /builds/./lab/x/.. is
// /builds/lab, so /builds/lab/a/../diff.png becomes diff.png.
INSTANTIATE_TEST_SUITE_P(
    JunitForCi, JunitAttachments,
    ::testing::Values(
        AttachmentCase{"AsGivenWithoutABase", "", "out/diff.png", "/abs/frame.png",
                       "[[ATTACHMENT|out/diff.png]]\n[[ATTACHMENT|/abs/frame.png]]\n"},
        AttachmentCase{"BelowTheProjectDirectory", "/builds/lab/project",
                       "/builds/lab/project/results/7/diff.png",
                       "/builds/lab/project/results/7/frame.png",
                       "[[ATTACHMENT|results/7/diff.png]]\n[[ATTACHMENT|results/7/frame.png]]\n"},
        AttachmentCase{"BesideTheReportsDirectory", "/builds/lab/project/junit/",
                       "/builds/lab/project/pictures/diff.png",
                       "/builds/lab/project/junit/frame.png",
                       "[[ATTACHMENT|../pictures/diff.png]]\n[[ATTACHMENT|frame.png]]\n"},
        AttachmentCase{"DotsInThePaths", "/builds/./lab/x/..", "/builds/lab/a/../diff.png",
                       "/builds/lab/./frame.png",
                       "[[ATTACHMENT|diff.png]]\n[[ATTACHMENT|frame.png]]\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Read back, a record's JSON gives the same record: a --repeat reads its
// runs so, and what it shows of them is what they wrote.
TEST(RunRecordWriters, TheJsonRecordReadsBackAsTheSameRecord)
{
    RunRecord record = finished_record();
    // Not read back: the measurements' table, which a repeat does not show.
    record.verdict->measurements = {};
    // Sets a field that finished_record leaves alone, so its way through the JSON is tested too.
    record.files.back().note = "a file of its own now";
    const std::string written = run_record_json(record);
    const auto parsed = parse_json(written);
    ASSERT_TRUE(parsed);
    const auto read = run_record_from_json(*parsed);
    ASSERT_TRUE(read);
    // Writing the read record again and comparing the texts covers all that the JSON holds,
    // without naming the fields one by one.
    EXPECT_EQ(run_record_json(*read), written);
    EXPECT_EQ(console_text(*read), console_text(record));
    EXPECT_EQ(junit_xml(*read), junit_xml(record));
    // Another format is not taken for this one.
    auto other = *parsed;
    // One above the format that is written: the reader must refuse it although all else in the
    // value is unchanged.
    other.object["format"].number = run_record_format + 1;
    EXPECT_FALSE(run_record_from_json(other));
}
