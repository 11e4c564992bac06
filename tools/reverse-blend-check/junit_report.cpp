/*
 * Turns the verdict of one run, or of a repeated check, into a JUnit XML report. A verdict first
 * becomes a list of test cases, which is then held to the expectation, if there is one, and last
 * written out with its counts, properties and attachments. That order matters, because the counts
 * in the header are taken from the list as it stands when the document is built. A repeated check
 * takes the same path with a record made up from its runs, after each case has been compared with
 * its namesakes in all the runs.
 */
#include "junit_report.h"

#include <algorithm>

#include "xml_text.h"

#include "picture/pixel_text.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

using picture::Region;

namespace {

std::string join_causes(const std::vector<std::string> &causes)
{
    std::string text;
    for (const std::string &cause : causes)
        text += (text.empty() ? "" : "; ") + cause;
    return text;
}

// One testcase of the report, before it is XML. `element` serves twice: it is written as the tag's
// name, and the counting, the expectation and the reruns compare it as the case's state, so a new
// value has to be handled in all of them.
struct TestCase {
    std::string name;
    std::string element;  // "", "failure", "skipped" or "error"
    std::string message;
    std::string details;
    // Maven surefire's rerun elements of a repeated run, each with its
    // message: "flakyFailure" and "flakyError" for a case that failed in
    // some runs only, "rerunFailure" and "rerunError" for the runs after the
    // first of a case that failed in all.
    std::vector<std::pair<std::string, std::string>> reruns = {};
};

// The cases come in a fixed order: the regions by their enum value, then the first frame if it had
// a fault, the exit on Escape, and the run if it ended in error. The repeated report matches cases
// between runs by these names, so a name must not depend on a run's result.
std::vector<TestCase> test_cases(const Verdict &verdict)
{
    // Without pixel counts there is nothing to say for each region, so a single case stands for
    // the whole run: a failure when the outcome is fail, an error for any other outcome.
    if (!verdict.pixel_counts)
        return {{"run", verdict.outcome == Outcome::fail ? "failure" : "error", verdict.reason,
                 ""}};
    std::vector<TestCase> cases;
    // Pushes exactly one case for each region, so that a region's enum value is also its index in
    // `cases`; the search for the measurements' case below relies on it.
    for (int i = 0; i < picture::region_count; ++i) {
        const Region region = static_cast<Region>(i);
        const picture::RegionCounts &counts = (*verdict.pixel_counts)[region];
        const RegionVerdict &result = verdict[region];
        TestCase test{picture::region_name(region), "", "", ""};
        if (result.outcome == RegionOutcome::not_judged) {
            test.element = "skipped";
            test.message = result.reason;
        } else if (result.outcome == RegionOutcome::wrong) {
            test.element = "failure";
            test.message = result.reason.empty() ? std::to_string(counts.wrong) + " of " +
                                                       std::to_string(counts.judged) +
                                                       " pixels wrong"
                                                 : result.reason;
            // The details give the counts and the first wrong pixel even when the message is the
            // region's own reason, which may not mention them.
            test.details = std::to_string(counts.wrong) + " of " + std::to_string(counts.judged) +
                           " pixels wrong\n" + picture::describe_probe(counts.first_wrong);
        } else if (region == Region::blended && verdict.outcome == Outcome::skip) {
            // A skip of the whole run shows on the blended triangle, and only where that region
            // has no finding of its own: being wrong or not judged is tested first.
            test.element = "skipped";
            test.message = verdict.reason;
        }
        cases.push_back(test);
    }
    // The measurements go with the blended triangle's failure, or with the
    // first region's where that triangle is right.
    const auto failing = [](const TestCase &test) { return test.element == "failure"; };
    // `cases` holds nothing but regions at this point, which makes the index valid and keeps the
    // search below from choosing a later case. When no region failed, the search gives end() and
    // the measurements are left out.
    auto measured = cases.begin() + static_cast<int>(Region::blended);
    if (!failing(*measured))
        measured = std::find_if(cases.begin(), cases.end(), failing);
    if (measured != cases.end())
        measured->details += measurement_text(verdict.measurements);
    if (!verdict.first_frame_fault.empty())
        cases.push_back({"first frame", "failure", verdict.first_frame_fault, ""});
    // An Escape that was not delivered is an error, not a failure, and `ending_fault` is then not
    // looked at. The run's own error below is left out in that case too, so that one cause is not
    // reported twice.
    if (!verdict.escape_delivered)
        cases.push_back({"exit on Escape", "error", escape_undelivered_reason, ""});
    else
        cases.push_back({"exit on Escape", verdict.ending_fault.empty() ? "" : "failure",
                         verdict.ending_fault, ""});
    // A picture too small to judge: the regions say why they were skipped.
    if (verdict.outcome == Outcome::error && verdict.escape_delivered)
        cases.push_back({"run", "error", verdict.reason, ""});
    return cases;
}


// A failure that was expected is no failure to a CI: each of its failing or
// erroring cases is skipped, saying so, as conformance runners report an
// expected failure.  One that was not met fails a case of its own, which
// says what changed.
void hold_cases_to_expectation(std::vector<TestCase> &cases,
                               const std::optional<ExpectationResult> &held)
{
    if (!held)
        return;
    // The other cases stay as they were here: a failure of a different kind than expected is still
    // reported beside this one.
    if (!held->met) {
        cases.push_back({"expectation", "failure", held->said, ""});
        return;
    }
    for (TestCase &test : cases)
        if (test.element == "failure" || test.element == "error") {
            // The original message is kept after the prefix, since the details are dropped and it
            // is all that still says what went wrong.
            test.message = "expected " + std::string(outcome_name(held->expected.status)) +
                           " (" + held->expected.source + "): " + test.message;
            test.element = "skipped";
            test.details.clear();
        }
}

// `path` relative to `base`, '/'-separated; as given when `base` is empty
// or no relative path leads there (another drive).
std::string attachment_path(const std::string &path, const std::string &base)
{
    if (base.empty())
        return path;
    std::error_code error;
    // Both paths are made absolute first, as a relative path can't be had between an absolute and
    // a relative one. The rest works on the text alone, without resolving symbolic links:
    // /w/out/diff.png with base /w gives out/diff.png, and with base /w/ci it gives
    // ../out/diff.png.
    const std::filesystem::path from = std::filesystem::absolute(base, error).lexically_normal();
    const std::filesystem::path to = std::filesystem::absolute(path, error).lexically_normal();
    if (error)
        return path;
    const std::filesystem::path relative = to.lexically_relative(from);
    return relative.empty() ? path : relative.generic_string();
}

// The class of every case: the label, its dots made '_' so that a CI that
// reads "package.Class" (Jenkins) keeps the label whole.
std::string class_name(const std::string &label)
{
    // The label "a.b" gives "reverse-blend-check.a_b", where the one dot left is the prefix's; an
    // empty label gives "reverse-blend-check.run".
    std::string name = label.empty() ? "run" : label;
    for (char &c : name)
        if (c == '.')
            c = '_';
    return "reverse-blend-check." + name;
}

// The time from start to judgement, with three decimals: 1000 and 3500 ms give "2.500". A start
// that was not set, or a judgement no later than the start, gives "0.000" and not a negative or
// huge time.
std::string seconds_text(const RunRecord &record)
{
    const double seconds = record.judged_ms > record.started_ms && record.started_ms > 0
                               ? static_cast<double>(record.judged_ms - record.started_ms) / 1000.0
                               : 0.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// The report of `record` with `cases`, and `extra` properties.
std::string junit_document(const RunRecord &record, const std::vector<TestCase> &cases,
                           const JunitSettings &settings,
                           const std::vector<std::pair<std::string, std::string>> &extra)
{
    const Verdict &verdict = record.verdict_so_far();
    // The pictures written, which each failing case names: the diff first,
    // since a CI that shows one picture shows the first.
    std::vector<std::string> attachments;
    // The outer loop over the kinds sets the order, whatever the order of `record.files`. A file
    // whose writing failed is left out, so that no attachment names a picture that was not
    // written.
    for (OutputKind kind : {OutputKind::diff, OutputKind::frame})
        for (const WrittenFile &file : record.files)
            if (file.kind == kind && file.error.empty())
                attachments.push_back(attachment_path(file.path, settings.attachment_base));
    // Counted before anything is written, as the totals stand in the opening tags. A case with an
    // empty element adds to none of the three, so a flaky case counts as passed.
    int failures = 0, skipped = 0, errors = 0;
    for (const TestCase &test : cases) {
        failures += test.element == "failure";
        skipped += test.element == "skipped";
        errors += test.element == "error";
    }
    const std::string label = record.name.empty() ? "reverse-blend-check" : record.name;
    const std::string seconds = seconds_text(record);
    // JUnit's timestamp has no zone: it is UTC here.
    const std::string timestamp = iso_utc_time(record.started_ms).substr(0, 19);

    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"reverse-blend-check\" tests=\"" << cases.size()
        << "\" failures=\"" << failures << "\" skipped=\"" << skipped << "\" errors=\"" << errors
        << "\" time=\"" << seconds << "\">\n"
        << "  <testsuite name=\"" << xml_text(label) << "\" tests=\"" << cases.size()
        << "\" failures=\"" << failures << "\" skipped=\"" << skipped << "\" errors=\"" << errors
        << "\" time=\"" << seconds << "\"";
    // The cut to 19 characters keeps the date and the time down to the second; with no start time
    // to show, the attribute is left out.
    if (!timestamp.empty())
        out << " timestamp=\"" << timestamp << "\"";
    out << " hostname=\"" << xml_text(record.host) << "\">\n"
        << "    <properties>\n";
    std::vector<std::pair<std::string, std::string>> properties = {
        {"name", label},
        {"verdict", outcome_name(verdict.outcome)},
        {"reason", verdict.reason},
        {"display", record.place_name}};
    if (record.driver)
        properties.insert(properties.end(), {{"vendor", record.driver->vendor},
                                             {"version", record.driver->version},
                                             {"renderer", record.driver->renderer}});
    if (verdict.pixel_counts)
        properties.emplace_back("expected picture", picture::equation_name(verdict.equation));
    if (!verdict.causes.empty())
        properties.emplace_back("cause", join_causes(verdict.causes));
    if (verdict.first_frame_counts)
        properties.emplace_back("first frame", verdict.first_frame_note.empty()
                                                   ? "right, as the redrawn frame is"
                                                   : verdict.first_frame_note);
    properties.insert(properties.end(), extra.begin(), extra.end());
    for (const auto &[name, value] : properties)
        out << "      <property name=\"" << xml_text(name) << "\" value=\""
            << xml_text(value) << "\"/>\n";
    out << "    </properties>\n";
    // Escaped once here for all the cases, so it must not go through xml_text again in the loop.
    const std::string classname = xml_text(class_name(record.name));
    for (const TestCase &test : cases) {
        out << "    <testcase classname=\"" << classname << "\" name=\"" << xml_text(test.name)
            << "\"";
        // A flaky case has an empty element but does have reruns, so both must be empty before the
        // tag may close itself.
        if (test.element.empty() && test.reruns.empty()) {
            out << "/>\n";
            continue;
        }
        out << ">\n";
        if (!test.element.empty()) {
            out << "      <" << test.element << " message=\"" << xml_text(test.message) << "\"";
            if (test.details.empty())
                out << "/>\n";
            else
                out << ">" << xml_text(test.details) << "</" << test.element << ">\n";
        }
        for (const auto &[element, message] : test.reruns)
            out << "      <" << element << " message=\"" << xml_text(message) << "\"/>\n";
        // Cases in error, skipped or flaky name no pictures; an expected failure has become
        // skipped by now and names none either.
        if (test.element == "failure" && !attachments.empty()) {
            out << "      <system-out>";
            // One [[ATTACHMENT|path]] to a line, the form in which CIs such as Jenkins and GitLab
            // look for attachments in a test's output.
            for (const std::string &path : attachments)
                out << "[[ATTACHMENT|" << xml_text(path) << "]]\n";
            out << "</system-out>\n";
        }
        out << "    </testcase>\n";
    }
    out << "  </testsuite>\n</testsuites>\n";
    return out.str();
}

// Rerun elements listed per case; the rest are counted in the case's
// message.
constexpr std::size_t reruns_listed = 10;

}  // namespace

std::string junit_xml(const RunRecord &record, const JunitSettings &settings)
{
    std::vector<TestCase> cases = test_cases(record.verdict_so_far());
    hold_cases_to_expectation(cases, record.expectation);
    return junit_document(record, cases, settings, {});
}

std::string repeat_junit_xml(const RepeatRecord &repeat, const JunitSettings &settings)
{
    // A copy of the representative run supplies what one run alone has, such as its driver and
    // label; the fields that speak for the whole repeat are then overwritten, so that
    // junit_document can serve both reports. With no runs, an empty record takes its place and
    // "repeat" is the only case besides an unmet expectation.
    RunRecord shown = repeat.runs.empty() ? RunRecord{} : repeat.runs[representative_run(repeat)];
    shown.verdict = repeat_verdict(repeat);
    shown.started_ms = repeat.started_ms;
    shown.judged_ms = repeat.ended_ms;
    shown.files = repeat.files;
    shown.expectation = repeat.expectation;
    if (shown.host.empty())
        shown.host = repeat.host;
    const std::size_t total = repeat.runs.size();
    // Each case as the run that stands for the others has it, and how it
    // went in every run.
    std::vector<TestCase> cases =
        repeat.runs.empty() ? std::vector<TestCase>{}
                            : test_cases(repeat.runs[representative_run(repeat)].verdict_so_far());
    bool flaky = is_flaky(repeat);
    for (TestCase &test : cases) {
        // The failures of this case in run order. A run that has no case of this name, or has it
        // passed or skipped, adds nothing and so keeps the case from counting as failed in all.
        std::vector<std::pair<std::string, std::string>> failed;  // element, message
        for (std::size_t run = 0; run < total; ++run)
            for (const TestCase &other : test_cases(repeat.runs[run].verdict_so_far()))
                if (other.name == test.name &&
                    (other.element == "failure" || other.element == "error"))
                    failed.emplace_back(other.element,
                                        "run " + std::to_string(run + 1) + ": " + other.message);
        if (failed.empty())
            continue;
        // With three runs, failures in runs 1 and 3 make the case flaky, with two flaky elements
        // and no failure of its own. Failures in all three keep the representative run's element,
        // and runs 2 and 3 are listed as reruns.
        const bool always = failed.size() == total;
        flaky = flaky || !always;
        if (!always) {
            // Surefire's flaky case: it passed in some run.
            test.element.clear();
            test.details.clear();
            test.message.clear();
        }
        const std::size_t first_rerun = always ? 1 : 0;
        // Lists ten at most: of 15 runs that all failed, runs 2 to 11 are listed, and the message
        // gives the total of 15.
        for (std::size_t i = first_rerun; i < failed.size() && i < first_rerun + reruns_listed;
             ++i)
            test.reruns.emplace_back(std::string(always ? "rerun" : "flaky") +
                                         (failed[i].first == "failure" ? "Failure" : "Error"),
                                     failed[i].second);
        if (always && total > 1)
            test.message += " (in all " + std::to_string(total) + " runs)";
    }
    const Outcome worst = shown.verdict->outcome;
    const std::string summary = repeat_verdict_line(repeat);
    // Carries the outcome of the runs together, so that a repeat judged a failure still fails the
    // report when its flaky cases were cleared above.
    cases.push_back({"repeat",
                     worst == Outcome::fail    ? "failure"
                     : worst == Outcome::error ? "error"
                     : worst == Outcome::skip  ? "skipped"
                                               : "",
                     worst == Outcome::pass ? "" : summary, ""});
    // Comes after the "repeat" case is added, so that an expected failure turns that case into a
    // skipped one as well.
    hold_cases_to_expectation(cases, repeat.expectation);
    return junit_document(shown, cases, settings,
                          {{"runs", std::to_string(total)},
                           {"runs asked", std::to_string(repeat.runs_asked)},
                           {"flaky", flaky ? "yes" : "no"},
                           {"summary", summary}});
}

picture::WriteResult write_junit(const std::string &path, const RunRecord &record,
                                 const JunitSettings &settings)
{
    // The whole document is built in memory first, and the result of the write goes back to the
    // caller unchanged.
    return picture::write_file(path, junit_xml(record, settings));
}

picture::WriteResult write_repeat_junit(const std::string &path, const RepeatRecord &repeat,
                                        const JunitSettings &settings)
{
    return picture::write_file(path, repeat_junit_xml(repeat, settings));
}
