/*
 * Renders the rows and the optional comparison twice, as a plain table for the terminal and as a
 * single HTML page. Both share the counting, date and duration helpers, but each escapes for its
 * own medium at the point of output: terminal_text for one, xml_text for the other. The page also
 * opens the pictures the rows name, shrinks them and embeds them, with a line of text in place of
 * a picture that cannot be shown. Its filter works by style rules alone, so the ids, the classes
 * and the nesting of elements written by summary_page must agree with those rules.
 */
#include "summary_text.h"

#include "base64.h"
#include "terminal_text.h"
#include "utf8.h"
#include "xml_text.h"

#include "picture/frame_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace summary {

namespace {

// The order is that of the counts and the filter buttons. NOT RUN must stay last, as
// shown_statuses drops the last item and adds it back only when it is counted.
const std::array<const char *, 5> statuses = {"PASS", "SKIP", "FAIL", "ERROR", not_run_status};

// The statuses shown in counts and the filter: the four of the check's
// always, NOT RUN where there is one.
std::vector<const char *> shown_statuses(const std::map<std::string, std::size_t> &counts)
{
    std::vector<const char *> shown(statuses.begin(), statuses.end() - 1);
    if (counts.count(not_run_status))
        shown.push_back(not_run_status);
    return shown;
}

// A status as a CSS class and id: "NOT-RUN".
std::string status_class(std::string status)
{
    // A space in a class attribute would split "NOT RUN" into two classes, and an id may not hold
    // one.
    std::replace(status.begin(), status.end(), ' ', '-');
    return status;
}

std::map<std::string, std::size_t> status_counts(const std::vector<RecordedRun> &runs)
{
    std::map<std::string, std::size_t> counts;
    for (const RecordedRun &run : runs)
        ++counts[run.status];
    return counts;
}

// "12.34 s"; empty when unknown.
std::string seconds_text(double seconds)
{
    if (seconds < 0)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// `text` cut to `width` characters (code points), "..." marking the cut.
std::string cut(const std::string &text, std::size_t width)
{
    // `starts` keeps the byte offset of each character, so that the cut falls between characters
    // and not inside one. With width 7, "abcdefghij" has 10 characters and is cut at starts[4],
    // giving "abcd...", 7 in all. `width` must be at least 3, or the subtraction below wraps
    // round; the smallest that console_table passes is 7.
    std::size_t at = 0, characters = 0;
    std::vector<std::size_t> starts;
    while (at < text.size()) {
        char32_t code_point = 0;
        const std::size_t length = utf8_sequence(text, at, code_point);
        starts.push_back(at);
        // A length of 0 is taken as a single byte that counts as one character, so the loop moves
        // on whatever the text holds.
        at += length == 0 ? 1 : length;
        ++characters;
    }
    if (characters <= width)
        return text;
    return text.substr(0, starts[width - 3]) + "...";
}

// Must step through the text just as cut does, or the padding would not match the widths that cut
// allows.
std::size_t characters_of(const std::string &text)
{
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++characters) {
        char32_t code_point = 0;
        const std::size_t length = utf8_sequence(text, at, code_point);
        at += length == 0 ? 1 : length;
    }
    return characters;
}

// "2026-12-26 03:04" of "2026-12-26T03:04:05.678Z": the minute is enough.
std::string short_date(const std::string &started)
{
    // 16 characters reach to the end of the minute. A shorter text, or one without the 'T' in its
    // place, is shown unchanged.
    if (started.size() < 16 || started[10] != 'T')
        return started;
    return started.substr(0, 10) + " " + started.substr(11, 5);
}

std::string change_text(const RunChange &change)
{
    const auto side = [](const std::string &status, const std::string &cause) {
        // Gives "FAIL (cause)", or the status alone when there is no cause.
        return cause.empty() ? status : status + " (" + cause + ")";
    };
    switch (change.change) {
    case Change::new_run: return side(change.new_status, change.new_cause);
    case Change::gone: return "was " + side(change.old_status, change.old_cause);
    default:
        return side(change.old_status, change.old_cause) + " -> " +
               side(change.new_status, change.new_cause);
    }
}

}  // namespace

