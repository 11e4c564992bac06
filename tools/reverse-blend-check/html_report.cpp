/*
 * Turns a RunRecord and its encoded pictures into one self-contained HTML page. html_page fixes
 * the order of the sections; each section function builds its own fragment in a string stream and
 * returns it, so they share nothing but the constants and the record or verdict handed to them.
 * Text from the record is escaped at the point where it is written, often by row(), while fixed
 * names, numbers and base64 data go in directly. Pictures pass from usable() through pictures(),
 * which encodes them, to figure(), which writes one view. write_html hands the finished page to
 * picture::write_file.
 */
#include "html_report.h"

#include "base64.h"
#include "report.h"
#include "xml_text.h"

#include "picture/pixel_text.h"

#include <cstdint>
#include <ctime>
#include <sstream>

using picture::Region;

namespace {

// What the page may load: its own data: images and its inline styles; no
// script, no frame, no font, no connection, nothing from anywhere.
const char *const content_security_policy =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; "
    "form-action 'none'";

// The class names pass, skip, fail and error have to match what outcome_class returns.
// image-rendering: pixelated keeps the 2x views in hard pixel squares instead of smoothing them.
const char *const style = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; }
.verdict { font-size: 1.3em; font-weight: bold; padding: 0.6em 0.8em; border-radius: 4px;
           color: #fff; }
.pass { background: #1a7f37; }
.skip { background: #8a6d00; }
.fail { background: #c62828; }
.error { background: #6a1b9a; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
td.count { text-align: right; font-variant-numeric: tabular-nums; }
td.probe { white-space: nowrap; }
.swatch { display: inline-block; width: 1em; height: 1em; border: 1px solid #555;
          vertical-align: middle; }
.pictures { display: flex; flex-wrap: wrap; gap: 1em; align-items: flex-start; }
figure { margin: 0; }
img { image-rendering: pixelated; display: block; border: 1px solid #888; }
pre { background: #f4f4f4; padding: 0.6em; overflow-x: auto; }
footer { margin-top: 2em; color: #666; font-size: 0.9em; }
)";

// Used for element text and for the quoted alt attribute alike, so whatever stands behind it has
// to cover quotes as well as angle brackets and ampersands.
std::string escaped(const std::string &text) { return xml_text(text); }

const char *outcome_class(Outcome outcome)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point at
    // a new Outcome; a value outside the enumerators falls through to "error" below.
    switch (outcome) {
    case Outcome::pass: return "pass";
    case Outcome::skip: return "skip";
    case Outcome::fail: return "fail";
    case Outcome::error: return "error";
    }
    return "error";
}

// Works in whole seconds: 1500 is divided down to 1 and gives "1970-01-01 00:00:01 UTC".
std::string utc_time(std::int64_t milliseconds)
{
    const std::time_t time = static_cast<std::time_t>(milliseconds / 1000);
    std::tm parts = {};
#ifdef _WIN32
    // The two platform functions take their arguments in opposite order and report success
    // differently: gmtime_s returns 0, gmtime_r a non-null pointer.
    const bool converted = gmtime_s(&parts, &time) == 0;
#else
    const bool converted = gmtime_r(&time, &parts) != nullptr;
#endif
    // The buffer starts with the fallback, so a failed conversion returns "unknown". With a
    // four-digit year the formatted text takes 23 characters, well within the 32.
    char text[32] = "unknown";
    if (converted)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string swatch(picture::Rgb colour)
{
    std::ostringstream out;
    // The casts make the stream print numbers; an 8-bit integer sent as it is would come out as a
    // character.
    out << "<span class=\"swatch\" style=\"background: rgb(" << int(colour.r) << ", "
        << int(colour.g) << ", " << int(colour.b) << ")\"></span> "
        << picture::describe_colour(colour);
    return out.str();
}

// Both cells are escaped here, so callers pass plain text; markup or text that is already escaped
// would show up literally in the page.
std::string row(const std::string &name, const std::string &value)
{
    return "<tr><th>" + escaped(name) + "</th><td>" + escaped(value) + "</td></tr>\n";
}

// Most of the text is escaped by row(), but the extension string stands outside the table and
// needs its own escaped() call. The colour bits belong to the record, not to the driver answers,
// and can be missing while the driver is present.
std::string driver_section(const RunRecord &record)
{
    std::ostringstream out;
    out << "<h2>Driver</h2>\n";
    if (!record.driver) {
        out << "<p>No answers from the driver (the verdict says why).</p>\n";
        return out.str();
    }
    const picture::DriverInfo &driver = *record.driver;
    out << "<table id=\"driver\">\n"
        << row("Vendor", driver.vendor) << row("Version", driver.version)
        << row("Renderer", driver.renderer)
        << row("GL_EXT_blend_subtract", driver.lists_blend_subtract ? "listed" : "not listed")
        << row("glBlendEquationEXT", driver.blend_equation_lookup())
        << row("Colour buffer bits (red/green/blue)",
               record.colour_bits ? colour_bits_text(*record.colour_bits) : "not known")
        << row("Expected picture", picture::equation_name(driver.expected_equation()))
        << "</table>\n"
        << "<details><summary>Extensions</summary><p id=\"extensions\">"
        << escaped(driver.extensions) << "</p></details>\n";
    return out.str();
}

// These words are for display only; the JSON report has its own copy in region_outcome_word, which
// its reader depends on.
const char *region_outcome_name(RegionOutcome outcome)
{
    switch (outcome) {
    case RegionOutcome::right: return "right";
    case RegionOutcome::wrong: return "wrong";
    case RegionOutcome::not_judged: return "not judged";
    }
    return "?";
}

// Joins two sources by region: the counts come from the pixel comparison, the outcome and the
// reason from the verdict's own judgement of that region.
std::string region_section(const Verdict &verdict)
{
    std::ostringstream out;
    out << "<h2>Regions</h2>\n";
    if (!verdict.pixel_counts) {
        out << "<p>No picture was judged.</p>\n";
        return out.str();
    }
    const picture::PixelCounts &counts = *verdict.pixel_counts;
    out << "<table id=\"regions\">\n<tr><th>region</th><th>judged</th><th>wrong</th>"
           "<th>outcome</th><th>first wrong pixel</th><th>why</th></tr>\n";
    for (int i = 0; i < picture::region_count; ++i) {
        // Relies on the Region enumerators running from 0 to region_count - 1 without gaps.
        const Region region = static_cast<Region>(i);
        const picture::RegionCounts &result = counts[region];
        out << "<tr><td>" << picture::region_name(region) << "</td><td class=\"count\">"
            << result.judged << "</td><td class=\"count\">" << result.wrong << "</td><td>"
            << region_outcome_name(verdict[region].outcome) << "</td><td class=\"probe\">";
        // first_wrong describes a pixel only when one was counted; otherwise the cell stays empty.
        if (result.wrong > 0) {
            const picture::PixelMismatch &first = result.first_wrong;
            out << "(" << first.x << "," << first.y << ") expected " << swatch(first.expected)
                << ", observed " << swatch(first.observed);
        }
        out << "</td><td>" << escaped(verdict[region].reason) << "</td></tr>\n";
    }
    out << "<tr><th>all</th><td class=\"count\">" << counts.judged() << "</td><td class=\"count\">"
        << counts.wrong() << "</td><td></td><td></td><td></td></tr>\n</table>\n";
    // An empty note is worded as a right first frame, so whoever sets first_frame_counts has to
    // set the note whenever there is something else to say.
    if (verdict.first_frame_counts)
        out << "<p id=\"first-frame-note\">First frame: "
            << escaped(verdict.first_frame_note.empty() ? "right, as the redrawn frame is"
                                                        : verdict.first_frame_note)
            << "</p>\n";
    return out.str();
}

// One picture shown at 1:1 and 2x, its data given once per view: an image
// needs its own source.
struct Picture {
    // The id is a stem: "frame" becomes "frame-1x" and "frame-2x". It is written without escaping,
    // so it has to stay a plain word that is unique in the page.
    std::string id, caption;
    // Borrowed from the PagePictures of the caller, which must outlive this; null means there is
    // no picture.
    const picture::EncodedPng *png;
    std::string absent;  // said in its place when there is none
};

// The browser does the scaling: for scale 2 a 300x200 picture gets width 600 and height 400 over
// the same data. The caption gives the picture's own size in both views.
std::string figure(const Picture &shown, int scale, const std::string &data)
{
    std::ostringstream out;
    out << "<figure>";
    if (shown.png) {
        out << "<img id=\"" << shown.id << "-" << scale << "x\" src=\"data:image/png;base64,"
            << data << "\" width=\"" << shown.png->width * scale << "\" height=\""
            << shown.png->height * scale << "\" alt=\"" << escaped(shown.caption) << "\">";
    }
    out << "<figcaption>" << escaped(shown.caption);
    if (shown.png)
        out << ", " << shown.png->width << "x" << shown.png->height << (scale > 1 ? " at 2x" : "");
    else
        out << ": " << escaped(shown.absent);
    out << "</figcaption></figure>\n";
    return out.str();
}

// Encodes each picture once, then uses the text for both views. An absent picture still gets an
// empty string, so that data[i] goes on belonging to shown[i]. Base64 makes 4 characters of 3
// bytes and each text is embedded twice, so a 30 kB picture adds about 80 kB to the page.
std::string pictures(const std::vector<Picture> &shown)
{
    std::vector<std::string> data;
    for (const Picture &each : shown)
        data.push_back(each.png ? base64(each.png->bytes) : "");
    std::ostringstream out;
    for (int scale : {1, 2}) {
        out << "<div class=\"pictures\">\n";
        for (std::size_t i = 0; i < shown.size(); ++i)
            out << figure(shown[i], scale, data[i]);
        out << "</div>\n";
    }
    return out.str();
}

// Two tests in one: the optional has to hold an encoding, and that encoding has to convert to true
// itself. The pointer leads into the caller's optional and is good only while that is alive and
// unchanged.
const picture::EncodedPng *usable(const std::optional<picture::EncodedPng> &png)
{
    return png && *png ? &*png : nullptr;
}

std::string picture_section(const Verdict &verdict, const PagePictures &context)
{
    std::ostringstream out;
    out << "<h2>Pictures</h2>\n";
    if (!usable(context.frame)) {
        out << "<p>No frame was captured.</p>\n";
        return out.str();
    }
    // Tells the two reasons for a missing diff apart: wrong pixels were counted but no diff
    // exists, or there was nothing to draw.
    const bool wrong = verdict.pixel_counts && verdict.pixel_counts->wrong() > 0;
    out << pictures({{"frame", "captured frame (redrawn)", usable(context.frame), ""},
                     {"expected", "expected picture", usable(context.expected), "not known"},
                     {"diff", "diff: wrong pixels in magenta", usable(context.diff),
                      wrong ? "not made" : "no pixel is wrong"}});
    // The redrawn frame is embedded again to stand next to the first one; it gets the id "redrawn"
    // here because "frame" is already taken above.
    if (usable(context.first_frame)) {
        out << "<h2>First frame beside the redrawn one</h2>\n"
            << pictures({{"first-frame", "first frame", usable(context.first_frame), ""},
                         {"redrawn", "redrawn frame", usable(context.frame), ""}});
    }
    return out.str();
}

std::string cause_section(const Verdict &verdict)
{
    // A copy, so that the ending fault and the undelivered Escape join the list for display
    // without changing the verdict. When the list stays empty the verdict's reason stands in for
    // it, under the same element id.
    std::vector<std::string> causes = verdict.causes;
    if (!verdict.ending_fault.empty())
        causes.push_back(verdict.ending_fault);
    if (!verdict.escape_delivered)
        causes.push_back(escape_undelivered_reason);
    std::ostringstream out;
    out << "<h2>Cause</h2>\n";
    if (causes.empty()) {
        out << "<p id=\"cause\">" << escaped(verdict.reason) << "</p>\n";
        return out.str();
    }
    out << "<ul id=\"cause\">\n";
    for (const std::string &cause : causes)
        out << "<li>" << escaped(cause) << "</li>\n";
    out << "</ul>\n";
    return out.str();
}

// How the run went besides its pictures: its name, what the back end said,
// how Escape went and the files written.
std::string run_section(const RunRecord &record)
{
    std::ostringstream out;
    out << "<h2>The run</h2>\n<table id=\"run-record\">\n" << row("Name", record.name);
    if (record.escape) {
        const EscapeRecord &escape = *record.escape;
        // The order of the tests matters: delivered is looked at only for a key that was sent. The
        // fault is quoted for a key that was not sent, the account for the other two cases.
        std::string said = !escape.sent         ? "not sent: " + escape.fault
                           : escape.delivered   ? "delivered: " + escape.account
                                                : "not delivered: " + escape.account;
        if (escape.ending)
            said += "; the program ended with " + escape.ending->description;
        out << row("Escape", said);
    }
    if (record.expectation)
        out << row("Expectation", record.expectation->said);
    // An empty error is what marks a file as written.
    for (const WrittenFile &file : record.files)
        out << row(output_line_start(file.kind),
                   file.error.empty() ? file.path : file.path + ": not written, " + file.error);
    out << "</table>\n";
    if (!record.notes.empty()) {
        out << "<ul id=\"notes\">\n";
        for (const RunNote &note : record.notes)
            out << "<li>" << escaped(note.text) << "</li>\n";
        out << "</ul>\n";
    }
    return out.str();
}

// What the check measured, beside the pictures it was measured on.
std::string measurement_section(const Verdict &verdict)
{
    // An empty text drops the whole section, heading included.
    const std::string text = measurement_text(verdict.measurements);
    if (text.empty())
        return "";
    return "<h2>Measured</h2>\n<pre id=\"measurements\">" + escaped(text) + "</pre>\n";
}

}  // namespace

// Inside this function the parameter hides the helper pictures(), which is reached through
// picture_section instead.
std::string html_page(const RunRecord &record, const PagePictures &pictures)
{
    // Used whether or not record.verdict is set. That is why the verdict line further down chooses
    // between the record's own form and one made from this verdict alone.
    const Verdict &verdict = record.verdict_so_far();
    // A missing report and an empty one read the same on the page.
    const std::string report =
        record.program_report && !record.program_report->empty() ? *record.program_report
                                                                 : "(none)";
    std::ostringstream out;
    // The policy stands ahead of the title and the style because a policy given in a meta element
    // governs only what comes after it.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << content_security_policy
        << "\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
        << "<title>reverse-blend-check: " << outcome_name(verdict.outcome)
        << (record.name.empty() ? "" : ", " + escaped(record.name)) << "</title>\n"
        << "<style>" << style << "</style>\n</head>\n<body>\n"
        << "<p id=\"verdict\" class=\"verdict " << outcome_class(verdict.outcome) << "\">"
        << escaped(record.verdict ? verdict_line(record) : verdict_line(verdict, {})) << "</p>\n"
        << cause_section(verdict) << driver_section(record) << region_section(verdict)
        << measurement_section(verdict) << picture_section(verdict, pictures)
        << "<h2>The program's console report</h2>\n<pre id=\"console-report\">"
        << escaped(report) << "</pre>\n"
        << run_section(record) << "<footer id=\"run\">reverse-blend-check "
        << escaped(record.check_version) << " on " << escaped(record.host) << ", "
        << utc_time(record.judged_ms) << "; display " << escaped(record.place_name)
        << ", program " << escaped(record.program) << "</footer>\n</body>\n</html>\n";
    return out.str();
}

picture::WriteResult write_html(const std::string &path, const RunRecord &record,
                                const PagePictures &pictures)
{
    return picture::write_file(path, html_page(record, pictures));
}
