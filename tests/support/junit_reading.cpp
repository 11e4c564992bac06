/*
 * Turns a JUnit XML file into a JunitReport with expat's callbacks. read_junit loads the whole
 * file and parses it in one call, during which expat calls start_element, character_data and
 * end_element in document order. The three share one Reading, passed along as user data: the start
 * of a testcase sets the name under which later outcomes, reruns and text are stored. The two
 * query methods work on the finished report alone.
 */
#include "support/junit_reading.h"

#include "x_harness/child_process.h"

#include <expat.h>

namespace test_support {

namespace {

std::string attribute(const XML_Char **attributes, const std::string &name)
{
    // Expat passes names and values alternately and ends the array with a null, hence the step of
    // 2.
    for (int i = 0; attributes[i]; i += 2)
        if (name == attributes[i])
            return attributes[i + 1];
    // An absent attribute reads the same as an empty one.
    return "";
}

struct Reading {
    JunitReport report;
    std::string current_case;
    bool in_system_out = false;
    bool in_outcome = false;
};

void start_element(void *data, const XML_Char *name, const XML_Char **attributes)
{
    Reading &reading = *static_cast<Reading *>(data);
    const std::string element = name;
    const auto all_attributes = [&] {
        std::map<std::string, std::string> all;
        for (int i = 0; attributes[i]; i += 2)
            all[attributes[i]] = attributes[i + 1];
        return all;
    };
    if (element == "testsuites") {
        reading.report.suites_attributes = all_attributes();
    } else if (element == "testsuite") {
        reading.report.suite_attributes = all_attributes();
        ++reading.report.suite_count;
    } else if (element == "property") {
        reading.report.properties[attribute(attributes, "name")] = attribute(attributes, "value");
    } else if (element == "testcase") {
        reading.current_case = attribute(attributes, "name");
        // Start from an empty record, so that a second testcase of the same name replaces the
        // first instead of adding to its text and reruns.
        reading.report.cases[reading.current_case] = {};
        reading.report.cases[reading.current_case].classname = attribute(attributes, "classname");
    } else if (element == "failure" || element == "skipped" || element == "error") {
        JunitCase &test = reading.report.cases[reading.current_case];
        // The element's own name is the outcome. A case that holds several such elements keeps the
        // last one's name and message, while the text of all of them gathers in details.
        test.outcome = element;
        test.message = attribute(attributes, "message");
        reading.in_outcome = true;
    } else if (element == "flakyFailure" || element == "flakyError" ||
               element == "rerunFailure" || element == "rerunError") {
        reading.report.cases[reading.current_case].reruns.emplace_back(
            element, attribute(attributes, "message"));
    } else if (element == "system-out") {
        reading.in_system_out = true;
    }
}

void end_element(void *data, const XML_Char *name)
{
    Reading &reading = *static_cast<Reading *>(data);
    const std::string element = name;
    if (element == "system-out")
        reading.in_system_out = false;
    if (element == "failure" || element == "skipped" || element == "error")
        reading.in_outcome = false;
}

void character_data(void *data, const XML_Char *text, int length)
{
    Reading &reading = *static_cast<Reading *>(data);
    // The white space between elements belongs to no case.
    if (!reading.in_system_out && !reading.in_outcome)
        return;
    JunitCase &test = reading.report.cases[reading.current_case];
    // Expat may deliver one element's text in several pieces, so each is appended. The pieces are
    // not null-terminated, so the length must go with them.
    if (reading.in_system_out)
        test.system_out.append(text, static_cast<std::size_t>(length));
    if (reading.in_outcome)
        test.details.append(text, static_cast<std::size_t>(length));
}

}  // namespace

std::map<std::string, std::string> JunitReport::outcomes() const
{
    std::map<std::string, std::string> outcomes;
    for (const auto &[name, test] : cases)
        outcomes[name] = test.outcome;
    return outcomes;
}

std::string JunitReport::property(const std::string &name) const
{
    const auto found = properties.find(name);
    return found == properties.end() ? "" : found->second;
}

std::optional<JunitReport> read_junit(const std::string &path)
{
    const std::optional<std::string> read = x_harness::read_file(path);
    if (!read)
        return std::nullopt;
    const std::string &contents = *read;

    Reading reading;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &reading);
    XML_SetElementHandler(parser, start_element, end_element);
    XML_SetCharacterDataHandler(parser, character_data);
    // The final 1 marks this as the last of the input; without it a document cut off in the middle
    // would not count as an error.
    const bool parsed = XML_Parse(parser, contents.data(), static_cast<int>(contents.size()), 1) ==
                        XML_STATUS_OK;
    XML_ParserFree(parser);
    // The callbacks may have filled part of the report before the error; that part is dropped.
    if (!parsed)
        return std::nullopt;
    return reading.report;
}

}  // namespace test_support
