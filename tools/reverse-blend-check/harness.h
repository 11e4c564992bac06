// What the check needs of a window system to run the program and look at its
// window as a tester at that desktop would.  The run sequence
// (run_sequence.h) is written once over this interface; each window system
// has a back end of its own: X (x_check_harness.cpp, over verify/x_harness)
// and Windows (over verify/win_harness).  Every call is bounded: it returns
// by the time it names, or as soon as a stop was asked for (stop_requested).
#pragma once

#include "run_record.h"

#include "picture/driver_info.h"
#include "picture/frame.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace check {

struct Options;

// A frame read back from the program's window once it settled, or why there
// is none.
struct Capture {
    std::optional<picture::Frame> frame;
    // Why there is no frame: the window was destroyed, stayed covered, could
    // not be read, or never settled; empty when the wait was cut short.
    std::string failure;
    bool known_at_once = false;  // certain at once, not waited out
    // When the window could be read to the end of the wait but stayed all
    // black, its last read.
    std::optional<picture::Frame> black_frame;
    // The bounding box of what was drawn into the window for this frame,
    // 0x0 where the window system does not say.
    int drawn_width = 0, drawn_height = 0;
    // The size the window was seen to have before it took the frame's size;
    // 0x0 when it was never seen at another size.
    int earlier_width = 0, earlier_height = 0;
    // For a redrawn frame: what the window presented after the frame before
    // it was captured and before the key (a second start-up frame).
    std::vector<Capture> presented_before_key;
    // For a redrawn frame: the frames the window presented in the run and
    // drew over before they could be read (two drawn within a moment).
    long drawn_over = 0;
    // No drawing into the window was reported for the whole wait (the
    // window system says what is drawn, and it was not covered meanwhile).
    bool nothing_drawn = false;
};

// How a key went to the program's window.
struct KeyDelivery {
    bool delivered = false;
    // Which way and why, for a reader: "typed through XTest with the input
    // focus on the window", "posted to the window (PostMessage)".
    std::string account;
};

class Harness {
public:
    virtual ~Harness() = default;

    // Makes the place where the program will run ready: the display asked
    // for, or one of the check's own.  Empty when ready, else why not.
    virtual std::optional<std::string> prepare(const Options &options) = 0;
    // "display :1", "the Windows desktop": in a sentence, and as reports
    // name it (":1").
    virtual std::string place() const = 0;
    virtual std::string place_name() const = 0;
    // Whether the place is the check's own, where no other client (nor a
    // window manager) can be: the program may start before the check looks.
    virtual bool place_is_private() const = 0;

    // Opens the check's own connection to the place and starts asking the
    // driver there, beside whatever else happens.
    virtual std::optional<std::string> connect() = 0;
    virtual void start_driver_probe() = 0;
    // The driver's answers, waited for up to `seconds`.
    virtual picture::ProbeResult driver_answers(double seconds) = 0;

    // Notes the program's windows already there, to tell the program's own
    // window from others of its title; called before start_program.
    virtual void note_windows_before_start() = 0;
    // Starts the program; empty when it runs, else why it could not start.
    virtual std::optional<std::string> start_program(const std::string &path,
                                                     const std::vector<std::string> &arguments) = 0;
    virtual bool program_running() = 0;
    // Waits up to `seconds` for the program to end; empty while it runs.
    virtual std::optional<ProgramEnding> program_ending(double seconds) = 0;
    // Ends the program and everything it started, at once.
    virtual void end_program() = 0;
    // What the program wrote to its standard output; empty when nothing, or
    // why it cannot be had in `unavailable`.
    virtual std::string program_report(std::string &unavailable) = 0;

    // Waits up to `seconds` for the program's window.
    virtual bool find_window(double seconds) = 0;
    // The first frame drawn once the window's size settled.
    virtual Capture settled_frame(double seconds) = 0;
    // Presses `key`, which makes the program draw its frame again (trying
    // another way when a typed key is not acted on within `typed_seconds`),
    // and waits up to `seconds` for that frame, known to be drawn after it.
    virtual Capture redrawn_frame(const std::string &key, double typed_seconds,
                                  double seconds) = 0;
    // Delivers Escape to the window, waiting up to `seconds` for a typed key
    // to be acted on before trying another way.
    virtual KeyDelivery deliver_escape(double seconds) = 0;
    // Whether the check's connection to the place is gone.
    virtual bool connection_lost() = 0;

