/*
 * Writes run records and repeat records as indented JSON and turns a parsed run record back into a
 * RunRecord. Writing goes through one JsonWriter, to which the helpers append in document order; a
 * helper for an optional part writes null when the part is absent, so its key is there either way.
 * Reading uses JsonValue lookups that tolerate missing members, and depends on keys and words
 * being spelled the same on both sides. Only a wrong format number or a verdict with an unknown
 * status makes the reader give up. Some members, such as the measurements and the expectation, are
 * written but not read back.
 */
#include "json_report.h"

#include "report.h"
#include "utf8.h"

#include "picture/pixel_text.h"

#include <cstdint>
#include <cstdio>
#include <sstream>

using picture::Region;

namespace {

// Builds an object or array a member at a time, indented two spaces a
// level.
class JsonWriter {
public:
    // Call this once the levels are closed, since nothing here closes them. The newline added at
    // the end is the kind that raw() strips when such a text is embedded in another.
    std::string text() const { return out_.str() + "\n"; }

    // member() has to run before the new level is pushed, so that the comma and the indent are
    // those of the enclosing level.
    void open(const std::string &key, char bracket)
    {
        member(key);
        out_ << bracket;
        first_.push_back(true);
    }
    // For array elements and for the document itself, which have no key.
    void open(char bracket) { open("", bracket); }
    // The level is popped first, so the closing bracket is indented like the line that opened it.
    // A level without members gets no line break and comes out as [] or {}. The caller has to pass
    // the bracket that matches the one it opened.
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
    // Fixed at three decimals, so 1.5 is written as 1.500. The value has to be finite, because
    // JSON has no form for infinity or NaN.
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
    // A value already written as JSON, as it is.
    void raw(const std::string &key, const std::string &json)
    {
        member(key);
        // Trailing newlines are dropped so that the comma or bracket that follows stands directly
        // after the value. The inner lines keep the indentation they came with. An empty text
        // would leave the member without a value, which is why repeat_record_json passes "null"
        // for it.
        out_ << json.substr(0, json.find_last_not_of("\n") + 1);
    }

private:
    // The separator, the indent and, inside an object, the key.
    void member(const std::string &key)
    {
        // The outermost value gets neither separator nor indent. Elsewhere the first member of a
        // level is preceded by a line break alone and later ones by a comma as well; with two
        // levels open the indent is four spaces. The flag is cleared here, so each value has to
        // come through this method exactly once.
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

// Zero or less stands for a time that is not known. The null written for it comes back as 0,
// because milliseconds_of finds nothing to scan in a null's empty string.
void time_member(JsonWriter &json, const std::string &key, std::int64_t milliseconds)
{
    if (milliseconds > 0)
        json.string(key, iso_utc_time(milliseconds));
    else
        json.null(key);
}

// An array in the order red, green, blue, which colour_from reads back by index.
void colour(JsonWriter &json, const std::string &key, picture::Rgb rgb)
{
    json.open(key, '[');
    json.number("", rgb.r);
    json.number("", rgb.g);
    json.number("", rgb.b);
    json.close(']');
}

// Keeps two kinds of absence apart: the whole member is null when no ending is known, and
// exit_status alone is null when the ending came without a status. A written 0 therefore means a
// real status of 0.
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

// verdict_from compares with "right" and "wrong" and takes any other word as not judged. A changed
// spelling here would be read back as not judged without any error.
const char *region_outcome_word(RegionOutcome outcome)
{
    switch (outcome) {
    case RegionOutcome::right: return "right";
    case RegionOutcome::wrong: return "wrong";
    case RegionOutcome::not_judged: return "not judged";
    }
    return "?";
}

// Writes an entry for each region in index order, whatever its outcome, because verdict_from
// matches entries by position and wants exactly region_count of them. The name is there for other
// readers.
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
        // Null keeps a region without wrong pixels from looking as if the pixel at 0,0 were wrong.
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
void placement_member(JsonWriter &json, const std::optional<TrianglePlacement> &measured)
{
    if (!measured) {
        json.null("placement");
        return;
    }
    const TrianglePlacement &placement = *measured;
    json.open("placement", '{');
    json.boolean("found", placement.found);
    json.string("why_not", placement.why_not);
    json.open("corners", '[');
    // expected is indexed alongside corners, so it needs at least as many points, in the same
    // order.
    for (std::size_t i = 0; i < placement.corners.size(); ++i) {
        json.open('{');
        json.real("expected_x", placement.expected[i].x);
        json.real("expected_y", placement.expected[i].y);
        json.real("found_x", placement.corners[i].x);
        json.real("found_y", placement.corners[i].y);
        json.close('}');
    }
    json.close(']');
    json.boolean("mapped", placement.mapped);
    json.string("turn", placement.turn);
    json.real("scale", placement.scale);
    json.real("field_of_view", placement.field_of_view);
    json.real("right", placement.right);
    json.real("down", placement.down);
    json.string("summary", placement.summary);
    json.close('}');
}

void fault_region_member(JsonWriter &json, const std::optional<FaultRegion> &measured)
{
    if (!measured) {
        json.null("fault_region");
        return;
    }
    json.open("fault_region", '{');
    json.number("left", measured->box.left);
    json.number("top", measured->box.top);
    json.number("right", measured->box.right);
    json.number("bottom", measured->box.bottom);
    json.number("wrong", measured->wrong);
    json.string("where", measured->where);
    json.string("found", measured->found);
    json.close('}');
}

void stripes_member(JsonWriter &json, const std::optional<StripeSampling> &measured)
{
    if (!measured) {
        json.null("stripes");
        return;
    }
    json.open("stripes", '{');
    json.boolean("across", measured->across);
    json.real("width", measured->width);
    json.real("offset", measured->offset);
    json.open("colours", '[');
    for (const picture::Rgb &shown : measured->colours)
        colour(json, "", shown);
    json.close(']');
    json.real("share", measured->share);
    json.boolean("striped", measured->striped);
    json.string("summary", measured->summary);
    json.close('}');
}

// The object is written even when nothing was measured; each part is then null in its own place.
void measurements(JsonWriter &json, const Measurements &measured)
{
    json.open("measurements", '{');
    json.string("text", measurement_text(measured));
    placement_member(json, measured.placement);
    stripes_member(json, measured.stripes);
    fault_region_member(json, measured.fault_region);
    // This early return has to close the measurements object itself. A member added after
    // blend_unit would be missing on this path unless it is written here too.
    if (!measured.blend_unit) {
        json.null("blend_unit");
        json.close('}');
        return;
    }
    const BlendUnitMeasurement &unit = *measured.blend_unit;
    json.open("blend_unit", '{');
    json.string("summary", unit.summary);
    json.open("channels", '[');
    // channel_name, right and fitting are read with the same index, so they have to agree on the
    // order of the three channels.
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

// A record without a verdict gives null here; it does not fall back on verdict_so_far() as the
// HTML page does.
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
    // The equation is named only when pixels were judged against it, so that an untouched initial
    // value is not reported as a finding.
    if (verdict.pixel_counts)
        json.string("expected_picture", picture::equation_name(verdict.equation));
    else
        json.null("expected_picture");
    regions(json, verdict);
    // The counts decide whether the object appears at all, so the note, the stale flag and the
    // fault are written only together with them. Only the totals go out, not the counts of each
    // region.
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
    json.boolean("search_cut_short", verdict.search_cut_short);
    json.string("ending_fault", verdict.ending_fault);
    json.boolean("escape_delivered", verdict.escape_delivered);
    json.close('}');
}

// expected_picture is worked out from the other answers and is there for readers of the file;
// run_record_from_json does not take it back.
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

// Shared by single-run and repeat records, so a change of shape here shows in both.
void expectation_member(JsonWriter &json, const std::optional<ExpectationResult> &expectation)
{
    if (expectation) {
        const ExpectationResult &held = *expectation;
        json.open("expectation", '{');
        json.string("source", held.expected.source);
        json.string("pattern", held.expected.pattern);
        json.string("status", outcome_name(held.expected.status));
        json.string("cause", held.expected.cause);
        json.boolean("met", held.met);
        json.string("change", held.change);
        json.string("said", held.said);
        json.close('}');
    } else {
        json.null("expectation");
    }
}

void files_member(JsonWriter &json, const std::vector<WrittenFile> &files)
{
    json.open("files", '[');
    for (const WrittenFile &file : files) {
        json.open('{');
        json.string("kind", output_kind_name(file.kind));
        json.string("path", file.path);
        // Derived from the error text, where empty means written; the reader takes only the error
        // and ignores this flag.
        json.boolean("written", file.error.empty());
        json.string("error", file.error);
        json.string("note", file.note);
        json.close('}');
    }
    json.close(']');
}

}  // namespace

// Goes byte by byte through ASCII and sequence by sequence through the rest. Bytes that
// utf8_sequence does not accept are replaced, so odd bytes in a driver string or a program report
// do not make the record unreadable. The result includes the surrounding quotes.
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
                // JSON demands escapes only below 0x20; DEL is escaped as well. The form takes six
                // characters and a terminator, so byte 0x01 ends in 0001 and fits the eight.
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
            // Steps over one byte only, so that a good character right behind a stray byte is
            // still recognised. Several bad bytes in a row can therefore give several replacement
            // characters.
            ++at;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out + "\"";
}

// Each top-level key is written on every path, with null for what is not known.
// run_record_from_json refuses any other format number, so a change of shape that it would misread
// needs a new run_record_format and matching changes there.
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
    // Needs a start time and a judgement that is not earlier. A clock set back during the run thus
    // gives null and not a negative duration; 1500 ms gives 1.500.
    if (record.started_ms > 0 && record.judged_ms >= record.started_ms)
        json.real("seconds", static_cast<double>(record.judged_ms - record.started_ms) / 1000.0);
    else
        json.null("seconds");
    // exit_status() is asked only of a record that has a verdict.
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
    // Kept as a flag of its own because the two sizes can be equal while the pictures differ.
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
    expectation_member(json, record.expectation);
    json.open("notes", '[');
    for (const RunNote &note : record.notes) {
        json.open('{');
        json.string("step", run_step_name(note.step));
        json.string("text", note.text);
        json.close('}');
    }
    json.close(']');
    files_member(json, record.files);
    json.close('}');
    return json.text();
}

