#include "json_report.h"

#include "report.h"
#include "utf8.h"

#include "picture/pixel_text.h"

#include <cstdio>
#include <sstream>

using picture::Region;

namespace {

// Builds an object or array a member at a time, indented two spaces a
// level.
class JsonWriter {
public:
    std::string text() const { return out_.str() + "\n"; }

    void open(const std::string &key, char bracket)
    {
        member(key);
        out_ << bracket;
        first_.push_back(true);
    }
    void open(char bracket) { open("", bracket); }
    void close(char bracket)
    {
        const bool empty = first_.back();
        first_.pop_back();
        if (!empty)
            out_ << "\n" << std::string(2 * first_.size(), ' ');
        out_ << bracket;
    }
    void string(const std::string &key, const std::string &value)
    {
        member(key);
        out_ << json_string(value);
    }
    void number(const std::string &key, long long value)
    {
        member(key);
        out_ << value;
    }
    void real(const std::string &key, double value)
    {
        member(key);
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", value);
        out_ << text;
    }
    void boolean(const std::string &key, bool value)
    {
        member(key);
        out_ << (value ? "true" : "false");
    }
    void null(const std::string &key)
    {
        member(key);
        out_ << "null";
    }

private:
    // The separator, the indent and, inside an object, the key.
    void member(const std::string &key)
    {
        if (!first_.empty()) {
            out_ << (first_.back() ? "\n" : ",\n") << std::string(2 * first_.size(), ' ');
            first_.back() = false;
        }
        if (!key.empty())
            out_ << json_string(key) << ": ";
    }

    std::ostringstream out_;
    std::vector<bool> first_;  // per open level: no member yet
};

void time_member(JsonWriter &json, const std::string &key, std::int64_t milliseconds)
{
    if (milliseconds > 0)
        json.string(key, iso_utc_time(milliseconds));
    else
        json.null(key);
}

void colour(JsonWriter &json, const std::string &key, picture::Rgb rgb)
{
    json.open(key, '[');
    json.number("", rgb.r);
    json.number("", rgb.g);
    json.number("", rgb.b);
    json.close(']');
}

void ending(JsonWriter &json, const std::string &key, const std::optional<ProgramEnding> &ended)
{
    if (!ended) {
        json.null(key);
        return;
    }
    json.open(key, '{');
    if (ended->exit_status)
        json.number("exit_status", *ended->exit_status);
    else
        json.null("exit_status");
    json.string("killed_by", ended->killed_by);
    json.string("description", ended->description);
    json.close('}');
}

void frame_size(JsonWriter &json, const std::string &key, const std::optional<FrameSize> &size)
{
    if (!size) {
        json.null(key);
        return;
    }
    json.open(key, '{');
    json.number("width", size->width);
    json.number("height", size->height);
    json.close('}');
}

const char *region_outcome_word(RegionOutcome outcome)
{
    switch (outcome) {
    case RegionOutcome::right: return "right";
    case RegionOutcome::wrong: return "wrong";
    case RegionOutcome::not_judged: return "not judged";
    }
    return "?";
}

void regions(JsonWriter &json, const Verdict &verdict)
{
    if (!verdict.pixel_counts) {
        json.null("regions");
        return;
    }
    json.open("regions", '[');
    for (int i = 0; i < picture::region_count; ++i) {
        const Region region = static_cast<Region>(i);
        const picture::RegionCounts &counts = (*verdict.pixel_counts)[region];
        json.open('{');
        json.string("name", picture::region_name(region));
        json.number("judged", counts.judged);
        json.number("wrong", counts.wrong);
        json.string("outcome", region_outcome_word(verdict[region].outcome));
        json.string("reason", verdict[region].reason);
        if (counts.wrong > 0) {
            json.open("first_wrong", '{');
            json.number("x", counts.first_wrong.x);
            json.number("y", counts.first_wrong.y);
            colour(json, "expected", counts.first_wrong.expected);
            colour(json, "observed", counts.first_wrong.observed);
            json.close('}');
        } else {
            json.null("first_wrong");
        }
        json.close('}');
    }
    json.close(']');
}

// The measurements behind a FAIL, each null where the picture did not let
// it be made.
void measurements(JsonWriter &json, const Measurements &measured)
{
    json.open("measurements", '{');
    json.string("text", measurement_text(measured));
    if (!measured.blend_unit) {
        json.null("blend_unit");
        json.close('}');
        return;
    }
    const BlendUnitMeasurement &unit = *measured.blend_unit;
    json.open("blend_unit", '{');
    json.string("summary", unit.summary);
    json.open("channels", '[');
    for (int channel = 0; channel < 3; ++channel) {
        json.open('{');
        json.string("name", channel_name(channel));
        json.boolean("right", unit.right[static_cast<std::size_t>(channel)]);
        json.open("fitting", '[');
        for (const std::string &function : unit.fitting[static_cast<std::size_t>(channel)])
            json.string("", function);
        json.close(']');
        json.close('}');
    }
    json.close(']');
    json.open("pairs", '[');
    for (const BlendPair &pair : unit.pairs) {
        json.open('{');
        json.string("channel", channel_name(pair.channel));
        json.number("source", pair.source);
        json.number("destination", pair.destination);
        json.number("expected", pair.expected);
        json.number("answered", pair.answered);
        json.number("lowest", pair.lowest);
        json.number("highest", pair.highest);
        json.number("pixels", pair.pixels);
        json.close('}');
    }
    json.close(']');
    json.close('}');
    json.close('}');
}

void verdict_member(JsonWriter &json, const RunRecord &record)
{
    if (!record.verdict) {
        json.null("verdict");
        return;
    }
    const Verdict &verdict = *record.verdict;
    json.open("verdict", '{');
    json.string("status", outcome_name(verdict.outcome));
    json.string("reason", verdict.reason);
    json.string("line", verdict_line(record));
    json.open("causes", '[');
    for (const std::string &cause : verdict.causes)
        json.string("", cause);
    json.close(']');
    if (verdict.pixel_counts)
        json.string("expected_picture", picture::equation_name(verdict.equation));
    else
        json.null("expected_picture");
    regions(json, verdict);
    if (verdict.first_frame_counts) {
        json.open("first_frame", '{');
        json.number("judged", verdict.first_frame_counts->judged());
        json.number("wrong", verdict.first_frame_counts->wrong());
        json.string("note", verdict.first_frame_note);
        json.boolean("stale", verdict.stale_first_frame);
        json.string("fault", verdict.first_frame_fault);
        json.close('}');
    } else {
        json.null("first_frame");
    }
    measurements(json, verdict.measurements);
    json.string("ending_fault", verdict.ending_fault);
    json.boolean("escape_delivered", verdict.escape_delivered);
    json.close('}');
}

void driver_member(JsonWriter &json, const RunRecord &record)
{
    if (!record.driver) {
        json.null("driver");
        return;
    }
    const picture::DriverInfo &driver = *record.driver;
    json.open("driver", '{');
    json.string("vendor", driver.vendor);
    json.string("version", driver.version);
    json.string("renderer", driver.renderer);
    json.boolean("blend_subtract_listed", driver.lists_blend_subtract);
    json.string("blend_equation_lookup", driver.blend_equation_lookup());
    json.string("expected_picture", picture::equation_name(driver.expected_equation()));
    json.string("extensions", driver.extensions);
    json.close('}');
}

}  // namespace