// Shrinks by a whole factor so that the longer side is at most `most`, each pixel standing for a
// square block. With `most` 150, a 1920x1080 frame gets the factor (1920 + 149) / 150 = 13 and
// becomes 148x84. A frame that already fits has factor 1 and keeps its size.
picture::Frame thumbnail(const picture::Frame &frame, int most)
{
    const int factor = std::max(1, (std::max(frame.width, frame.height) + most - 1) / most);
    picture::Frame small;
    small.width = (frame.width + factor - 1) / factor;
    // Rounded up, so that the rest at the right and bottom edges gets a pixel too: 1920 is 147
    // blocks of 13 and one of 9.
    small.height = (frame.height + factor - 1) / factor;
    small.pixels.resize(static_cast<std::size_t>(small.width) * small.height);
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x) {
            // Each block starts inside the frame, because the small sides are rounded up from the
            // large ones. So `count` is at least 1 and the division below is defined, even for a
            // block cut off by the edge.
            unsigned r = 0, g = 0, b = 0, count = 0;
            bool mismatch = false;
            for (int dy = 0; dy < factor && y * factor + dy < frame.height; ++dy)
                for (int dx = 0; dx < factor && x * factor + dx < frame.width; ++dx) {
                    const picture::Rgb pixel = frame.at(x * factor + dx, y * factor + dy);
                    mismatch = mismatch || pixel == picture::mismatch_colour;
                    r += pixel.r;
                    g += pixel.g;
                    b += pixel.b;
                    ++count;
                }
            // One mismatched pixel colours the whole block. Averaged among the 169 of a 13x13
            // block it would all but vanish, and the thumbnail would hide the very thing it is
            // there to show.
            small.pixels[static_cast<std::size_t>(y) * small.width + x] =
                mismatch ? picture::mismatch_colour
                         : picture::Rgb{static_cast<unsigned char>(r / count),
                                        static_cast<unsigned char>(g / count),
                                        static_cast<unsigned char>(b / count)};
        }
    return small;
}