picture::WriteResult write_json(const std::string &path, const RunRecord &record)
{
    return picture::write_file(path, run_record_json(record));
}

namespace {

// Milliseconds since 1970 of "2026-12-26T03:04:05.678Z"; 0 when it is not
// of that form.
std::int64_t milliseconds_of(const std::string &text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
    // All seven numbers have to be scanned. An empty string, which is what a null or missing
    // member yields, therefore gives 0, the value time_member treats as unknown.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &year, &month, &day, &hour,
                    &minute, &second, &milli) != 7)
        return 0;
    // Days from the civil date (the proleptic Gregorian calendar).
    const int y = year - (month <= 2);
    // Years are counted from March here, so that a leap day is the last day of its year. An era is
    // a block of 400 years; taking off 399 first makes the division round down for negative years,
    // so -1 gives -400 / 400 = -1 and not 0.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int year_of_era = y - era * 400;
    // Days since 1 March, with March as month 0. For 26 December the month is 9: (153 * 9 + 2) / 5
    // = 275 days before it, and 26 - 1 more make 300.
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era has 146097 days, and 719468 days lie between 1 March of year 0 and 1 January 1970.
    // For that January day the era is 4 and day_of_era is 135080, so 584388 + 135080 - 719468
    // gives 0.
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
    // days is 64 bits wide, so the whole product is computed in that width; milliseconds since
    // 1970 for present dates would not fit 32 bits.
    return ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + milli;
}

