/*
 * Turns run records and repeat records into the console's text. console_pieces lays a record out
 * as keyed pieces in the order of the run; console_text joins them at once, while ConsoleProgress
 * prints those whose key it has not shown yet. Verdict lines are put together from a head and a
 * reason, and bounded_verdict_line keeps them within longest_verdict_line. The verdict line
 * functions return their text as it is, and the console functions pass it through terminal_text
 * when they print it.
 */
#include "report.h"

#include "terminal_text.h"

#include "picture/pixel_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#ifdef _WIN32
#include "picture/wide_text.h"

#include <windows.h>
#else
#include <unistd.h>
#endif

using picture::Region;

namespace {

// The verdict line's beginning: the outcome and what could not be written.
std::string line_head(const Verdict &verdict, const std::vector<std::string> &unwritten)
{
    std::string line = outcome_name(verdict.outcome);
    // Two failed files A and B after a PASS give "PASS, but A; B: ".
    for (std::size_t i = 0; i < unwritten.size(); ++i)
        line += (i == 0 ? ", but " : "; ") + unwritten[i];
    return line + ": ";
}

// Takes 20 bytes, which bounded_verdict_line sets aside before it cuts. Its promise is kept by the
// "reasons" piece of console_pieces.
const char *const said_in_full = " ... (in full above)";

// A piece of the console text, known by a key so that it is shown once.
struct ConsolePiece {
    // The key, not the text, decides whether a piece was shown: a piece whose text changes after
    // it was printed is not printed again.
    std::string key, text;
};

std::string driver_text(const picture::DriverInfo &driver)
{
    return "Driver:\n  Vendor: " + terminal_text(driver.vendor) +
           "\n  Version: " + terminal_text(driver.version) +
           "\n  Renderer: " + terminal_text(driver.renderer) +
           "\n  GL_EXT_blend_subtract: " +
           (driver.lists_blend_subtract ? "listed" : "not listed") +
           "\n  glBlendEquationEXT: " + driver.blend_equation_lookup() +
           "\nExpected picture: " + picture::equation_name(driver.expected_equation()) + "\n";
}

// The bits of the colour buffer the frames are judged in, and what that
// allows each channel.
std::string colour_bits_line(const picture::ChannelBits &bits)
{
    // 5/6/5 is "one of its codes" throughout, 8/8/4 gets the mixed wording, and 8/8/8 gets "3 of
    // 255". This only words the tolerance, so it must be kept in step with the code that judges
    // the pixels.
    const bool fewer_than_8 = std::min({bits.red, bits.green, bits.blue}) < 8;
    const bool all_fewer = std::max({bits.red, bits.green, bits.blue}) < 8;
    return "Colour buffer: " + colour_bits_text(bits) +
           " bits (red/green/blue); each channel judged within " +
           (all_fewer      ? "one of its codes"
            : fewer_than_8 ? "one of its codes where it has fewer than 8 bits, else 3 of 255"
                           : "3 of 255") +
           ".\n";
}

std::string escape_text(const EscapeRecord &escape)
{
    // When Escape was not sent, only `fault` is told; how it was delivered and how the program
    // ended are not looked at.
    if (!escape.sent)
        return "Escape: not sent, " + terminal_text(escape.fault) + ".\n";
    std::string text = (escape.delivered ? "Escape delivered: " : "Escape not delivered: ") +
                       terminal_text(escape.account) + ".\n";
    if (escape.ending)
        text += "Escape: the program ended with " + terminal_text(escape.ending->description) +
                ".\n";
    return text;
}

std::string file_text(const WrittenFile &file)
{
    // An empty error is what marks a file as written, and its note is shown only in that case.
    if (file.error.empty())
        return std::string(output_line_start(file.kind)) + " written to " +
               terminal_text(file.path) +
               (file.note.empty() ? "" : " (" + terminal_text(file.note) + ")") + "\n";
    return std::string("Could not write ") + output_phrase(file.kind) + " to " +
           terminal_text(file.path) + ": " + terminal_text(file.error) + "\n";
}

// The notes of `step`, each a line of its own.
void add_notes(std::vector<ConsolePiece> &pieces, const RunRecord &record, RunStep step)
{
    // The key holds the note's place in the whole list, not within its step. Notes must therefore
    // only be appended while ConsoleProgress is printing: one inserted earlier would take over a
    // key already shown and be left out.
    for (std::size_t i = 0; i < record.notes.size(); ++i)
        if (record.notes[i].step == step)
            pieces.push_back({"note " + std::to_string(i),
                              terminal_text(record.notes[i].text) + "\n"});
}

// Everything before the verdict line, in the order the run tells it.
std::vector<ConsolePiece> console_pieces(const RunRecord &record)
{
    // Each piece appears as soon as its field is filled. For the output of ConsoleProgress to
    // match console_text, the fields must be filled in the order used here, since a field filled
    // late is printed after pieces that belong behind it.
    std::vector<ConsolePiece> pieces;
    add_notes(pieces, record, RunStep::prepare);
    if (!record.place.empty())
        pieces.push_back({"place", "Checking " + terminal_text(record.program) + " on " +
                                       terminal_text(record.place) + ".\n"});
    add_notes(pieces, record, RunStep::windows);
    if (record.driver)
        pieces.push_back({"driver", driver_text(*record.driver)});
    add_notes(pieces, record, RunStep::settled_frame);
    if (record.first_frame)
        pieces.push_back({"first frame", "Captured the first " +
                                             std::to_string(record.first_frame->width) + "x" +
                                             std::to_string(record.first_frame->height) +
                                             " frame drawn once the window's size settled.\n"});
    if (record.colour_bits)
        pieces.push_back({"colour bits", colour_bits_line(*record.colour_bits)});
    add_notes(pieces, record, RunStep::redrawn_frame);
    if (record.redrawn_frame)
        pieces.push_back({"redrawn frame", "Captured the " +
                                               std::to_string(record.redrawn_frame->width) + "x" +
                                               std::to_string(record.redrawn_frame->height) +
                                               " frame redrawn on the key " +
                                               terminal_text(record.redraw_key) + ".\n"});
    if (record.escape)
        pieces.push_back({"escape", escape_text(*record.escape)});
    add_notes(pieces, record, RunStep::release);
    // Everything below waits for the verdict, the files and the expectation included, even if the
    // record holds them sooner.
    if (!record.verdict)
        return pieces;
    const Verdict &verdict = *record.verdict;
    if (!verdict.first_frame_note.empty())
        pieces.push_back({"first frame note",
                          "First frame: " + terminal_text(verdict.first_frame_note) + "\n"});
    if (verdict.pixel_counts)
        pieces.push_back({"regions", "\n" + region_table(*verdict.pixel_counts) + "\n"});
    if (const std::string measured = measurement_text(verdict.measurements); !measured.empty())
        pieces.push_back({"measurements", terminal_lines(measured) + "\n"});
    // The same sum that bounded_verdict_line tests, so the reason is given in full here just when
    // the line is cut. The head counts too: a failed write that brings it to 120 bytes pushes a
    // reason of 190 over the limit of 300.
    if (record_line_head(record).size() + verdict.reason.size() > longest_verdict_line)
        pieces.push_back({"reasons", "The verdict in full: " + terminal_text(verdict.reason) +
                                         "\n"});
    if (record.program_report)
        pieces.push_back({"program report", "The program's console report:\n" +
                                                terminal_lines(*record.program_report)});
    // The blank line before the files has a key of its own so that repeated calls print it once;
    // it comes even when no file was asked for.
    pieces.push_back({"files", "\n"});
    // A PASS that was to pass needs no word.
    if (record.expectation &&
        !(record.expectation->met && record.expectation->expected.status == Outcome::pass))
        pieces.push_back({"expectation", terminal_text(record.expectation->said) + "\n"});
    // Keyed by position, like the notes: a file's error and note must be final before the record
    // is first shown with it, as a later change would not be printed.
    for (std::size_t i = 0; i < record.files.size(); ++i)
        pieces.push_back({"file " + std::to_string(i), file_text(record.files[i])});
    return pieces;
}

}  // namespace