std::string json_string(const std::string &text)
{
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            ++at;
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
            continue;
        }
        char32_t code_point = 0;
        const std::size_t length = utf8_sequence(text, at, code_point);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++at;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out + "\"";
}

std::string run_record_json(const RunRecord &record)
{
    JsonWriter json;
    json.open('{');
    json.number("format", run_record_format);
    json.string("name", record.name);
    json.open("check", '{');
    json.string("version", record.check_version);
    json.string("host", record.host);
    json.close('}');
    json.open("program", '{');
    json.string("path", record.program);
    json.open("arguments", '[');
    for (const std::string &argument : record.program_arguments)
        json.string("", argument);
    json.close(']');
    json.close('}');
    json.open("place", '{');
    json.string("name", record.place_name);
    json.string("description", record.place);
    json.boolean("private", record.place_is_private);
    json.close('}');
    time_member(json, "started", record.started_ms);
    time_member(json, "judged", record.judged_ms);
    if (record.started_ms > 0 && record.judged_ms >= record.started_ms)
        json.real("seconds", static_cast<double>(record.judged_ms - record.started_ms) / 1000.0);
    else
        json.null("seconds");
    if (record.verdict)
        json.number("exit_status", record.exit_status());
    else
        json.null("exit_status");
    verdict_member(json, record);
    driver_member(json, record);
    if (record.colour_bits) {
        json.open("colour_bits", '{');
        json.number("red", record.colour_bits->red);
        json.number("green", record.colour_bits->green);
        json.number("blue", record.colour_bits->blue);
        json.close('}');
    } else {
        json.null("colour_bits");
    }
    json.open("frames", '{');
    frame_size(json, "first", record.first_frame);
    frame_size(json, "redrawn", record.redrawn_frame);
    json.boolean("first_differs", record.first_frame_differs);
    json.string("redraw_key", record.redraw_key);
    json.close('}');
    if (record.escape) {
        const EscapeRecord &escape = *record.escape;
        json.open("escape", '{');
        json.boolean("sent", escape.sent);
        json.boolean("delivered", escape.delivered);
        json.string("account", escape.account);
        json.boolean("killed", escape.killed);
        json.string("fault", escape.fault);
        ending(json, "ending", escape.ending);
        json.close('}');
    } else {
        json.null("escape");
    }
    ending(json, "program_ending", record.program_ending);
    if (record.program_report)
        json.string("program_report", *record.program_report);
    else
        json.null("program_report");
    json.open("notes", '[');
    for (const RunNote &note : record.notes) {
        json.open('{');
        json.string("step", run_step_name(note.step));
        json.string("text", note.text);
        json.close('}');
    }
    json.close(']');
    json.open("files", '[');
    for (const WrittenFile &file : record.files) {
        json.open('{');
        json.string("kind", output_kind_name(file.kind));
        json.string("path", file.path);
        json.boolean("written", file.error.empty());
        json.string("error", file.error);
        json.close('}');
    }
    json.close(']');
    json.close('}');
    return json.text();
}

picture::WriteResult write_json(const std::string &path, const RunRecord &record)
{
    return picture::write_file(path, run_record_json(record));
}