// Compares with the names outcome_name itself gives, so the spelling is kept in one place. A new
// Outcome has to be added to this list, or records that carry it will be refused.
std::optional<Outcome> outcome_named(const std::string &name)
{
    for (Outcome outcome : {Outcome::pass, Outcome::skip, Outcome::fail, Outcome::error})
        if (name == outcome_name(outcome))
            return outcome;
    return std::nullopt;
}

// A null and a missing member both come out as no ending. Within an ending, a status that is not a
// number stays unset and does not become 0.
std::optional<ProgramEnding> ending_from(const JsonValue &json)
{
    if (json.kind != JsonValue::Kind::object)
        return std::nullopt;
    ProgramEnding ending;
    if (json["exit_status"].kind == JsonValue::Kind::number)
        ending.exit_status = static_cast<int>(json["exit_status"].number);
    ending.killed_by = json["killed_by"].string;
    ending.description = json["description"].string;
    return ending;
}

// Missing elements count as 0, so a short or absent array is not read past its end. The cast
// expects values from 0 to 255, which is what colour() writes.
picture::Rgb colour_from(const JsonValue &json)
{
    const auto channel = [&](std::size_t i) {
        return static_cast<std::uint8_t>(i < json.array.size() ? json.array[i].number : 0);
    };
    return {channel(0), channel(1), channel(2)};
}

