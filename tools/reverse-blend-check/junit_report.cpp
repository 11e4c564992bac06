#include "junit_report.h"

#include "xml_text.h"

#include "picture/pixel_text.h"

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

}  // namespace

std::string junit_xml(const RunRecord &record)
{
    const Verdict &verdict = record.verdict_so_far();
    const std::vector<TestCase> cases = test_cases(verdict);
    // The pictures written, which each failing case names.
    std::vector<std::string> attachments;
    for (const WrittenFile &file : record.files)
        if ((file.kind == OutputKind::frame || file.kind == OutputKind::diff) &&
            file.error.empty())
            attachments.push_back(file.path);
    int failures = 0, skipped = 0, errors = 0;
    for (const TestCase &test : cases) {
        failures += test.element == "failure";
        skipped += test.element == "skipped";
        errors += test.element == "error";
    }

    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites>\n"
        << "  <testsuite name=\"reverse-blend-check\" tests=\"" << cases.size()
        << "\" failures=\"" << failures << "\" skipped=\"" << skipped << "\" errors=\"" << errors
        << "\" hostname=\"" << xml_text(record.host) << "\">\n"
        << "    <properties>\n";
    std::vector<std::pair<std::string, std::string>> properties = {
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
    for (const TestCase &test : cases) {
        out << "    <testcase classname=\"reverse-blend-check\" name=\"" << xml_text(test.name)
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

picture::WriteResult write_junit(const std::string &path, const RunRecord &record)
{
    return picture::write_file(path, junit_xml(record));
}