std::string bounded_verdict_line(const std::string &head, const std::string &reason)
{
    // Lengths are in bytes, not characters, and a line of exactly the limit is left whole.
    if (head.size() + reason.size() <= longest_verdict_line)
        return head + reason;
    // Cut after the last whole reason that fits, else after a word; the
    // reasons in full are shown above the line.
    const std::size_t room =
        longest_verdict_line > head.size() + std::strlen(said_in_full)
            ? longest_verdict_line - head.size() - std::strlen(said_in_full)
            : 0;
    // The search takes a separator that starts at `room` or before, so what is kept fits. With a
    // head of 40 bytes the room is 300 - 40 - 20 = 240; a last "; " at 180 keeps 180 bytes and
    // makes a line of 240. A cut at 0 is refused here because it would keep nothing of the reason.
    std::size_t cut = reason.rfind("; ", room);
    if (cut == std::string::npos || cut == 0)
        cut = reason.rfind(' ', room);
    // No space within the room: the reason is cut in the middle of a word.
    if (cut == std::string::npos)
        cut = room;
    // With a head of 290 bytes the room and the cut are 0 and this line has 310 bytes; the step
    // below then keeps 280 bytes of the head and puts the mark after them, 300 in all.
    std::string line = head + reason.substr(0, cut) + said_in_full;
    // What could not be written is the head; the line stays within bounds
    // all the same.
    if (line.size() > longest_verdict_line)
        line = line.substr(0, longest_verdict_line - std::strlen(said_in_full)) + said_in_full;
    return line;
}

