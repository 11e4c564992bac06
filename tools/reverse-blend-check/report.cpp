#include "report.h"

#include "picture/pixel_text.h"
#include "xml_text.h"

#include <cstdio>
#include <sstream>
#include <vector>
#ifdef _WIN32
#include "picture/wide_text.h"

#include <windows.h>
#else
#include <unistd.h>
#endif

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

std::string verdict_line(const Verdict &verdict, const std::vector<std::string> &unwritten)
{
    std::string line = outcome_name(verdict.outcome);
    for (std::size_t i = 0; i < unwritten.size(); ++i)
        line += (i == 0 ? ", but " : "; ") + unwritten[i];
    return line + ": " + verdict.reason;
}

std::string host_name()
{
#ifdef _WIN32
    // gethostname would need Winsock started first.
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? picture::utf8_text(name) : "unknown";
#else
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "unknown";
#endif
}

std::string region_table(const picture::PixelCounts &counts)
{
    std::ostringstream out;
    char line[96];
    std::snprintf(line, sizeof line, "  %-12s %8s %8s\n", "region", "judged", "wrong");
    out << line;
    for (int i = 0; i < picture::region_count; ++i) {
        const picture::RegionCounts &result = counts.regions[i];
        std::snprintf(line, sizeof line, "  %-12s %8ld %8ld\n",
                      picture::region_name(static_cast<Region>(i)), result.judged, result.wrong);
        out << line;
        if (result.wrong > 0)
            out << picture::describe_probe(result.first_wrong, "      ");
    }
    std::snprintf(line, sizeof line, "  %-12s %8ld %8ld\n", "all", counts.judged(), counts.wrong());
    out << line;
    return out.str();
}

picture::WriteResult write_junit(const std::string &path, const Verdict &verdict,
                                 const JunitContext &context)
{
    const std::vector<TestCase> cases = test_cases(verdict);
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
        << "\" hostname=\"" << xml_text(host_name()) << "\">\n"
        << "    <properties>\n";
    std::vector<std::pair<std::string, std::string>> properties = {
        {"verdict", outcome_name(verdict.outcome)},
        {"reason", verdict.reason},
        {"display", context.display}};
    if (context.driver)
        properties.insert(properties.end(), {{"vendor", context.driver->vendor},
                                             {"version", context.driver->version},
                                             {"renderer", context.driver->renderer}});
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
        if (test.element == "failure" && !context.attachments.empty()) {
            out << "      <system-out>";
            for (const std::string &path : context.attachments)
                out << "[[ATTACHMENT|" << xml_text(path) << "]]\n";
            out << "</system-out>\n";
        }
        out << "    </testcase>\n";
    }
    out << "  </testsuite>\n</testsuites>\n";
    return picture::write_file(path, out.str());
}
