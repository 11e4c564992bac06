#include "run_sequence.h"

#include "html_report.h"
#include "json_report.h"
#include "junit_report.h"
#include "report.h"
#include "run_record.h"
#include "verdict.h"

#include "picture/frame_image.h"

#include <algorithm>
#include <atomic>
#include <csignal>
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

// The stop asked for (its reason), 0 while none, or stops_closed once the
// run has ended and its status is the verdict's.  Set from signal handlers
// on any thread: a lock-free atomic, changed once.
constexpr int stops_closed = -1;
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

bool verdict_printed = false;

const Verdict stopped = could_not_judge("stopped by a signal");

// The run as it goes: its record, shown on the console as it fills, and
// the frames, kept for the files written after it.
struct CheckRun {
    explicit CheckRun(Harness &run_harness) : harness(run_harness) {}

    RunRecord record;
    ConsoleProgress console{std::cout};
    Harness &harness;
    std::optional<picture::Frame> frame;  // the redrawn frame, which the verdict is on
    // The first frame drawn once the window's size settled, when it differs
    // from the redrawn one.
    std::optional<picture::Frame> first_frame;

    // Takes what the back end said and shows what is new.
    void show()
    {
        for (RunNote &note : harness.take_notes())
            record.notes.push_back(std::move(note));
        console.show(record);
    }
    // How the program ended, waited for up to `seconds`, and kept in the
    // record when it did.
    std::optional<ProgramEnding> ending(double seconds)
    {
        auto ended = harness.program_ending(seconds);
        if (ended)
            record.program_ending = ended;
        return ended;
    }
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
std::string why_nothing_came(CheckRun &run, const std::string &thing, double seconds)
{
    if (const auto ending = run.ending(0.0))
        return "the program " + how_it_ended(*ending) + " before showing a " + thing;
    std::ostringstream text;
    text << "the program showed no " << thing << " within " << seconds << " s";
    return text.str();
}

// Why a picture is missing ("drawing the redrawn picture"), `failure` saying
// what was seen; when the program has ended, that comes first, since the
// rest follows from it.  A window that went is given a moment for its
// program's end to show.
std::string why_missing(CheckRun &run, const Capture &capture, const std::string &picture,
                        const std::string &failure)
{
    const auto ending = run.ending(capture.known_at_once ? ending_after_window_gone : 0.0);
    if (!ending)
        return failure;
    return "the program " + how_it_ended(*ending) + " before drawing " + picture + ": " +
           capture.failure;
}

// Waits up to `seconds` for the program to end, or for a stop.
std::optional<ProgramEnding> wait_for_program(CheckRun &run, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    for (;;) {
        const auto ending = run.ending(0.05);
        if (ending || stop_requested() || std::chrono::steady_clock::now() > deadline)
            return ending;
    }
}

// Delivers Escape to the window and waits for the program to end.  A
// program that has already ended cannot show how it ends on Escape, whatever
// its status.
EscapeRecord end_with_escape(CheckRun &run)
{
    Harness &harness = run.harness;
    EscapeRecord result;
    if (const auto ending = run.ending(0.0)) {
        result.fault = "the program " + how_it_ended(*ending) + " before Escape was sent";
        return result;
    }
    result.sent = true;
    const KeyDelivery delivery = harness.deliver_escape(key_typed_timeout);
    result.delivered = delivery.delivered;
    result.account = delivery.account;
    // With the connection gone, what the program does next shows nothing.
    const bool worth_waiting = result.delivered && !harness.connection_lost();
    result.ending = wait_for_program(run, worth_waiting ? escape_timeout : 0.0);
    if (!result.ending) {
        harness.end_program();
        result.killed = true;
        if (result.delivered) {
            std::ostringstream text;
            text << "the program did not end within " << escape_timeout << " s of Escape";
            result.fault = text.str();
        }
        return result;
    }
    if (!result.ending->exited_with(1))
        result.fault = "the program ended with " + result.ending->description +
                       " after Escape, not with exit status 1";
    return result;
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

// Notes which frames the window presented besides the first and the redrawn
// one, all judged, and how many more went unjudged.
void note_other_frames(RunRecord &record, const std::vector<Capture> &others, int not_kept)
{
    if (!others.empty())
        record.notes.push_back(
            {RunStep::redrawn_frame,
             "Also judged: " + std::to_string(others.size()) + " other frame" +
                 (others.size() == 1 ? "" : "s") +
                 " the window presented, each read as it was drawn."});
    if (not_kept > 0)
        record.notes.push_back(
            {RunStep::redrawn_frame,
             "Not judged: " + std::to_string(not_kept) + " more frame" +
                 (not_kept == 1 ? "" : "s") +
                 " the window presented while it kept changing: only the first few of each "
                 "wait are kept."});
}

// The verdict of a wait that ended early, or none when it served to its end;
// a program that ended meanwhile is named first.
std::optional<Verdict> wait_failed(CheckRun &run)
{
    const std::optional<std::string> failure = run.harness.end_wait();
    run.show();
    if (stop_requested())
        return stopped;
    if (!failure)
        return std::nullopt;
    if (const auto ending = run.ending(0.0))
        return could_not_judge("the program " + how_it_ended(*ending) + "; " + *failure);
    return could_not_judge(*failure);
}

FrameSize size_of(const picture::Frame &frame) { return {frame.width, frame.height}; }

Verdict run_check(const Options &options, CheckRun &run)
{
    Harness &harness = run.harness;
    RunRecord &record = run.record;
    std::error_code error;
    // Held in UTF-8, whatever the locale's code page.
    if (!std::filesystem::exists(std::filesystem::u8path(options.program), error))
        return could_not_judge("no program to run at " + options.program + " (" +
                               (error ? error.message() : "No such file or directory") + ")");
    const auto prepared = harness.prepare(options);
    run.show();
    if (prepared)
        return could_not_judge(*prepared);
    if (stop_requested())
        return stopped;
    record.place = harness.place();
    record.place_name = harness.place_name();
    record.place_is_private = harness.place_is_private();
    run.show();
    const auto start_program = [&]() -> std::optional<Verdict> {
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
    if (const auto failed = wait_failed(run))
        return *failed;
    if (!harness.place_is_private())
        if (const auto not_started = start_program())
            return *not_started;
    const picture::ProbeResult asked = harness.driver_answers(probe_timeout);
    if (stop_requested())
        return stopped;
    if (!asked.driver)
        return could_not_judge(asked.failure);
    record.driver = asked.driver;
    run.show();

    harness.begin_wait("waiting for the window", window_timeout);
    const bool window = harness.find_window(window_timeout);
    if (const auto failed = wait_failed(run))
        return *failed;
    if (!window)
        return could_not_judge(why_nothing_came(run, "window", window_timeout));

    // Judged: the first frame drawn once the window's size settled, then the
    // frame drawn again on a key.  A window manager may resize the window as
    // it maps it, and the frame shown then may be one of the older size.
    harness.begin_wait("waiting for a settled picture", frame_timeout);
    Capture first = harness.settled_frame(frame_timeout);
    if (const auto failed = wait_failed(run))
        return *failed;
    if (!first.frame && harness.program_running() && first.black_frame) {
        run.frame = std::move(first.black_frame);
        return nothing_presented(frame_timeout);
    }
    if (!first.frame)
        return could_not_judge(
            first.failure.empty()
                ? why_nothing_came(run, "settled picture", frame_timeout)
                : why_missing(run, first, "a settled picture",
                              first.known_at_once
                                  ? "no settled picture: " + first.failure
                                  : "no settled picture within " +
                                        std::to_string(static_cast<int>(frame_timeout)) +
                                        " s: " + first.failure));
    record.first_frame = size_of(*first.frame);
    record.colour_bits = first.frame->bits;
    record.redraw_key = redraw_key;
    run.show();
    harness.begin_wait("waiting for the redrawn picture", key_typed_timeout + frame_timeout);
    Capture redrawn = harness.redrawn_frame(redraw_key, key_typed_timeout, frame_timeout);
    if (const auto failed = wait_failed(run))
        return *failed;
    // The key reached the window and nothing was drawn into it after: the
    // first frame is all it showed, and what is judged.
    const bool stopped_presenting =
        !redrawn.frame && redrawn.nothing_drawn && harness.program_running();
    if (stopped_presenting) {
        std::ostringstream text;
        text << "The window presented nothing after the key " << redraw_key << " within "
             << key_typed_timeout + frame_timeout << " s: judging the first frame alone.";
        record.notes.push_back({RunStep::redrawn_frame, text.str()});
    } else if (!redrawn.frame)
        return could_not_judge(
            redrawn.failure.empty()
                ? why_nothing_came(run, "redrawn picture", frame_timeout)
                : why_missing(run, redrawn, "the redrawn picture",
                              "no redrawn picture after the key " + std::string(redraw_key) +
                                  ": " + redrawn.failure));
    const FirstFrameEvidence evidence = first_frame_evidence(first);
    // Each frame held once (at 3840x2160 one is 25 MB): moved, not copied.
    if (stopped_presenting) {
        run.frame = std::move(first.frame);
    } else {
        run.frame = std::move(redrawn.frame);
        if (!(*first.frame == *run.frame))
            run.first_frame = std::move(first.frame);
        record.redrawn_frame = size_of(*run.frame);
        record.first_frame_differs = run.first_frame.has_value();
    }
    // The frames the window presented besides those two, in the order it
    // did: before the first frame settled, after it and before the key,
    // after the key and before the redrawn frame settled.
    std::vector<Capture> others = std::move(first.presented_before);
    for (std::vector<Capture> *more : {&redrawn.presented_before_key, &redrawn.presented_before})
        for (Capture &other : *more)
            others.push_back(std::move(other));
    note_other_frames(record, others, first.presented_not_kept + redrawn.presented_not_kept);
    run.show();

    // All frames are judged while the program ends on Escape, on a thread
    // that leaves the stop signals to this one, whose waits they cut short;
    // the judging hears the stop too, and gives up at once.  One budget for
    // all of them, which their searches share.
    JudgingBudget budget(stop_requested);
    budget.allow(*run.frame);
    if (run.first_frame)
        budget.allow(*run.first_frame);
    for (const Capture &other : others)
        budget.allow(*other.frame);
    std::future<Verdict> judging;
    {
        const StopSignalsHeld held;
        judging = std::async(std::launch::async, [&] {
            name_this_thread("judging");
            Verdict judged = judge_check(*record.driver, *run.frame, "", budget);
            if (stopped_presenting) {
                presentation_stopped(judged, redraw_key, key_typed_timeout + frame_timeout);
                return judged;
            }
            const Verdict redrawn_alone = judged;
            judge_first_frame(judged, *record.driver,
                              run.first_frame ? *run.first_frame : *run.frame, evidence, budget);
            if (!judged.first_frame_fault.empty())
                return judged;
            // A presented frame wrong where the redrawn one is right FAILs
            // as a first frame would: the oldest such frame is named.
            for (Capture &other : others) {
                Verdict with_other = redrawn_alone;
                judge_first_frame(with_other, *record.driver, *other.frame,
                                  first_frame_evidence(other), budget);
                if (!with_other.first_frame_fault.empty()) {
                    run.first_frame = std::move(other.frame);
                    return with_other;
                }
            }
            return judged;
        });
    }
    harness.begin_wait("delivering Escape", key_typed_timeout + escape_timeout);
    record.escape = end_with_escape(run);
    run.show();
    if (const auto failed = wait_failed(run))
        return *failed;
    // Done with the place: one of the check's own ends while the verdict is
    // written out.  What the program started goes first.
    harness.end_program();
    harness.release();
    run.show();
    Verdict verdict = judging.get();
    if (stop_requested())
        return stopped;
    add_ending_fault(verdict, record.escape->fault);
    if (!record.escape->delivered)
        escape_not_delivered(verdict);
    std::string unavailable;
    std::string report = shown_report(harness.program_report(unavailable));
    if (!unavailable.empty())
        report += std::string(report.empty() ? "  (none: " : "  (") + unavailable + ")\n";
    // The program's output to a file waits in its buffer until it exits.
    else if (record.escape->killed)
        report += std::string(report.empty() ? "  (none: " : "  (") +
                  "the check had to end the program, and the report it still held in its "
                  "buffer was lost with it)\n";
    record.program_report = report;
    return verdict;
}

// Attachment paths relative to --junit-base, else to the report's own
// directory, as a CI finds them from where it reads the report.
JunitSettings junit_settings(const Options &options)
{
    JunitSettings settings;
    settings.attachment_base =
        !options.junit_base.empty()
            ? options.junit_base
            : std::filesystem::path(options.junit).parent_path().string();
    if (settings.attachment_base.empty())
        settings.attachment_base = ".";
    return settings;
}

// Writes the files asked for, each recorded as it goes and shown on the
// console.
void write_files(const Options &options, CheckRun &run)
{
    RunRecord &record = run.record;
    const Verdict &verdict = *record.verdict;
    const auto recorded = [&](OutputKind kind, const std::string &path,
                              const picture::WriteResult &written) {
        record.files.push_back({kind, path, written.error, written.note});
        run.console.show(record);
    };
    // Each picture encoded once, for its file and the page alike.
    const bool paged = !options.html.empty();
    PagePictures pictures;
    if (run.frame && (paged || !options.png.empty()))
        pictures.frame = picture::encode_png(*run.frame);
    const auto &counts = verdict.pixel_counts;
    if (run.frame && counts && counts->wrong() > 0 && (paged || !options.diff.empty()))
        pictures.diff = picture::encode_png(picture::mismatch_image(
            *run.frame, picture::program_rendering(verdict.equation)));
    if (!options.png.empty() && pictures.frame)
        recorded(OutputKind::frame, options.png, picture::write_png(options.png, *pictures.frame));
    if (!options.diff.empty() && pictures.diff)
        recorded(OutputKind::diff, options.diff, picture::write_png(options.diff, *pictures.diff));
    // Each report in place on our own output (/dev/stdout) comes after what
    // we said so far: the console is shown and flushed before each.
    if (!options.junit.empty())
        recorded(OutputKind::junit, options.junit,
                 write_junit(options.junit, record, junit_settings(options)));
    if (paged) {
        if (run.frame && record.driver)
            pictures.expected = picture::encode_png(picture::expected_frame(
                run.frame->width, run.frame->height,
                picture::program_rendering(record.driver->expected_equation())));
        if (run.first_frame)
            pictures.first_frame = picture::encode_png(*run.first_frame);
        recorded(OutputKind::html, options.html, write_html(options.html, record, pictures));
    }
    if (!options.json.empty())
        recorded(OutputKind::json, options.json, write_json(options.json, record));
}

}  // namespace

bool stop_requested() { return stop_signal.load() > 0; }

void request_stop(int reason)
{
    int none = 0;
    stop_signal.compare_exchange_strong(none, reason);
}

int stop_reason() { return std::max(stop_signal.load(), 0); }

bool close_stops()
{
    int none = 0;
    if (stop_signal.compare_exchange_strong(none, stops_closed))
        return false;
    // The stop came after the verdict line, whose status it is not.
    if (verdict_printed)
        std::cout << "reverse-blend-check: stopped after the verdict above; the exit status is "
                     "the stop's\n"
                  << std::flush;
    return true;
}

int run_and_report(const Options &options, Harness &harness)
{
    CheckRun run(harness);
    RunRecord &record = run.record;
    record.check_version = REVERSE_BLEND_VERSION;
    record.host = host_name();
    record.program = options.program;
    record.program_arguments = options.program_arguments;
    record.started_ms = now_ms();
    Verdict verdict = run_check(options, run);
    if (stop_requested())
        return exit_status(Outcome::error);
    // Its clients gone, a place of the check's own ends while the files are
    // written.
    harness.release();
    for (RunNote &note : harness.take_notes())
        record.notes.push_back(std::move(note));
    record.judged_ms = now_ms();
    record.name = !options.name.empty() ? options.name : default_run_name(record);
    record.verdict = std::move(verdict);
    run.console.show(record);
    write_files(options, run);
    // No verdict once a stop has come: the status will be the stop's.  The
    // line is written whole, no stop signal breaking into its write.
    const StopSignalsHeld held;
    if (stop_requested())
        return exit_status(Outcome::error);
    // A report asked for and missing must not pass for success.  One line,
    // the last, whatever the paths and the driver's words in it hold.
    run.console.finish(record);
    verdict_printed = true;
    return record.exit_status();
}

}  // namespace check