std::string verdict_line(const Verdict &verdict, const std::vector<std::string> &unwritten)
{
    return bounded_verdict_line(line_head(verdict, unwritten), verdict.reason);
}

bool verdict_line_shortened(const Verdict &verdict, const std::vector<std::string> &unwritten)
{
    // Measures the head without an expectation. For a record held to one, the length that counts
    // is that of record_line_head, which console_pieces uses.
    return line_head(verdict, unwritten).size() + verdict.reason.size() > longest_verdict_line;
}

std::string record_line_head(const RunRecord &record)
{
    // A PASS that was expected reads like a run without an expectation.
    if (!record.expectation || (record.expectation->met &&
                                record.expectation->expected.status == Outcome::pass))
        return line_head(record.verdict_so_far(), record.unwritten());
    // Held to an expectation: said after the status, which stays first.
    const ExpectationResult &held = *record.expectation;
    const Expectation &expected = held.expected;
    std::string line = outcome_name(record.verdict_so_far().outcome);
    if (held.met)
        line += ", as expected (" + expected.source + ")";
    else
        line += ", but " + std::string(outcome_name(expected.status)) +
                (expected.cause.empty() ? "" : " with \"" + expected.cause + "\"") +
                " was expected (" + expected.source + ")";
    const std::vector<std::string> unwritten = record.unwritten();
    // An unmet expectation has already said "but", so the files follow it with "; ". A met one has
    // not: "FAIL, as expected (S), but A; B: ".
    for (std::size_t i = 0; i < unwritten.size(); ++i)
        line += (i == 0 && held.met ? ", but " : "; ") + unwritten[i];
    return line + ": ";
}

std::string verdict_line(const RunRecord &record)
{
    // Tested here because record_line_head would otherwise speak for the unfinished run through
    // verdict_so_far.
    if (!record.verdict)
        return "";
    return bounded_verdict_line(record_line_head(record), record.verdict->reason);
}

std::string host_name()
{
#ifdef _WIN32
    // gethostname would need Winsock started first.
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // The size passed in counts the terminating null, which MAX_COMPUTERNAME_LENGTH leaves out.
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? picture::utf8_text(name) : "unknown";
#else
    // The last byte is kept from gethostname and stays zero, since a name that was cut need not
    // come back terminated.
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "unknown";
#endif
}