// Empty only when the status is not a known outcome; other missing members leave empty text, false
// or the initial value of the Verdict. The measurements are not restored.
std::optional<Verdict> verdict_from(const JsonValue &json)
{
    const auto outcome = outcome_named(json["status"].string);
    if (!outcome)
        return std::nullopt;
    Verdict verdict;
    verdict.outcome = *outcome;
    verdict.reason = json["reason"].string;
    for (const JsonValue &cause : json["causes"].array)
        verdict.causes.push_back(cause.string);
    // Only the name of add is looked for; any other text, or a null, leaves the equation at its
    // initial value.
    if (json["expected_picture"].string == picture::equation_name(picture::BlendEquation::add))
        verdict.equation = picture::BlendEquation::add;
    const JsonValue &regions = json["regions"];
    // Entries are matched by position, so an array of another length is ignored. pixel_counts then
    // stays empty, as for a run in which no picture was judged.
    if (regions.kind == JsonValue::Kind::array &&
        regions.array.size() == static_cast<std::size_t>(picture::region_count)) {
        picture::PixelCounts counts;
        for (std::size_t i = 0; i < regions.array.size(); ++i) {
            const JsonValue &region = regions.array[i];
            picture::RegionCounts &count = counts.regions[i];
            count.judged = static_cast<long>(region["judged"].number);
            count.wrong = static_cast<long>(region["wrong"].number);
            const JsonValue &first = region["first_wrong"];
            // Without a first wrong pixel the field keeps its initial value; it is to be read only
            // when count.wrong is above 0.
            if (!first.is_null())
                count.first_wrong = {static_cast<int>(first["x"].number),
                                     static_cast<int>(first["y"].number),
                                     colour_from(first["expected"]), colour_from(first["observed"])};
            RegionVerdict &judged = verdict.regions[i];
            const std::string &outcome_word = region["outcome"].string;
            judged.outcome = outcome_word == "right"   ? RegionOutcome::right
                             : outcome_word == "wrong" ? RegionOutcome::wrong
                                                       : RegionOutcome::not_judged;
            judged.reason = region["reason"].string;
        }
        verdict.pixel_counts = counts;
    }
    const JsonValue &first_frame = json["first_frame"];
    // first_frame_counts is not restored, because the file holds totals and not the counts of each
    // region. Only the note, the stale flag and the fault come back.
    if (!first_frame.is_null()) {
        verdict.first_frame_note = first_frame["note"].string;
        verdict.stale_first_frame = first_frame["stale"].boolean;
        verdict.first_frame_fault = first_frame["fault"].string;
    }
    verdict.search_cut_short = json["search_cut_short"].boolean;
    verdict.ending_fault = json["ending_fault"].string;
    // A member that is missing or not a boolean counts as delivered; only an explicit false
    // reports an undelivered Escape.
    verdict.escape_delivered = json["escape_delivered"].kind != JsonValue::Kind::boolean ||
                               json["escape_delivered"].boolean;
    return verdict;
}

}  // namespace

