/*
 * Turns the text of an expectation list into rules and decides whether a run's verdict is the one
 * its rule foresaw. The text goes through parse_expectations, which keeps the rules in the order
 * of the lines; expectation_for picks one of them by glob, and hold_to_expectation compares status
 * and cause and words the difference. The steps share no state, so a caller has to look at the
 * list's error before it uses the lines.
 */
#include "expectations.h"

#include <sstream>

namespace {

std::string trimmed(const std::string &text)
{
    // The carriage return counts as blank too, so a list with CRLF line ends reads the same;
    // otherwise a line's last field would keep a stray character and a status there would be
    // refused.
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

std::optional<Outcome> status_named(const std::string &name)
{
    // The comparison is exact, case included, against the same names the messages print.
    for (Outcome outcome : {Outcome::pass, Outcome::skip, Outcome::fail, Outcome::error})
        if (name == outcome_name(outcome))
            return outcome;
    return std::nullopt;
}

std::string where(const Expectation &expected) { return " (" + expected.source + ")"; }

}  // namespace

// Stops at the first line it cannot read; the rules before that line are then still in `lines`,
// beside the error.
ExpectationList parse_expectations(const std::string &text, const std::string &source)
{
    ExpectationList list;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank and comment lines are skipped, so that messages give the line's
        // real place in the text.
        ++number;
        const std::string content = trimmed(line);
        if (content.empty() || content[0] == '#')
            continue;
        const std::string at = source + ":" + std::to_string(number);
        const std::size_t first_comma = content.find(',');
        if (first_comma == std::string::npos) {
            list.error = at + ": no status (a line is PATTERN,STATUS[,CAUSE])";
            return list;
        }
        // Only the first two commas split, so a cause may hold commas: in "gl*,FAIL,black, mostly"
        // they are at 3 and 8, the status is the 4 characters from 4 on, and the cause is "black,
        // mostly".
        const std::size_t second_comma = content.find(',', first_comma + 1);
        Expectation expected;
        expected.pattern = trimmed(content.substr(0, first_comma));
        const std::string status = trimmed(content.substr(
            first_comma + 1,
            second_comma == std::string::npos ? std::string::npos : second_comma - first_comma - 1));
        if (second_comma != std::string::npos)
            expected.cause = trimmed(content.substr(second_comma + 1));
        expected.source = at;
        if (expected.pattern.empty()) {
            list.error = at + ": no pattern (a line is PATTERN,STATUS[,CAUSE])";
            return list;
        }
        const auto outcome = status_named(status);
        if (!outcome) {
            list.error = at + ": " + (status.empty() ? "no status" : status + " is no status") +
                         " (PASS, SKIP, FAIL or ERROR)";
            return list;
        }
        expected.status = *outcome;
        list.lines.push_back(expected);
    }
    return list;
}

bool glob_matches(const std::string &pattern, const std::string &text)
{
    // The classic two-pointer match: on a mismatch, the last '*' takes one
    // character more.  Linear in both lengths per backtrack, at most
    // pattern x text steps.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string::npos, star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (star != std::string::npos) {
            // With "*ab" on "aab", the star first takes nothing, 'a' matches and 'b' fails on the
            // second 'a'; the star then takes one character, and "ab" matches from index 1.
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

Expectation expectation_for(const std::vector<Expectation> &list, const std::string &name,
                            const std::string &renderer)
{
    // The first match wins, so a narrow pattern has to stand above a broader one that also covers
    // it.
    for (const Expectation &expected : list)
        if (glob_matches(expected.pattern, name) ||
            (!renderer.empty() && glob_matches(expected.pattern, renderer)))
            return expected;
    Expectation unlisted;
    unlisted.pattern = "";
    unlisted.status = Outcome::pass;
    unlisted.source = "not listed";
    return unlisted;
}

ExpectationResult hold_to_expectation(const Verdict &verdict, const Expectation &expected)
{
    ExpectationResult result;
    result.expected = expected;
    const std::string status = outcome_name(verdict.outcome);
    const std::string wanted = outcome_name(expected.status);
    const std::string wanted_in_full =
        wanted + (expected.cause.empty() ? "" : " with \"" + expected.cause + "\"");
    const bool same_status = verdict.outcome == expected.status;
    const bool same_cause =
        expected.cause.empty() || verdict.reason.find(expected.cause) != std::string::npos;
    if (same_status && same_cause) {
        result.met = true;
        result.said = "expected " + status + ": " + verdict.reason + where(expected);
        return result;
    }
    // The order matters: with equal statuses only the cause can differ, and once those are gone a
    // PASS on either side means the other side is not one.
    if (same_status)
        result.change = "changed cause";
    else if (verdict.outcome == Outcome::pass)
        result.change = "unexpected PASS";
    else if (expected.status == Outcome::pass)
        result.change = "new " + status;
    else
        result.change = "changed status";
    result.said = result.change + ": " + status + ", " + wanted_in_full + " was expected" +
                  where(expected) + ": " + verdict.reason;
    return result;
}
