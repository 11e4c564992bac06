// Expected results, in the manner of conformance runners' lists of expected
// failures: which run (by its name or its renderer) is expected to give
// which status, and with which cause.  A lab's known failure then no longer
// turns every job red, while a new failure, a changed cause or a fix still
// does.  The format is on doc/expectations.md.
#pragma once

#include "verdict.h"

#include <optional>
#include <string>
#include <vector>

// One line of the list: PATTERN,STATUS[,CAUSE].
struct Expectation {
    std::string pattern;  // a glob (* and ?) on the run's name or renderer
    Outcome status = Outcome::pass;
    std::string cause;    // text the verdict's reason must hold; empty: any
    std::string source;   // "expectations.txt:3"
};

// The lines of `text`, read from `source` (its name, for the messages), or
// why it cannot be read: "expectations.txt:3: FALL is no status (PASS,
// SKIP, FAIL or ERROR)".
struct ExpectationList {
    std::vector<Expectation> lines;
    std::string error;  // empty when read
};
ExpectationList parse_expectations(const std::string &text, const std::string &source);

// Whether `text` matches `pattern`: '*' any run of characters, '?' any one,
// everything else itself.
bool glob_matches(const std::string &pattern, const std::string &text);

// What the run was held against: the first line matching its name or its
// renderer, else the rule of such lists, that a run not named must pass.
Expectation expectation_for(const std::vector<Expectation> &list, const std::string &name,
                            const std::string &renderer);

// A run held against its expectation.
struct ExpectationResult {
    Expectation expected;
    bool met = false;
    // What changed when not met: "new FAIL", "unexpected PASS", "changed
    // cause", "changed status"; empty when met.
    std::string change;
    // One line for a reader: "expected FAIL: the driver applied GL_FUNC_ADD
    // ... (expectations.txt:3)", "unexpected PASS: FAIL with \"black\" was
    // expected (expectations.txt:3)".
    std::string said;
};

ExpectationResult hold_to_expectation(const Verdict &verdict, const Expectation &expected);
