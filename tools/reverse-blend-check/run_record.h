// Everything one run of the check found, in one plain record: the run
// sequence fills it as it goes, and every output is a writer of it (the
// console text, report.h; the JUnit report, junit_report.h; the page,
// html_report.h; the JSON record, json_report.h).  A writer adds nothing
// that is not here, so that all of them tell the same run.
#pragma once

#include "expectations.h"
#include "verdict.h"

#include "picture/driver_info.h"
#include "picture/frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The version of the JSON record's layout (doc/run-record.md): raised when a
// field changes meaning or goes, not when one is added.
inline constexpr int run_record_format = 1;

// The step of the run a back end's note came from; the console shows each
// note where its step is told.
enum class RunStep {
    prepare,        // making the place ready (a private server started)
    windows,        // looking at the windows already there
    settled_frame,  // waiting for the first settled frame
    redrawn_frame,  // pressing the redraw key and waiting for its frame
    release,        // ending what the run left behind
};

const char *run_step_name(RunStep step);  // "prepare", "windows", ...

// Something a back end says about how it works at this place, for a reader:
// "The X server has no Damage extension: ...".  One sentence, its full stop
// included.
struct RunNote {
    RunStep step = RunStep::prepare;
    std::string text;
};

// How the program under test ended.
struct ProgramEnding {
    std::optional<int> exit_status;  // empty when it was killed (a signal, an exception)
    std::string description;         // "exit status 1", "signal 11 (Segmentation fault)"
    std::string killed_by;           // "SIGSEGV", when a signal killed it; else empty

    bool exited_with(int status) const { return exit_status == status; }
};

// How Escape went: sent or not, how it reached the window, and how the
// program ended on it.
struct EscapeRecord {
    // False when the program had already ended: then `fault` says so.
    bool sent = false;
    bool delivered = false;
    std::string account;  // "typed through XTest with the input focus on the window"
    // The check had to end the program itself.
    bool killed = false;
    // Empty when the program ended with exit status 1, as it must.
    std::string fault;
    // How the program ended on it; empty when it did not, within the time.
    std::optional<ProgramEnding> ending;
};

struct FrameSize {
    int width = 0, height = 0;
};

// The files a run can be asked to write, in the order they are written.
enum class OutputKind { frame, diff, junit, html, json };

const char *output_kind_name(OutputKind kind);  // "frame", "diff", "junit", "html", "json"
// What the file holds, as a line begins with it ("Captured frame") and
// inside a sentence ("the captured frame").
const char *output_line_start(OutputKind kind);
const char *output_phrase(OutputKind kind);

// A file the run was asked to write, and whether it was.
struct WrittenFile {
    OutputKind kind = OutputKind::frame;
    std::string path;   // as given
    std::string error;  // empty when written
    // What to know of it once written ("a file of its own now: ..."), or empty.
    std::string note;
};

struct RunRecord {
    // What reports call this run (--name), by default the renderer and the
    // place: "llvmpipe (LLVM 15.0.6, 256 bits) on a private Xvfb".
    std::string name;
    // The check itself and where it ran.
    std::string check_version;
    std::string host;
    std::string program;
    std::vector<std::string> program_arguments;
    // The place in a sentence ("display :4") and as reports name it (":4");
    // empty until it is ready.
    std::string place, place_name;
    bool place_is_private = false;
    // Wall-clock times, milliseconds since 1970 (UTC): when the run began
    // and when it was judged; 0 until then.
    std::int64_t started_ms = 0, judged_ms = 0;

    std::vector<RunNote> notes;
    std::optional<picture::DriverInfo> driver;
    // The frames taken: the first drawn once the window's size settled, and
    // the one redrawn on `redraw_key`, which the verdict is on.
    std::optional<FrameSize> first_frame, redrawn_frame;
    bool first_frame_differs = false;
    std::string redraw_key;
    std::optional<picture::ChannelBits> colour_bits;
    // Empty when the run ended before Escape was due.
    std::optional<EscapeRecord> escape;
    // How the program ended, wherever in the run that was seen; empty when
    // the check ended it.
    std::optional<ProgramEnding> program_ending;
    // The program's console report as the check shows it (indented, cut);
    // empty when the run ended before it was read.
    std::optional<std::string> program_report;

    // The verdict, once the run is over; empty while it runs or when a stop
    // cut it short.
    std::optional<Verdict> verdict;
    // The verdict held to --expect's list; empty without one.
    std::optional<ExpectationResult> expectation;
    std::vector<WrittenFile> files;

    // "the JUnit report could not be written to F (reason)", for each file
    // that could not be written.
    std::vector<std::string> unwritten() const;
    // The verdict, or while there is none an ERROR saying the run did not
    // finish.
    const Verdict &verdict_so_far() const;
    // The check's exit status: the verdict's, or held to an expectation 0
    // when met and 1 when not; ERROR's when a file could not be written.
    int exit_status() const;
};

// The name a run goes by when none is given: the renderer and the place,
// "llvmpipe (LLVM 15.0.6, 256 bits) on :1", "... on a private Xvfb"; the
// place alone when the driver did not answer.
std::string default_run_name(const RunRecord &record);

// The current time as RunRecord keeps it.
std::int64_t now_ms();
// A time RunRecord keeps, in UTC: "2026-12-26T03:04:05.678Z"; empty for 0,
// a time not reached.
std::string iso_utc_time(std::int64_t milliseconds);
