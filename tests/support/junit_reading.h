// Reading back the JUnit reports that reverse-blend-check writes: the
// suite's properties and how each test case went.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct JunitCase {
    std::string outcome;  // "failure", "skipped", "error", or "" when it passed
    std::string message;  // the outcome element's message attribute
    std::string details;  // the outcome element's text
    std::string system_out;  // the text of its system-out element, if any
    std::string classname;
    // Its Maven surefire rerun elements in order (flakyFailure,
    // rerunFailure, ...), each with its message.
    std::vector<std::pair<std::string, std::string>> reruns;
};

struct JunitReport {
    // The attributes of the testsuites element and of the (last) testsuite,
    // and how many testsuite elements there are.
    std::map<std::string, std::string> suites_attributes, suite_attributes;
    int suite_count = 0;
    std::map<std::string, std::string> properties;
    std::map<std::string, JunitCase> cases;  // by name

    // Each case's outcome by name.
    std::map<std::string, std::string> outcomes() const;
    // The property, or "" when the report has none of that name.
    std::string property(const std::string &name) const;
};

// Empty when the file is missing or not well-formed XML.
std::optional<JunitReport> read_junit(const std::string &path);

}  // namespace test_support
