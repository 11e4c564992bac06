#include "junit_report.h"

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

struct TestCase {
    std::string name;
    std::string element;  // "", "failure", "skipped" or "error"
    std::string message;
    std::string details;
};

std::vector<TestCase> test_cases(const Verdict &verdict)
{
    if (!verdict.pixel_counts)
        return {{"run", verdict.outcome == Outcome::fail ? "failure" : "error", verdict.reason,
                 ""}};
    std::vector<TestCase> cases;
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
            test.details = std::to_string(counts.wrong) + " of " + std::to_string(counts.judged) +
                           " pixels wrong\n" + picture::describe_probe(counts.first_wrong);
            if (region == Region::blended)
                test.details += measurement_text(verdict.measurements);
        } else if (region == Region::blended && verdict.outcome == Outcome::skip) {
            test.element = "skipped";
            test.message = verdict.reason;
        }
        cases.push_back(test);
    }
    if (!verdict.first_frame_fault.empty())
        cases.push_back({"first frame", "failure", verdict.first_frame_fault, ""});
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


// `path` relative to `base`, '/'-separated; as given when `base` is empty
// or no relative path leads there (another drive).
std::string attachment_path(const std::string &path, const std::string &base)
{
    if (base.empty())
        return path;
    std::error_code error;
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
    std::string name = label.empty() ? "run" : label;
    for (char &c : name)
        if (c == '.')
            c = '_';
    return "reverse-blend-check." + name;
}

std::string seconds_text(const RunRecord &record)
{
    const double seconds = record.judged_ms > record.started_ms && record.started_ms > 0
                               ? static_cast<double>(record.judged_ms - record.started_ms) / 1000.0
                               : 0.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

}  // namespace

std::string junit_xml(const RunRecord &record, const JunitSettings &settings)
{
    const Verdict &verdict = record.verdict_so_far();
    const std::vector<TestCase> cases = test_cases(verdict);
    // The pictures written, which each failing case names: the diff first,
    // since a CI that shows one picture shows the first.
    std::vector<std::string> attachments;
    for (OutputKind kind : {OutputKind::diff, OutputKind::frame})
        for (const WrittenFile &file : record.files)
            if (file.kind == kind && file.error.empty())
                attachments.push_back(attachment_path(file.path, settings.attachment_base));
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
    for (const auto &[name, value] : properties)
        out << "      <property name=\"" << xml_text(name) << "\" value=\""
            << xml_text(value) << "\"/>\n";
    out << "    </properties>\n";
    const std::string classname = xml_text(class_name(record.name));
    for (const TestCase &test : cases) {
        out << "    <testcase classname=\"" << classname << "\" name=\"" << xml_text(test.name)
            << "\"";
        if (test.element.empty()) {
            out << "/>\n";
            continue;
        }
        out << ">\n      <" << test.element << " message=\"" << xml_text(test.message) << "\"";
        if (test.details.empty())
            out << "/>\n";
        else
            out << ">" << xml_text(test.details) << "</" << test.element << ">\n";
        if (test.element == "failure" && !attachments.empty()) {
            out << "      <system-out>";
            for (const std::string &path : attachments)
                out << "[[ATTACHMENT|" << xml_text(path) << "]]\n";
            out << "</system-out>\n";
        }
        out << "    </testcase>\n";
    }
    out << "  </testsuite>\n</testsuites>\n";
    return out.str();
}

picture::WriteResult write_junit(const std::string &path, const RunRecord &record,
                                 const JunitSettings &settings)
{
    return picture::write_file(path, junit_xml(record, settings));
}
