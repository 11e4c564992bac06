#include "run_sequence.h"

#include "html_report.h"
#include "report.h"
#include "terminal_text.h"
#include "verdict.h"

#include "picture/frame_image.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <future>
#include <iostream>
#include <sstream>
#include <system_error>

namespace check {

namespace {

constexpr double window_timeout = 10.0;  // seconds, for the window to show
constexpr double frame_timeout = 10.0;   // and then for a settled picture, and its redraw
constexpr double escape_timeout = 5.0;   // and for the program to end on Escape
// A typed key not acted on within this is sent to the window another way.
constexpr double key_typed_timeout = 2.0;
constexpr double probe_timeout = 10.0;  // for the driver to answer our questions
// Lines of the program's console report shown, and bytes of each.
constexpr int report_lines_shown = 40;
constexpr std::size_t report_line_bytes = 200;

// Any key but Escape makes the program draw its frame again.
const char *const redraw_key = "space";

volatile std::sig_atomic_t stop_signal = 0;

const Verdict stopped = could_not_judge("stopped by a signal");

// What the run found, kept for the files written after it.
struct CheckRun {
    std::optional<picture::DriverInfo> driver;
    std::optional<picture::Frame> frame;  // the redrawn frame, which the verdict is on
    // The first frame drawn once the window's size settled, when it differs
    // from the redrawn one.
    std::optional<picture::Frame> first_frame;
    std::string console_report;  // the program's, as shown
};

// The report indented, up to report_lines_shown lines, each cut at
// report_line_bytes; what is left is counted.  A Windows program's CRLF line
// ends are shown as ours.
std::string shown_report(const std::string &report)
{
    std::istringstream file(report);
    std::ostringstream text;
    long lines = 0;
    for (std::string line; std::getline(file, line); ++lines) {
        if (lines >= report_lines_shown)
            continue;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > report_line_bytes)
            line = line.substr(0, report_line_bytes) + " [... " +
                   std::to_string(line.size() - report_line_bytes) + " more bytes]";
        text << (line.empty() ? "" : "  ") << line << "\n";
    }
    if (lines > report_lines_shown)
        text << "  (" << lines - report_lines_shown << " more lines)\n";
    return text.str();
}

// Seconds that the program's end is waited for once its window is gone: its
// connection closes a moment before its end can be collected.
constexpr double ending_after_window_gone = 2.0;

// "was killed by SIGSEGV", "ended with exit status 3".
std::string how_it_ended(const ProgramEnding &ending)
{
    return ending.killed_by.empty() ? "ended with " + ending.description
                                    : "was killed by " + ending.killed_by;
}

// Why no `thing` ("window", "settled picture") came from the program.
std::string why_nothing_came(Harness &harness, const std::string &thing, double seconds)
{
    if (const auto ending = harness.program_ending(0.0))
        return "the program " + how_it_ended(*ending) + " before showing a " + thing;
    std::ostringstream text;
    text << "the program showed no " << thing << " within " << seconds << " s";
    return text.str();
}

// Why a picture is missing ("drawing the redrawn picture"), `failure` saying
// what was seen; when the program has ended, that comes first, since the
// rest follows from it.  A window that went is given a moment for its
// program's end to show.
std::string why_missing(Harness &harness, const Capture &capture, const std::string &picture,
                        const std::string &failure)
{
    const auto ending =
        harness.program_ending(capture.known_at_once ? ending_after_window_gone : 0.0);
    if (!ending)
        return failure;
    return "the program " + how_it_ended(*ending) + " before drawing " + picture + ": " +
           capture.failure;
}

// Waits up to `seconds` for the program to end, or for a stop.
std::optional<ProgramEnding> wait_for_program(Harness &harness, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    for (;;) {
        const auto ending = harness.program_ending(0.05);
        if (ending || stop_requested() || std::chrono::steady_clock::now() > deadline)
            return ending;
    }
}

// How the program's end on Escape went.
struct EscapeEnding {
    bool delivered = true;  // false: Escape never reached the window
    bool killed = false;    // the check had to end the program itself
    std::string fault;      // empty when it ended with exit status 1
};

// Delivers Escape to the window and waits for the program to end.  A
// program that has already ended cannot show how it ends on Escape, whatever
// its status.
EscapeEnding end_with_escape(Harness &harness)
{
    EscapeEnding result;
    if (const auto ending = harness.program_ending(0.0)) {
        result.fault = "the program " + how_it_ended(*ending) + " before Escape was sent";
        std::cout << "Escape: not sent, " << result.fault << ".\n";
        return result;
    }
    const KeyDelivery delivery = harness.deliver_escape(key_typed_timeout);
    result.delivered = delivery.delivered;
    std::cout << (result.delivered ? "Escape delivered: " : "Escape not delivered: ")
              << delivery.account << ".\n";
    // With the connection gone, what the program does next shows nothing.
    const bool worth_waiting = result.delivered && !harness.connection_lost();
    const auto ending = wait_for_program(harness, worth_waiting ? escape_timeout : 0.0);
    if (!ending) {
        harness.end_program();
        result.killed = true;
        if (result.delivered) {
            std::ostringstream text;
            text << "the program did not end within " << escape_timeout << " s of Escape";
            result.fault = text.str();
        }
        return result;
    }
    std::cout << "Escape: the program ended with " << ending->description << ".\n";
    if (!ending->exited_with(1))
        result.fault = "the program ended with " + ending->description +
                       " after Escape, not with exit status 1";
    return result;
}

void print_driver(const picture::DriverInfo &driver)
{
    std::cout << "Driver:\n"
              << "  Vendor: " << terminal_text(driver.vendor) << "\n"
              << "  Version: " << terminal_text(driver.version) << "\n"
              << "  Renderer: " << terminal_text(driver.renderer) << "\n"
              << "  GL_EXT_blend_subtract: "
              << (driver.lists_blend_subtract ? "listed" : "not listed") << "\n"
              << "  glBlendEquationEXT: " << driver.blend_equation_lookup() << "\n"
              << "Expected picture: " << picture::equation_name(driver.expected_equation())
              << "\n";
}

// "8/8/8": red/green/blue.
std::string colour_bits_text(const picture::ChannelBits &bits)
{
    return std::to_string(bits.red) + "/" + std::to_string(bits.green) + "/" +
           std::to_string(bits.blue);
}

// The bits of the colour buffer the frames are judged in, and what that
// allows each channel.
void print_colour_bits(const picture::ChannelBits &bits)
{
    const bool fewer_than_8 = std::min({bits.red, bits.green, bits.blue}) < 8;
    const bool all_fewer = std::max({bits.red, bits.green, bits.blue}) < 8;
    std::cout << "Colour buffer: " << colour_bits_text(bits)
              << " bits (red/green/blue); each channel judged within "
              << (all_fewer      ? "one of its codes"
                  : fewer_than_8 ? "one of its codes where it has fewer than 8 bits, else 3 of 255"
                                 : "3 of 255")
              << ".\n";
}

// How much of the window the drawing behind a frame covered, when that was
// less than all of it.
std::string drawn_note(const Capture &capture)
{
    const picture::Frame &frame = *capture.frame;
    if (capture.drawn_width == 0 ||
        (capture.drawn_width >= frame.width && capture.drawn_height >= frame.height))
        return {};
    std::ostringstream text;
    text << "what was drawn into the " << frame.width << "x" << frame.height
         << " window covered only " << capture.drawn_width << "x" << capture.drawn_height
         << " of it";
    return text.str();
}

FirstFrameEvidence first_frame_evidence(const Capture &first)
{
    FirstFrameEvidence evidence;
    evidence.drawn_note = drawn_note(first);
    if (first.earlier_width > 0) {
        std::ostringstream text;
        text << "the window was seen at " << first.earlier_width << "x" << first.earlier_height
             << " before it took its " << first.frame->width << "x" << first.frame->height
             << " size";
        evidence.resize_note = text.str();
        evidence.earlier_width = first.earlier_width;
        evidence.earlier_height = first.earlier_height;
    }
    return evidence;
}

// The verdict of a wait that ended early, or none when it served to its end;
// a program that ended meanwhile is named first.
std::optional<Verdict> wait_failed(Harness &harness)
{
    const std::optional<std::string> failure = harness.end_wait();
    if (stop_requested())
        return stopped;
    if (!failure)
        return std::nullopt;
    if (const auto ending = harness.program_ending(0.0))
        return could_not_judge("the program " + how_it_ended(*ending) + "; " + *failure);
    return could_not_judge(*failure);
}

Verdict run_check(const Options &options, Harness &harness, CheckRun &run)
{
    std::error_code error;
    // Held in UTF-8, whatever the locale's code page.
    if (!std::filesystem::exists(std::filesystem::u8path(options.program), error))
        return could_not_judge("no program to run at " + options.program + " (" +
                               (error ? error.message() : "No such file or directory") + ")");
    if (const auto failure = harness.prepare(options))
        return could_not_judge(*failure);
    if (stop_requested())
        return stopped;
    std::cout << "Checking " << terminal_text(options.program) << " on "
              << terminal_text(harness.place()) << ".\n";
    const auto start_program = [&]() -> std::optional<Verdict> {
        std::cout.flush();
        if (const auto failure = harness.start_program(options.program, options.program_arguments))
            return could_not_judge("cannot start " + options.program + ": " + *failure);
        return std::nullopt;
    };
    // No other client can be on a private place: the program starts at
    // once, while we connect and ask the driver.
    if (harness.place_is_private())
        if (const auto not_started = start_program())
            return *not_started;
    if (const auto failure = harness.connect())
        return could_not_judge(*failure);
    // The driver is asked while the program starts: neither waits for the other.
    harness.start_driver_probe();

    // The window judged is the program's own, not one of its title that was
    // there before.
    harness.begin_wait("looking at its windows", probe_timeout);
    harness.note_windows_before_start();
    if (const auto failed = wait_failed(harness))
        return *failed;
    if (!harness.place_is_private())
        if (const auto not_started = start_program())
            return *not_started;
    const picture::ProbeResult asked = harness.driver_answers(probe_timeout);
    if (stop_requested())
        return stopped;
    if (!asked.driver)
        return could_not_judge(asked.failure);
    run.driver = asked.driver;
    print_driver(*run.driver);

    harness.begin_wait("waiting for the window", window_timeout);
    const bool window = harness.find_window(window_timeout);
    if (const auto failed = wait_failed(harness))
        return *failed;
    if (!window)
        return could_not_judge(why_nothing_came(harness, "window", window_timeout));

    // Judged: the first frame drawn once the window's size settled, then the
    // frame drawn again on a key.  A window manager may resize the window as
    // it maps it, and the frame shown then may be one of the older size.
    harness.begin_wait("waiting for a settled picture", frame_timeout);
    Capture first = harness.settled_frame(frame_timeout);
    if (const auto failed = wait_failed(harness))
        return *failed;
    if (!first.frame && harness.program_running() && first.black_frame) {
        run.frame = std::move(first.black_frame);
        return nothing_presented(frame_timeout);
    }
    if (!first.frame)
        return could_not_judge(
            first.failure.empty()
                ? why_nothing_came(harness, "settled picture", frame_timeout)
                : why_missing(harness, first, "a settled picture",
                              first.known_at_once
                                  ? "no settled picture: " + first.failure
                                  : "no settled picture within " +
                                        std::to_string(static_cast<int>(frame_timeout)) +
                                        " s: " + first.failure));
    std::cout << "Captured the first " << first.frame->width << "x" << first.frame->height
              << " frame drawn once the window's size settled.\n";
    print_colour_bits(first.frame->bits);
    harness.begin_wait("waiting for the redrawn picture", key_typed_timeout + frame_timeout);
    Capture redrawn = harness.redrawn_frame(redraw_key, key_typed_timeout, frame_timeout);
    if (const auto failed = wait_failed(harness))
        return *failed;
    if (!redrawn.frame)
        return could_not_judge(
            redrawn.failure.empty()
                ? why_nothing_came(harness, "redrawn picture", frame_timeout)
                : why_missing(harness, redrawn, "the redrawn picture",
                              "no redrawn picture after the key " + std::string(redraw_key) +
                                  ": " + redrawn.failure));
    // Each frame held once (at 3840x2160 one is 25 MB): moved, not copied.
    run.frame = std::move(redrawn.frame);
    const FirstFrameEvidence evidence = first_frame_evidence(first);
    if (!(*first.frame == *run.frame))
        run.first_frame = std::move(first.frame);
    const picture::Frame &first_frame = run.first_frame ? *run.first_frame : *run.frame;
    std::cout << "Captured the " << run.frame->width << "x" << run.frame->height
              << " frame redrawn on the key " << redraw_key << ".\n";

    // Both frames are judged while the program ends on Escape, on a thread
    // that leaves the stop signals to this one, whose waits they cut short.
    std::future<Verdict> judging;
    {
        const StopSignalsHeld held;
        judging = std::async(std::launch::async, [&] {
            Verdict judged = judge_check(*run.driver, *run.frame, "");
            judge_first_frame(judged, *run.driver, first_frame, evidence);
            return judged;
        });
    }
    harness.begin_wait("delivering Escape", key_typed_timeout + escape_timeout);
    const EscapeEnding ending = end_with_escape(harness);
    if (const auto failed = wait_failed(harness))
        return *failed;
    // Done with the place: one of the check's own ends while the verdict is
    // written out.  What the program started goes first.
    harness.end_program();
    harness.release();
    Verdict verdict = judging.get();
    add_ending_fault(verdict, ending.fault);
    if (!ending.delivered)
        escape_not_delivered(verdict);
    if (!verdict.first_frame_note.empty())
        std::cout << "First frame: " << verdict.first_frame_note << "\n";
    if (verdict.pixel_counts)
        std::cout << "\n" << region_table(*verdict.pixel_counts) << "\n";
    std::cout << "The program's console report:\n";
    std::string unavailable;
    std::string report = shown_report(harness.program_report(unavailable));
    if (!unavailable.empty())
        report += "  (none: " + unavailable + ")\n";
    // The program's output to a file waits in its buffer until it exits.
    else if (ending.killed)
        report += std::string(report.empty() ? "  (none: " : "  (") +
                  "the check had to end the program, and the report it still held in its "
                  "buffer was lost with it)\n";
    run.console_report = report;
    std::cout << terminal_lines(run.console_report);
    return verdict;
}

// Writes the files asked for and says where each went; returns what could
// not be written ("the JUnit report could not be written to F (reason)").
std::vector<std::string> write_files(const Options &options, const Harness &harness,
                                     const CheckRun &run, const Verdict &verdict)
{
    std::vector<std::string> unwritten;
    // `what` as the start of a line and inside one: "Captured frame",
    // "the captured frame".  Whether it was written.
    auto say = [&](const picture::WriteResult &written, const std::string &line_start,
                   const std::string &what, const std::string &path) {
        if (written) {
            std::cout << line_start << " written to " << terminal_text(path) << "\n";
            return true;
        }
        std::cout << "Could not write " << what << " to " << terminal_text(path) << ": "
                  << written.error << "\n";
        unwritten.push_back(what + " could not be written to " + path + " (" + written.error +
                            ")");
        return false;
    };
    // Each picture encoded once, for its file and the page alike.
    const bool paged = !options.html.empty();
    std::optional<picture::EncodedPng> frame_png, diff_png;
    if (run.frame && (paged || !options.png.empty()))
        frame_png = picture::encode_png(*run.frame);
    const auto &counts = verdict.pixel_counts;
    if (run.frame && counts && counts->wrong() > 0 && (paged || !options.diff.empty()))
        diff_png = picture::encode_png(picture::mismatch_image(
            *run.frame, picture::program_rendering(verdict.equation)));
    // The pictures written, which a failing JUnit case names.
    std::vector<std::string> attachments;
    if (!options.png.empty() && frame_png &&
        say(picture::write_png(options.png, *frame_png), "Captured frame", "the captured frame",
            options.png))
        attachments.push_back(options.png);
    if (!options.diff.empty() && diff_png &&
        say(picture::write_png(options.diff, *diff_png), "Diff (wrong pixels in magenta)",
            "the diff", options.diff))
        attachments.push_back(options.diff);
    if (!options.junit.empty()) {
        // In place on our own output (/dev/stdout): after what we said so far.
        std::cout.flush();
        say(write_junit(options.junit, verdict, {harness.place_name(), run.driver, attachments}),
            "JUnit report", "the JUnit report", options.junit);
    }
    if (paged) {
        HtmlContext page;
        page.verdict_line = verdict_line(verdict, unwritten);
        page.display = harness.place_name();
        page.program = options.program;
        page.driver = run.driver;
        if (run.frame)
            page.colour_buffer_bits = colour_bits_text(run.frame->bits);
        page.frame = frame_png;
        page.diff = diff_png;
        if (run.frame && run.driver)
            page.expected = picture::encode_png(picture::expected_frame(
                run.frame->width, run.frame->height,
                picture::program_rendering(run.driver->expected_equation())));
        if (run.first_frame)
            page.first_frame = picture::encode_png(*run.first_frame);
        page.console_report = run.console_report;
        page.version = REVERSE_BLEND_VERSION;
        page.host = host_name();
        page.time = std::time(nullptr);
        std::cout.flush();
        say(write_html(options.html, verdict, page), "HTML page", "the HTML page", options.html);
    }
    return unwritten;
}

}  // namespace

bool stop_requested() { return stop_signal != 0; }

void request_stop(int reason)
{
    if (stop_signal == 0)
        stop_signal = reason;
}

int stop_reason() { return stop_signal; }

int run_and_report(const Options &options, Harness &harness)
{
    CheckRun run;
    const Verdict verdict = run_check(options, harness, run);
    if (stop_requested())
        return exit_status(Outcome::error);
    // Its clients gone, a place of the check's own ends while the files are
    // written.
    harness.release();
    std::cout << "\n";
    const std::vector<std::string> unwritten = write_files(options, harness, run, verdict);
    // A report asked for and missing must not pass for success.  One line,
    // the last, whatever the paths and the driver's words in it hold.
    std::cout << terminal_text(verdict_line(verdict, unwritten)) << "\n";
    return unwritten.empty() ? exit_status(verdict.outcome) : exit_status(Outcome::error);
}

}  // namespace check
