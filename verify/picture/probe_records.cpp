#include "picture/probe_records.h"

namespace picture {

const char *const probe_step_context = "making a GL context";
const char *const probe_step_strings = "being asked for its strings";
const char *const probe_step_entry_point = "being asked for glBlendEquationEXT";

std::string probe_record(const std::string &tag, const std::string &value)
{
    return tag + " " + std::to_string(value.size()) + "\n" + value;
}

std::vector<std::pair<std::string, std::string>> parse_probe_records(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> records;
    std::size_t at = 0;
    for (;;) {
        const std::size_t space = text.find(' ', at);
        const std::size_t newline = text.find('\n', at);
        if (space == std::string::npos || newline == std::string::npos || space > newline)
            return records;
        const std::size_t length = std::stoul(text.substr(space + 1, newline - space - 1));
        if (newline + 1 + length > text.size())
            return records;
        records.emplace_back(text.substr(at, space - at), text.substr(newline + 1, length));
        at = newline + 1 + length;
    }
}

ProbeAnswers read_probe_answers(const std::string &text, const std::string &first_step)
{
    ProbeAnswers answers;
    answers.last_step = first_step;
    DriverInfo driver;
    for (const auto &[tag, value] : parse_probe_records(text)) {
        if (tag == "step") answers.last_step = value;
        else if (tag == "vendor") driver.vendor = value;
        else if (tag == "version") driver.version = value;
        else if (tag == "renderer") driver.renderer = value;
        else if (tag == "extensions") driver.extensions = value;
        else if (tag == "entry") driver.has_blend_equation_entry = value == "1";
        else if (tag == "failure") answers.result.failure = value;
        else if (tag == "done") {
            driver.lists_blend_subtract =
                driver.extensions.find("GL_EXT_blend_subtract") != std::string::npos;
            answers.result.driver = driver;
        }
    }
    return answers;
}

}  // namespace picture