// Checks the format before anything else, since the meaning of the keys is tied to it. Values that
// follow from others, such as seconds and exit_status, are not read, so editing them in a file has
// no effect on the record.
std::optional<RunRecord> run_record_from_json(const JsonValue &json)
{
    if (json["format"].kind != JsonValue::Kind::number ||
        json["format"].number != run_record_format)
        return std::nullopt;
    RunRecord record;
    record.name = json["name"].string;
    record.check_version = json["check"]["version"].string;
    record.host = json["check"]["host"].string;
    record.program = json["program"]["path"].string;
    for (const JsonValue &argument : json["program"]["arguments"].array)
        record.program_arguments.push_back(argument.string);
    record.place_name = json["place"]["name"].string;
    record.place = json["place"]["description"].string;
    record.place_is_private = json["place"]["private"].boolean;
    record.started_ms = milliseconds_of(json["started"].string);
    record.judged_ms = milliseconds_of(json["judged"].string);
    for (const JsonValue &note : json["notes"].array) {
        // The note starts as RunStep::prepare and keeps that step when its name matches none in
        // the list, so its text is not lost. A new RunStep has to be added to the list to survive
        // the round trip.
        RunNote read{RunStep::prepare, note["text"].string};
        for (RunStep step : {RunStep::prepare, RunStep::windows, RunStep::settled_frame,
                             RunStep::redrawn_frame, RunStep::release})
            if (note["step"].string == run_step_name(step))
                read.step = step;
        record.notes.push_back(read);
    }
    const JsonValue &driver = json["driver"];
    if (!driver.is_null()) {
        picture::DriverInfo info;
        info.vendor = driver["vendor"].string;
        info.version = driver["version"].string;
        info.renderer = driver["renderer"].string;
        info.extensions = driver["extensions"].string;
        info.lists_blend_subtract = driver["blend_subtract_listed"].boolean;
        // Only the word "found" restores the entry; it has to stay the word that
        // blend_equation_lookup() gives for an entry that exists.
        info.has_blend_equation_entry = driver["blend_equation_lookup"].string == "found";
        record.driver = info;
    }
    const JsonValue &bits = json["colour_bits"];
    if (!bits.is_null())
        record.colour_bits = picture::ChannelBits{static_cast<int>(bits["red"].number),
                                                  static_cast<int>(bits["green"].number),
                                                  static_cast<int>(bits["blue"].number)};
    // The conditional below picks one of the two optionals itself, not a copy, so the assignment
    // fills it in the record. A null size leaves its optional empty.
    for (const char *which : {"first", "redrawn"}) {
        const JsonValue &size = json["frames"][which];
        if (size.is_null())
            continue;
        (std::string(which) == "first" ? record.first_frame : record.redrawn_frame) =
            FrameSize{static_cast<int>(size["width"].number),
                      static_cast<int>(size["height"].number)};
    }
    record.first_frame_differs = json["frames"]["first_differs"].boolean;
    record.redraw_key = json["frames"]["redraw_key"].string;
    const JsonValue &escape = json["escape"];
    // The braces fill EscapeRecord by position: sent, delivered, account, killed, fault, ending.
    // Reordering its fields would need the same change here, and the compiler might not notice a
    // swap of two fields of one type.
    if (!escape.is_null())
        record.escape = EscapeRecord{escape["sent"].boolean,  escape["delivered"].boolean,
                                     escape["account"].string, escape["killed"].boolean,
                                     escape["fault"].string,   ending_from(escape["ending"])};
    record.program_ending = ending_from(json["program_ending"]);
    // The kind is tested because an empty string is a report too, and the text alone could not
    // tell it from null.
    if (json["program_report"].kind == JsonValue::Kind::string)
        record.program_report = json["program_report"].string;
    // A record without a verdict is accepted, but one whose verdict cannot be read is refused as a
    // whole, so that it does not pass for a run that reached no verdict.
    if (!json["verdict"].is_null()) {
        record.verdict = verdict_from(json["verdict"]);
        if (!record.verdict)
            return std::nullopt;
    }
    // An entry whose kind matches none in the list is left out of the record.
    for (const JsonValue &file : json["files"].array)
        for (OutputKind kind : {OutputKind::frame, OutputKind::diff, OutputKind::junit,
                                OutputKind::html, OutputKind::json})
            if (file["kind"].string == output_kind_name(kind))
                record.files.push_back(
                    {kind, file["path"].string, file["error"].string, file["note"].string});
    return record;
}