namespace {

constexpr int thumbnail_size = 150;
// The largest picture a thumbnail is made of: an 8K window's frame.  A PNG's
// header can claim any size in a few bytes; it is read before the picture.
constexpr unsigned long long most_picture_pixels = 7680ull * 4320ull;

// The width and height a PNG's header names; empty when it is no PNG.
std::optional<std::pair<unsigned long long, unsigned long long>> png_size(const std::string &path)
{
    // The 24 bytes are the signature (8), the first chunk's length (4), its name IHDR (4), and the
    // width and height (4 each). A shorter file fails the read and counts as no PNG.
    std::ifstream file(path, std::ios::binary);
    unsigned char header[24] = {};
    if (!file.read(reinterpret_cast<char *>(header), sizeof header) ||
        std::memcmp(header, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(header + 12, "IHDR", 4) != 0)
        return std::nullopt;
    const auto big_endian = [&header](int at) {
        // The top byte is widened before its shift, as 128 or more shifted by 24 would not fit an
        // int; the lower shifts do fit. The bytes 0, 0, 7, 128 give 7 * 256 + 128 = 1920.
        return (static_cast<unsigned long long>(header[at]) << 24) | (header[at + 1] << 16) |
               (header[at + 2] << 8) | header[at + 3];
    };
    return std::make_pair(big_endian(16), big_endian(20));
}

// Builds one whole table cell. Each way out closes the `td`, and whatever is wrong with a picture
// ends as text in its cell, so the rest of the page is still written.
std::string thumbnail_cell(const std::string &kind, const std::string &path,
                           const std::string &absent)
{
    std::ostringstream out;
    out << "<td class=\"" << kind << "\">";
    if (path.empty()) {
        out << "<span class=\"none\">" << xml_text(absent) << "</span></td>";
        return out.str();
    }
    const auto size = png_size(path);
    // Tested before read_png, so that a small file claiming a huge picture is not decoded. Both
    // sides are below 2^32, so their product fits the 64 bits. The bound is on the area, 33177600
    // pixels, not on either side.
    if (size && size->first * size->second > most_picture_pixels) {
        out << "<span class=\"none\">" << xml_text(path) << " is " << size->first << "x"
            << size->second << ", too large to show</span></td>";
        return out.str();
    }
    const std::optional<picture::Frame> frame =
        size ? picture::read_png(path) : std::optional<picture::Frame>();
    // A file that was not read gives an empty EncodedPng, so the one test below covers a bad
    // header, a failed decode and a failed encode.
    const picture::EncodedPng png =
        frame ? picture::encode_png(thumbnail(*frame, thumbnail_size)) : picture::EncodedPng{};
    if (!png) {
        out << "<span class=\"none\">" << xml_text(path) << " cannot be read</span></td>";
        return out.str();
    }
    // The picture goes into the page as base64, which keeps it a single file; the policy below
    // lets images come from data: URLs only.
    out << "<img src=\"data:image/png;base64," << base64(png.bytes) << "\" width=\"" << png.width
        << "\" height=\"" << png.height << "\" alt=\"" << xml_text(kind + " of " + path)
        << "\" title=\"" << xml_text(path) << "\"></td>";
    return out.str();
}

// With default-src 'none' the browser runs no script and loads nothing from elsewhere. A script or
// an outside style sheet added to the page would not work until this is changed.
const char *const content_security_policy =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; "
    "form-action 'none'";

// The filter: one radio button per status (and "all") before the table;
// the checked one hides every row of another status.
std::string style()
{
    std::string css = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin-top: 0.8em; }
th, td { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
td.status { font-weight: bold; color: #fff; }
tr.PASS td.status { background: #1a7f37; }
tr.SKIP td.status { background: #8a6d00; }
tr.FAIL td.status { background: #c62828; }
tr.ERROR td.status { background: #6a1b9a; }
tr.NOT-RUN td.status { background: #777; }
td.time { white-space: nowrap; }
img { image-rendering: pixelated; display: block; border: 1px solid #888; }
.none { color: #666; }
input { margin-left: 1em; }
#counts span { margin-right: 1em; }
)";
    // For FAIL this gives "#show-FAIL:checked ~ table tr.run:not(.FAIL)". The `~` reaches only
    // later siblings, so the buttons must stand before the table inside the same parent. There is
    // no rule for show-all, which therefore hides nothing. Only rows of class `run` are matched,
    // so the heading row stays.
    for (const char *status : statuses)
        css += "#show-" + status_class(status) + ":checked ~ table tr.run:not(." +
               status_class(status) + ") { display: none; }\n";
    return css;
}

}  // namespace

std::string counts_line(const std::vector<RecordedRun> &runs)
{
    const auto counts = status_counts(runs);
    const auto shown = shown_statuses(counts);
    std::string line = std::to_string(runs.size()) + (runs.size() == 1 ? " run:" : " runs:");
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Looked up with find because a status that no run has is missing from the map and is
        // shown as 0: "3 runs: 2 PASS, 0 SKIP, 1 FAIL, 0 ERROR".
        const auto count = counts.find(shown[i]);
        line += std::string(i == 0 ? " " : ", ") +
                std::to_string(count == counts.end() ? 0 : count->second) + " " + shown[i];
    }
    std::size_t held = 0, met = 0;
    for (const RecordedRun &run : runs) {
        // A comparison adds 0 or 1. Runs held to no expectation count in neither sum.
        held += !run.expectation.empty();
        met += run.expectation == "expected";
    }
    if (held > 0)
        line += "; " + std::to_string(met) + " of " + std::to_string(held) +
                " held to an expectation met it";
    return line;
}

// Works in two passes: the first cuts every cell and finds the widest of each column, the second
// pads and prints. Long values are therefore bounded before they can stretch a column.
std::string console_table(const std::vector<RecordedRun> &runs,
                          const std::optional<Comparison> &comparison)
{
    const std::array<const char *, 9> headings = {"status", "expected",   "label", "host",
                                                  "renderer", "GL version", "date", "time",
                                                  "cause"};
    // One bound per heading, in the same order; the cells of each row below follow it too. A
    // column added or moved must change in all three, and column 1 is also named by its number
    // when the expectations are left out.
    const std::array<std::size_t, 9> widest = {7, 16, 32, 20, 40, 40, 16, 10, 100};
    std::vector<std::array<std::string, 9>> rows;
    rows.push_back({});
    for (std::size_t column = 0; column < headings.size(); ++column)
        rows.back()[column] = headings[column];
    for (const RecordedRun &run : runs)
        rows.push_back({run.status, run.expectation, run.label, run.host, run.renderer,
                        run.gl_version, short_date(run.started), seconds_text(run.seconds),
                        run.cause});
    std::array<std::size_t, 9> widths = {};
    for (auto &row : rows)
        for (std::size_t column = 0; column < row.size(); ++column) {
            // Cut and measured after terminal_text, so that the widths are those of the text as it
            // is printed. The headings are row 0 and pass through here too, so no column is
            // narrower than its heading.
            row[column] = cut(terminal_text(row[column]), widest[column]);
            widths[column] = std::max(widths[column], characters_of(row[column]));
        }
    // The column of expectations only where a run was held to one.
    const bool any_expectation = std::any_of(
        runs.begin(), runs.end(), [](const RecordedRun &run) { return !run.expectation.empty(); });
    std::ostringstream out;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            if (column == 1 && !any_expectation)
                continue;
            line += row[column];
            // Padded by characters, not bytes, or names with accents would push the columns after
            // them out of line. The width is the column's maximum, so the difference cannot go
            // below zero; the 2 is the gap between columns.
            if (column + 1 < row.size())
                line += std::string(widths[column] - characters_of(row[column]) + 2, ' ');
        }
        // An empty cause would leave the padding of the column before it at the end of the line.
        // For a line of blanks only, npos + 1 is 0 and an empty line is printed.
        out << line.substr(0, line.find_last_not_of(' ') + 1) << "\n";
    }
    out << counts_line(runs) << "\n";
    if (comparison) {
        // Indexing a kind that did not occur creates it with 0, so all six numbers can be printed
        // without a lookup.
        std::map<Change, std::size_t> counts;
        for (const RunChange &change : comparison->changes)
            ++counts[change.change];
        out << "Against " << terminal_text(comparison->earlier) << " ("
            << comparison->earlier_runs << (comparison->earlier_runs == 1 ? " run" : " runs")
            << "): " << counts[Change::regressed] << " regressed, " << counts[Change::fixed]
            << " fixed, " << counts[Change::cause_changed] << " changed cause, "
            << counts[Change::status_changed] << " changed status, " << counts[Change::new_run]
            << " new, " << counts[Change::gone] << " gone\n";
        for (const RunChange &change : comparison->changes)
            out << "  " << change_name(change.change) << ": " << terminal_text(change.label)
                << ": " << terminal_text(change_text(change)) << "\n";
    }
    return out.str();
}

std::string summary_page(const std::vector<RecordedRun> &runs,
                         const std::optional<Comparison> &comparison,
                         const std::string &page_directory, const std::string &generated)
{
    // Not const, because counts[status] below adds a zero for a status that no run has.
    auto counts = status_counts(runs);
    const auto shown = shown_statuses(counts);
    std::ostringstream out;
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << content_security_policy
        << "\">\n<title>reverse-blend-check: " << xml_text(counts_line(runs)) << "</title>\n"
        << "<style>" << style() << "</style>\n</head>\n<body>\n"
        << "<h1>reverse-blend-check: " << runs.size() << (runs.size() == 1 ? " run" : " runs")
        << "</h1>\n<p id=\"counts\">";
    for (const char *status : shown)
        out << "<span id=\"count-" << status_class(status) << "\">" << counts[status] << " "
            << status << "</span> ";
    out << "</p>\n";

    if (comparison) {
        out << "<h2>Against " << xml_text(comparison->earlier) << " ("
            << comparison->earlier_runs << (comparison->earlier_runs == 1 ? " run" : " runs")
            << ")</h2>\n";
        if (comparison->changes.empty())
            out << "<p id=\"changes\">Nothing changed.</p>\n";
        else {
            out << "<table id=\"changes\">\n<tr><th>change</th><th>label</th><th>was</th>"
                   "<th>now</th></tr>\n";
            for (const RunChange &change : comparison->changes) {
                // Here each side has a column of its own, so an empty one, the old side of a new
                // run or the new side of one that is gone, is shown as "-".
                const auto side = [](const std::string &status, const std::string &cause) {
                    return status.empty() ? std::string("-")
                                          : xml_text(cause.empty() ? status
                                                                   : status + ": " + cause);
                };
                out << "<tr class=\"change " << (change.change == Change::new_run ? "new"
                                                 : change.change == Change::gone
                                                     ? "gone"
                                                     : change_name(change.change))
                    << "\"><td>" << change_name(change.change) << "</td><td>"
                    << xml_text(change.label) << "</td><td>"
                    << side(change.old_status, change.old_cause) << "</td><td>"
                    << side(change.new_status, change.new_cause) << "</td></tr>\n";
            }
            out << "</table>\n";
        }
    }

    // The `div` stays open until after the table: style()'s rules need the buttons and the table
    // to be siblings. The shared name "show" lets only one button be checked at a time, and "all"
    // is checked at the start.
    out << "<h2>Runs</h2>\n<div id=\"filter\">Show:\n"
        << "<input type=\"radio\" name=\"show\" id=\"show-all\" checked>"
        << "<label for=\"show-all\">all (" << runs.size() << ")</label>\n";
    for (const char *status : shown)
        out << "<input type=\"radio\" name=\"show\" id=\"show-" << status_class(status)
            << "\"><label for=\"show-" << status_class(status) << "\">" << status << " ("
            << counts[status] << ")</label>\n";
    out << "<table id=\"runs\">\n<tr><th>status</th><th>label</th><th>host</th><th>renderer</th>"
           "<th>GL version</th><th>date</th><th>time</th><th>cause</th><th>expected</th>"
           "<th>frame</th><th>diff</th></tr>\n";
    for (const RecordedRun &run : runs) {
        // The status is written unescaped, here and in the class, which holds only as long as
        // run_records.cpp gives nothing but its five fixed words.
        out << "<tr class=\"run " << status_class(run.status) << "\"><td class=\"status\">"
            << run.status
            << "</td><td class=\"label\">";
        if (!run.page_path.empty()) {
            std::error_code ignored;
            // The link is made relative to the page's folder, so that the page and the runs' pages
            // can be moved together: from /out, /out/a/run.html becomes "a/run.html". When no
            // relative path can be made the result is empty, and the path is used as it was found.
            const fs::path relative =
                fs::relative(fs::absolute(run.page_path, ignored), page_directory, ignored);
            out << "<a href=\"" << xml_text(relative.empty() ? run.page_path : relative.string())
                << "\">" << xml_text(run.label) << "</a>";
        } else {
            out << xml_text(run.label);
        }
        out << "</td><td>" << xml_text(run.host) << "</td><td class=\"renderer\">"
            << xml_text(run.renderer) << "</td><td>" << xml_text(run.gl_version) << "</td><td>"
            << xml_text(short_date(run.started)) << "</td><td class=\"time\">"
            << seconds_text(run.seconds) << "</td><td class=\"cause\">"
            << xml_text(run.cause) << "</td><td class=\"expectation\" title=\""
            << xml_text(run.expectation_said) << "\">" << xml_text(run.expectation) << "</td>"
            << thumbnail_cell("frame", run.frame_path, "no frame")
            << thumbnail_cell("diff", run.diff_path,
                              status_is_bad(run.status) ? "no diff" : "none: no wrong pixel")
            << "</tr>\n";
    }
    // The time is passed in by the caller and not taken here, so the same rows and pictures with
    // the same `generated` give the same page.
    out << "</table>\n</div>\n<footer>Made by reverse-blend-summary " << xml_text(generated)
        << ".</footer>\n</body>\n</html>\n";
    return out.str();
}

}  // namespace summary