    // A wait named `wait` ("waiting for the window") of up to `seconds` is
    // about to begin; end_wait says whether the place served to its end:
    // empty when it did, else why not.
    virtual void begin_wait(const std::string &wait, double seconds) = 0;
    virtual std::optional<std::string> end_wait() = 0;

    // Done with the window and the connection; a place of the check's own
    // is asked to end.  Called once the frames are taken, and again at the
    // end of the run.
    virtual void release() = 0;
    // When a place of the check's own ended under the run, before it was
    // asked to (its server killed), how, in words; else empty.
    virtual std::optional<std::string> place_lost() { return std::nullopt; }

    // What the back end has to say about how the run went at its place
    // ("The X server has no Damage extension: ..."), since it was last
    // asked: for the run's record, which the console shows.
    std::vector<RunNote> take_notes() { return std::exchange(notes_, {}); }

protected:
    void note(RunStep step, std::string text) { notes_.push_back({step, std::move(text)}); }

private:
    std::vector<RunNote> notes_;
};

// The back end of the window system this check is built for.
std::unique_ptr<Harness> make_harness();

// A run of this check started anew in a process of its own (--repeat);
// destroyed, it is ended at once if it still runs.
class CheckProcess {
public:
    virtual ~CheckProcess() = default;
    // Its exit status once it has ended, waited for up to `seconds` (128
    // plus the signal's number when a signal ended it); empty while it runs.
    virtual std::optional<int> exit_status(double seconds) = 0;
    // Asks it to stop as a stop signal would, so that it ends what it
    // started, and returns at once.
    virtual void ask_to_stop() = 0;
};

// Starts this check again with `arguments`, its standard output to
// `output_path`; empty, saying why in `failure`, when it cannot be.
std::unique_ptr<CheckProcess> start_check_process(const std::vector<std::string> &arguments,
                                                  const std::string &output_path,
                                                  std::string &failure);
// How many runs of the check for `options` can go side by side: on private
// servers of their own, one for each core; on a desktop there is one of,
// one.
int parallel_check_runs(const Options &options);

// When the command line makes this process a helper of another run of the
// check (the driver is asked in a child started so), its work is done
// here and its exit status returned; else empty.
std::optional<int> run_as_helper(int argc, char **argv);

// What each platform does for the check's process as a whole: set-up before
// anything else runs (standard streams, signals), the program run by
// default (the one beside the check), and a program named without a path
// looked for as a shell would.
void prepare_process();
std::string program_beside_check();
std::string find_program(const std::string &name);
// Ends the process as the stop that was asked for would have (after the
// run is cleaned up).
[[noreturn]] void end_as_stopped();
// When a limit of the system's leaves a run less room than it may need (to
// make its processes and threads, ulimit -u; or memory for a GL driver,
// ulimit -v), what it is, in words; else empty.  Asked before the run
// starts anything.
std::string system_limit_reached();

// Why the check should stop now (SIGINT, SIGTERM, SIGHUP; Ctrl+C on
// Windows), or 0.  Set by the platform; every wait gives up once it is set.
bool stop_requested();
void request_stop(int reason);
int stop_reason();
// Ends the taking of stops, once the run is over: true when one came first
// (after saying so, when it came after the verdict line), else false, and
// any stop from now on leaves the exit status the verdict's.
bool close_stops();

// Names the calling thread ("judging") where the platform shows thread
// names (ps -L, top -H, a debugger): a thread of the check is told apart.
void name_this_thread(const char *name);

// While it lives, the check's stop signals are held off the calling thread,
// so that a thread started meanwhile inherits that and leaves them to the
// main thread, whose waits they cut short.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld &) = delete;
    StopSignalsHeld &operator=(const StopSignalsHeld &) = delete;

private:
    std::unique_ptr<struct HeldSignals> held_;
};

}  // namespace check