// Combines a summary with the records of the single runs. The status, the line, the exit status,
// the flaky flag, the counts and the causes are worked out from repeat when this is called, while
// the runs array comes from run_json, which holds text that is already JSON.
std::string repeat_record_json(const RepeatRecord &repeat)
{
    JsonWriter json;
    json.open('{');
    json.number("format", run_record_format);
    json.open("repeat", '{');
    // What was asked for and what was recorded are written separately, so a reader can see when
    // the two differ.
    json.number("runs_asked", repeat.runs_asked);
    json.number("runs", static_cast<long long>(repeat.runs.size()));
    json.number("lanes", repeat.lanes);
    time_member(json, "started", repeat.started_ms);
    time_member(json, "ended", repeat.ended_ms);
    if (repeat.started_ms > 0 && repeat.ended_ms >= repeat.started_ms)
        json.real("seconds", static_cast<double>(repeat.ended_ms - repeat.started_ms) / 1000.0);
    else
        json.null("seconds");
    json.string("status", outcome_name(worst_outcome(repeat)));
    json.string("line", repeat_verdict_line(repeat));
    json.number("exit_status", repeat_exit_status(repeat));
    json.boolean("flaky", is_flaky(repeat));
    json.open("counts", '{');
    // Each of the four outcomes is written even when its count is 0, so a reader need not test for
    // the key.
    for (Outcome outcome : {Outcome::pass, Outcome::skip, Outcome::fail, Outcome::error})
        json.number(outcome_name(outcome), runs_with(repeat, outcome));
    json.close('}');
    json.open("causes", '[');
    for (const CauseCount &cause : worst_causes(repeat)) {
        json.open('{');
        json.string("reason", cause.reason);
        json.number("runs", cause.runs);
        json.close('}');
    }
    json.close(']');
    // representative_run() gives an index, and 1 is added so that runs are numbered from 1: index
    // 0 is written as 1. It is not asked when there are no runs, as there would be none to choose.
    if (repeat.runs.empty())
        json.null("representative");
    else
        json.number("representative", static_cast<long long>(representative_run(repeat)) + 1);
    json.close('}');
    json.string("check_version", repeat.check_version);
    json.string("host", repeat.host);
    expectation_member(json, repeat.expectation);
    files_member(json, repeat.files);
    json.open("runs", '[');
    // A run without JSON takes its place as null, so the runs after it keep their positions in the
    // array.
    for (const std::string &run : repeat.run_json)
        json.raw("", run.empty() ? "null" : run);
    json.close(']');
    json.close('}');
    return json.text();
}

picture::WriteResult write_repeat_json(const std::string &path, const RepeatRecord &repeat)
{
    return picture::write_file(path, repeat_record_json(repeat));
}
