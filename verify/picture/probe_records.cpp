/*
 * Writes and reads the length-prefixed records of a driver probe. probe_record builds one record,
 * parse_probe_records splits a text into tag and value pairs with header_of telling headers from
 * other lines, and read_probe_answers folds the pairs into one ProbeAnswers. A value is taken by
 * its length, so it may hold newlines or text that looks like a header.
 */
#include "picture/probe_records.h"

namespace picture {

const char *const probe_step_context = "making a GL context";
const char *const probe_step_strings = "being asked for its strings";
const char *const probe_step_entry_point = "being asked for glBlendEquationEXT";

std::string probe_record(const std::string &tag, const std::string &value)
{
    // Nothing follows the value, so the next header starts right after its last byte.
    return tag + " " + std::to_string(value.size()) + "\n" + value;
}

namespace {

// A record's header, "TAG LENGTH": a tag of small letters and a length of
// up to nine digits; anything else is no header of ours.
bool header_of(const std::string &line, std::string &tag, std::size_t &length)
{
    const std::size_t space = line.find(' ');
    // Nine digits keep the length below 10^9, so the sum below cannot overflow even a 32-bit
    // size_t.
    if (space == 0 || space == std::string::npos || line.size() - space - 1 == 0 ||
        line.size() - space - 1 > 9)
        return false;
    for (std::size_t i = 0; i < space; ++i)
        if (line[i] < 'a' || line[i] > 'z')
            return false;
    length = 0;
    for (std::size_t i = space + 1; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9')
            return false;
        length = length * 10 + static_cast<std::size_t>(line[i] - '0');
    }
    tag = line.substr(0, space);
    return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_probe_records(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> records;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t newline = text.find('\n', at);
        if (newline == std::string::npos)
            return records;
        std::string tag;
        std::size_t length = 0;
        // A line of someone else's (a runtime or driver that prints to the
        // child's output) is passed over.
        if (!header_of(text.substr(at, newline - at), tag, length)) {
            at = newline + 1;
            continue;
        }
        // A value cut short ends the parse, and the complete records before it are kept.
        if (length > text.size() - newline - 1)
            return records;
        records.emplace_back(tag, text.substr(newline + 1, length));
        at = newline + 1 + length;
    }
    return records;
}

ProbeAnswers read_probe_answers(const std::string &text, const std::string &first_step)
{
    ProbeAnswers answers;
    answers.last_step = first_step;
    DriverInfo driver;
    for (const auto &[tag, value] : parse_probe_records(text)) {
        // A repeated tag overwrites the earlier value, which leaves last_step at the last step
        // announced.
        if (tag == "step") answers.last_step = value;
        else if (tag == "vendor") driver.vendor = value;
        else if (tag == "version") driver.version = value;
        else if (tag == "renderer") driver.renderer = value;
        else if (tag == "extensions") driver.extensions = value;
        else if (tag == "entry") driver.has_blend_equation_entry = value == "1";
        else if (tag == "failure") answers.result.failure = value;
        else if (tag == "done") {
            // The driver's strings reach the result only here, so a child that ended before "done"
            // leaves none of them in it.
            driver.lists_blend_subtract =
                driver.extensions.find("GL_EXT_blend_subtract") != std::string::npos;
            answers.result.driver = driver;
        }
    }
    return answers;
}

}  // namespace picture
