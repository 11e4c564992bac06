#include "run_sequence.h"

#include "html_report.h"
#include "json_reading.h"
#include "json_report.h"
#include "junit_report.h"
#include "repeat_record.h"
#include "report.h"
#include "run_record.h"
#include "terminal_text.h"
#include "verdict.h"

#include "picture/frame_image.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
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

// Whether the frame is the program's whole picture drawn with a blend
// equation other than `right`.
bool drawn_with_another_equation(const picture::Frame &frame, picture::BlendEquation right)
{
    using picture::BlendEquation;
    for (BlendEquation equation : {BlendEquation::reverse_subtract, BlendEquation::add,
                                   BlendEquation::subtract, BlendEquation::min, BlendEquation::max})
        if (equation != right && !stop_requested() &&
            picture::judge_frame(frame, picture::program_rendering(equation), {}, 1, 0).matches())
            return true;
    return false;
}

// Notes which frames the window presented besides the first and the redrawn
// one, all judged, and how many more went unjudged and why.
void note_other_frames(RunRecord &record, const std::vector<Capture> &others, long drawn_over)
{
    if (drawn_over > 0)
        record.notes.push_back(
            {RunStep::redrawn_frame,
             "Not judged: " + std::to_string(drawn_over) + " frame" +
                 (drawn_over == 1 ? "" : "s") +
                 " the window presented and drew over before it could be read (the next "
                 "frame came within a moment, or the server redrew the window whole)."});
    if (!others.empty())
        record.notes.push_back(
            {RunStep::redrawn_frame,
             "Also judged: " + std::to_string(others.size()) + " other frame" +
                 (others.size() == 1 ? "" : "s") +
                 " the window presented before the key, each read as it was drawn."});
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
    // The check connects before the program starts, on its own place too,
    // so that it follows the program's window from the moment it is made
    // and sees every frame drawn into it.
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
    if (const auto not_started = start_program())
        return *not_started;
    // The window is found and its first frame taken while the driver is
    // asked, so that every frame drawn into it is seen; what the driver
    // answered, or why it could not, comes first all the same.
    const auto driver_asked = [&]() -> std::optional<Verdict> {
        const picture::ProbeResult asked = harness.driver_answers(probe_timeout);
        if (stop_requested())
            return stopped;
        if (!asked.driver)
            return could_not_judge(asked.failure);
        record.driver = asked.driver;
        run.show();
        return std::nullopt;
    };

    harness.begin_wait("waiting for the window", window_timeout);
    const bool window = harness.find_window(window_timeout);
    if (const auto failed = wait_failed(run)) {
        if (const auto not_asked = driver_asked())
            return *not_asked;
        return *failed;
    }
    if (!window) {
        if (const auto not_asked = driver_asked())
            return *not_asked;
        return could_not_judge(why_nothing_came(run, "window", window_timeout));
    }

    // Judged: the first frame drawn once the window's size settled, then the
    // frame drawn again on a key.  A window manager may resize the window as
    // it maps it, and the frame shown then may be one of the older size.
    harness.begin_wait("waiting for a settled picture", frame_timeout);
    Capture first = harness.settled_frame(frame_timeout);
    const auto settling_failed = wait_failed(run);
    if (const auto not_asked = driver_asked())
        return *not_asked;
    if (settling_failed)
        return *settling_failed;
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
    // did: after the first frame was taken and before the key.
    std::vector<Capture> others = std::move(redrawn.presented_before_key);
    note_other_frames(record, others, redrawn.drawn_over);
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
    // Every frame the window presented, in the order it did.
    std::vector<const picture::Frame *> presented = {run.first_frame ? &*run.first_frame
                                                                     : &*run.frame};
    for (const Capture &other : others)
        presented.push_back(&*other.frame);
    presented.push_back(&*run.frame);
    std::future<Verdict> judging;
    int others_wrong = 0;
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
            // A frame read as it was drawn, while a window manager may still
            // change the window, FAILs only where it is the whole picture
            // drawn with another equation (the equation taking effect late):
            // the oldest such frame is named.  Otherwise wrong, it is noted.
            std::optional<std::size_t> named_other;
            for (std::size_t i = 0; i < others.size() && judged.first_frame_fault.empty(); ++i) {
                if (stop_requested())
                    break;
                if (!drawn_with_another_equation(*others[i].frame, judged.equation)) {
                    if (!picture::judge_frame(*others[i].frame,
                                              picture::program_rendering(judged.equation), {},
                                              1, 0)
                             .matches())
                        ++others_wrong;
                    continue;
                }
                Verdict with_other = redrawn_alone;
                judge_first_frame(with_other, *record.driver, *others[i].frame,
                                  first_frame_evidence(others[i]), budget);
                if (!with_other.first_frame_fault.empty()) {
                    judged = std::move(with_other);
                    named_other = i;
                }
            }
            tell_alternating_frames(judged, presented, budget);
            if (named_other)
                run.first_frame = std::move(others[*named_other].frame);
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
    if (others_wrong > 0)
        record.notes.push_back(
            {RunStep::redrawn_frame,
             "Not held against the driver: " + std::to_string(others_wrong) + " of the other " +
                 "frames, drawn while the window could still change, wrong in ways no other "
                 "blend equation explains (a window manager changing the window shows such "
                 "frames for a moment)."});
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

// A run whose ground gave way under it (a limit of the system's reached,
// its server killed) judged nothing: whatever went wrong may be that, never
// the driver's doing.  What was seen is kept, and said after the cause.
Verdict undermined_by(const Verdict &verdict, const std::string &cause)
{
    const std::string judged = "could not judge: ";
    std::string seen = verdict.reason;
    if (seen.rfind(judged, 0) == 0)
        seen.erase(0, judged.size());
    Verdict limited = could_not_judge(cause + "; what was seen: " + seen);
    limited.equation = verdict.equation;
    limited.pixel_counts = verdict.pixel_counts;
    return limited;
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
    const std::string limit = system_limit_reached();
    Verdict verdict;
    try {
        verdict = run_check(options, run);
    } catch (const std::system_error &error) {
        verdict = could_not_judge(std::string("the check could not start a thread of its own (") +
                                  error.what() + ")");
    }
    if (stop_requested())
        return exit_status(Outcome::error);
    if (verdict.outcome == Outcome::fail || verdict.outcome == Outcome::error) {
        if (const std::optional<std::string> lost = harness.place_lost())
            verdict = undermined_by(verdict, *lost);
        else if (!limit.empty())
            verdict = undermined_by(verdict, limit);
    }
    // Its clients gone, a place of the check's own ends while the files are
    // written.
    harness.release();
    for (RunNote &note : harness.take_notes())
        record.notes.push_back(std::move(note));
    record.judged_ms = now_ms();
    record.name = !options.name.empty() ? options.name : default_run_name(record);
    if (options.expectations)
        record.expectation = hold_to_expectation(
            verdict, expectation_for(*options.expectations, record.name,
                                     record.driver ? record.driver->renderer : ""));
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

namespace check {

namespace {

// A repeated run is ended when it goes on this long: every wait of a run
// is bounded well within it.
constexpr double repeated_run_limit = 300.0;
// Seconds the runs are given to end what they started once stopped.
constexpr double repeated_stop_grace = 5.0;

std::string read_whole_file(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The last line of a run's output, for a run that left no record.
std::string last_output_line(const std::filesystem::path &path)
{
    const std::string text = read_whole_file(path);
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return "no output";
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// A directory of our own for the runs' files, made anew.
std::optional<std::filesystem::path> runs_directory(std::string &failure)
{
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        failure = error.message();
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path directory =
            base / ("reverse-blend-repeat-" + std::to_string(now_ms()) + "-" +
                    std::to_string(attempt));
        if (std::filesystem::create_directory(directory, error))
            return directory;
    }
    failure = "cannot make a directory for the runs in " + base.string() +
              (error ? ": " + error.message() : "");
    return std::nullopt;
}

struct RepeatedRun {
    std::size_t index = 0;
    std::unique_ptr<CheckProcess> process;
    std::int64_t started_ms = 0;
};

// The arguments of run `index`, its files in `directory`.
std::vector<std::string> run_arguments(const Options &options,
                                       const std::filesystem::path &directory, std::size_t index)
{
    const std::string stem = (directory / ("run-" + std::to_string(index + 1))).string();
    std::vector<std::string> arguments = {"--program", options.program, "--json", stem + ".json"};
    const auto add = [&](const char *option, const std::string &value) {
        if (!value.empty())
            arguments.insert(arguments.end(), {option, value});
    };
    add("--display", options.display);
    add("--server", options.server);
    add("--name", options.name);
    const bool paged = !options.html.empty();
    add("--png", paged || !options.png.empty() ? stem + ".png" : "");
    add("--diff", paged || !options.diff.empty() ? stem + "-diff.png" : "");
    add("--html", paged ? stem + ".html" : "");
    if (!options.program_arguments.empty()) {
        arguments.push_back("--");
        arguments.insert(arguments.end(), options.program_arguments.begin(),
                         options.program_arguments.end());
    }
    return arguments;
}

// The record run `index` left, or one that says why there is none.
RunRecord record_of_run(const std::filesystem::path &directory, std::size_t index,
                        std::optional<int> status, std::string &json)
{
    const std::string stem = (directory / ("run-" + std::to_string(index + 1))).string();
    json = read_whole_file(stem + ".json");
    if (const auto parsed = parse_json(json))
        if (auto record = run_record_from_json(*parsed))
            return *record;
    json.clear();
    RunRecord missing;
    missing.verdict = could_not_judge(
        "run " + std::to_string(index + 1) + " " +
        (status ? "ended with status " + std::to_string(*status) : std::string("was ended")) +
        " and left no record; its last line: " + last_output_line(stem + ".txt"));
    return missing;
}

// Writes the files asked for from the runs: the pictures and the page of
// the run that stands for the others, the JUnit report and the JSON record
// of them all.
void write_repeat_files(const Options &options, RepeatRecord &repeat,
                        const std::filesystem::path &directory)
{
    const std::size_t chosen = representative_run(repeat);
    const std::string stem = (directory / ("run-" + std::to_string(chosen + 1))).string();
    const auto copy = [&](OutputKind kind, const std::string &path, const std::string &from) {
        if (path.empty() || repeat.runs.empty())
            return;
        std::error_code error;
        if (!std::filesystem::exists(from, error))
            return;
        repeat.files.push_back(
            {kind, path, picture::write_file(path, read_whole_file(from)).error, ""});
    };
    copy(OutputKind::frame, options.png, stem + ".png");
    copy(OutputKind::diff, options.diff, stem + "-diff.png");
    if (!options.junit.empty())
        repeat.files.push_back({OutputKind::junit, options.junit,
                                write_repeat_junit(options.junit, repeat, junit_settings(options))
                                    .error,
                                ""});
    copy(OutputKind::html, options.html, stem + ".html");
    if (!options.json.empty())
        repeat.files.push_back(
            {OutputKind::json, options.json, write_repeat_json(options.json, repeat).error, ""});
}

}  // namespace

int run_repeated(const Options &options)
{
    RepeatRecord repeat;
    repeat.runs_asked = options.repeat;
    repeat.lanes = std::max(1, std::min(options.repeat, parallel_check_runs(options)));
    repeat.check_version = REVERSE_BLEND_VERSION;
    repeat.host = host_name();
    repeat.started_ms = now_ms();
    std::string failure;
    const auto directory = runs_directory(failure);
    if (!directory) {
        std::cout << "ERROR: cannot run the check again: " << terminal_text(failure) << "\n";
        return exit_status(Outcome::error);
    }
    std::cout << "Running the check " << options.repeat << " times, " << repeat.lanes
              << (repeat.lanes == 1 ? " at a time" : " side by side") << ".\n"
              << std::flush;
    // Each run's record and JSON by its index; the runs end in any order.
    std::vector<std::optional<RunRecord>> records(static_cast<std::size_t>(options.repeat));
    std::vector<std::string> json(records.size());
    std::vector<RepeatedRun> running;
    std::size_t next = 0, ended = 0;
    while (ended < records.size() && !stop_requested()) {
        while (running.size() < static_cast<std::size_t>(repeat.lanes) && next < records.size()) {
            const std::string output =
                (*directory / ("run-" + std::to_string(next + 1) + ".txt")).string();
            RepeatedRun run{next, start_check_process(run_arguments(options, *directory, next),
                                                      output, failure),
                            now_ms()};
            if (!run.process) {
                records[next] = RunRecord{};
                records[next]->verdict = could_not_judge("cannot start run " +
                                                         std::to_string(next + 1) + ": " + failure);
                ++ended;
            } else {
                running.push_back(std::move(run));
            }
            ++next;
        }
        // Waits a little on the oldest run, then looks at them all.
        if (!running.empty())
            running.front().process->exit_status(0.05);
        for (auto run = running.begin(); run != running.end();) {
            std::optional<int> status = run->process->exit_status(0.0);
            const bool overdue = static_cast<double>(now_ms() - run->started_ms) / 1000.0 >
                                 repeated_run_limit;
            if (!status && !overdue) {
                ++run;
                continue;
            }
            run->process.reset();
            records[run->index] = record_of_run(*directory, run->index, status, json[run->index]);
            ++ended;
            std::cout << repeat_run_line(run->index + 1, options.repeat, *records[run->index])
                      << std::flush;
            run = running.erase(run);
        }
    }
    if (stop_requested()) {
        // Every run asked to stop at once, then given its grace together.
        for (RepeatedRun &run : running)
            run.process->ask_to_stop();
        const std::int64_t deadline = now_ms() + static_cast<std::int64_t>(repeated_stop_grace * 1000);
        for (RepeatedRun &run : running)
            run.process->exit_status(
                std::max(0.0, static_cast<double>(deadline - now_ms()) / 1000.0));
        running.clear();
        std::error_code error;
        std::filesystem::remove_all(*directory, error);
        return exit_status(Outcome::error);
    }
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i]) {
            repeat.runs.push_back(std::move(*records[i]));
            repeat.run_json.push_back(std::move(json[i]));
        }
    repeat.ended_ms = now_ms();
    if (options.expectations && !repeat.runs.empty()) {
        const RunRecord &chosen = repeat.runs[representative_run(repeat)];
        repeat.expectation = hold_to_expectation(
            repeat_verdict(repeat),
            expectation_for(*options.expectations, chosen.name,
                            chosen.driver ? chosen.driver->renderer : ""));
    }
    write_repeat_files(options, repeat, *directory);
    std::error_code error;
    std::filesystem::remove_all(*directory, error);
    std::cout << repeat_console_text(repeat) << std::flush;
    return repeat_exit_status(repeat);
}

}  // namespace check