std::string region_table(const picture::PixelCounts &counts)
{
    std::ostringstream out;
    // The column widths are minimums, so large counts widen a row: two counts of 20 characters
    // beside a name of up to 12 take 57 bytes.
    char line[96];
    std::snprintf(line, sizeof line, "  %-12s %8s %8s\n", "region", "judged", "wrong");
    out << line;
    // The index serves both as the slot in `regions` and as the Region's value, so the two must
    // keep the same numbering from 0.
    for (int i = 0; i < picture::region_count; ++i) {
        const picture::RegionCounts &result = counts.regions[i];
        std::snprintf(line, sizeof line, "  %-12s %8ld %8ld\n",
                      picture::region_name(static_cast<Region>(i)), result.judged, result.wrong);
        out << line;
        // The first wrong pixel is read only when there is one.
        if (result.wrong > 0)
            out << picture::describe_probe(result.first_wrong, "      ");
    }
    std::snprintf(line, sizeof line, "  %-12s %8ld %8ld\n", "all", counts.judged(), counts.wrong());
    out << line;
    return out.str();
}

std::string colour_bits_text(const picture::ChannelBits &bits)
{
    return std::to_string(bits.red) + "/" + std::to_string(bits.green) + "/" +
           std::to_string(bits.blue);
}

std::string console_text(const RunRecord &record)
{
    std::string text;
    for (const ConsolePiece &piece : console_pieces(record))
        text += piece.text;
    if (record.verdict)
        text += terminal_text(verdict_line(record)) + "\n";
    return text;
}

void ConsoleProgress::show(const RunRecord &record)
{
    // All pieces are built anew on each call; insert reports true only for a key not met before,
    // which lets just the new ones through.
    for (const ConsolePiece &piece : console_pieces(record))
        if (shown_.insert(piece.key).second)
            out_ << piece.text;
    // Flushed so that a reader sees each step while the run goes on, even through a buffered
    // stream.
    out_.flush();
}

void ConsoleProgress::finish(const RunRecord &record)
{
    // Prints what has not been shown yet, so the verdict line comes last even if `show` was not
    // called before.
    show(record);
    if (record.verdict)
        out_ << terminal_text(verdict_line(record)) << "\n";
    out_.flush();
}

std::string repeat_run_line(std::size_t number, int asked, const RunRecord &run)
{
    return "Run " + std::to_string(number) + " of " + std::to_string(asked) + ": " +
           terminal_text(verdict_line(run)) + "\n";
}

std::string repeat_console_text(const RepeatRecord &repeat)
{
    std::ostringstream out;
    char seconds[32];
    // Milliseconds to seconds with one decimal: 12340 ms reads "12.3".
    std::snprintf(seconds, sizeof seconds, "%.1f",
                  static_cast<double>(repeat.ended_ms - repeat.started_ms) / 1000.0);
    out << "\n" << repeat.runs.size() << " of " << repeat.runs_asked << " runs ended, "
        << repeat.lanes << (repeat.lanes == 1 ? " at a time" : " side by side") << ", in "
        << seconds << " s.\n";
    for (Outcome outcome : {Outcome::pass, Outcome::skip, Outcome::fail, Outcome::error})
        if (const int runs = runs_with(repeat, outcome); runs > 0) {
            char line[64];
            std::snprintf(line, sizeof line, "  %-6s %6d\n", outcome_name(outcome), runs);
            out << line;
        }
    const std::vector<CauseCount> causes = worst_causes(repeat);
    // An empty repeat has ERROR as its worst outcome but no causes; without the first test the
    // heading would stand over an empty list.
    if (!repeat.runs.empty() && worst_outcome(repeat) != Outcome::pass) {
        out << "Causes of " << outcome_name(worst_outcome(repeat)) << ", by runs:\n";
        for (const CauseCount &cause : causes)
            out << "  " << cause.runs << "  " << terminal_text(cause.reason) << "\n";
    }
    if (repeat.expectation &&
        !(repeat.expectation->met && repeat.expectation->expected.status == Outcome::pass))
        out << terminal_text(repeat.expectation->said) << "\n";
    out << "\n";
    for (const WrittenFile &file : repeat.files)
        out << file_text(file);
    out << terminal_text(repeat_verdict_line(repeat)) << "\n";
    return out.str();
}
