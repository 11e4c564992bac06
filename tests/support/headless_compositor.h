// A Wayland compositor run headless with XWayland, for meeting the X server
// of a Wayland desktop: Weston (its headless backend) or mutter (GNOME's,
// with a virtual monitor, under a D-Bus session of its own).  Each gets a
// runtime folder (XDG_RUNTIME_DIR) of its own; the X display is read from
// the compositor's own log.
#pragma once

#include "x_harness/child_process.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

enum class CompositorKind { weston, mutter };

const char *compositor_name(CompositorKind kind);

// The programs the compositor needs that this machine lacks; empty when it
// can run.
std::vector<std::string> missing_compositor_programs(CompositorKind kind);

class HeadlessCompositor {
public:
    // Starts the compositor and waits up to 20 s for its X display.
    explicit HeadlessCompositor(CompositorKind kind);
    ~HeadlessCompositor();
    HeadlessCompositor(const HeadlessCompositor &) = delete;
    HeadlessCompositor &operator=(const HeadlessCompositor &) = delete;

    bool started() const { return !display_name_.empty(); }
    // ":N", the display of its XWayland; empty when it did not come up.
    const std::string &display_name() const { return display_name_; }
    // The display numbers it holds (mutter takes a second one for its own
    // services), each with a socket and a lock file while it runs.
    const std::vector<std::string> &held_displays() const { return held_displays_; }
    // The file that XWayland's clients must name in XAUTHORITY (mutter's);
    // empty when none is needed (Weston's).
    const std::string &xauthority() const { return xauthority_; }
    // What the compositor wrote, for a test's failure message.
    std::string log() const;

    // Asks the compositor itself to end (SIGTERM), so that it and its
    // XWayland remove their sockets and lock files (killed, they leave them
    // behind), and waits up to 10 s.  False when it had to be killed.
    bool stop();

private:
    CompositorKind kind_;
    std::string runtime_directory_;
    std::unique_ptr<x_harness::ChildProcess> process_;
    pid_t compositor_pid_ = -1;  // the compositor itself, not its D-Bus session
    std::string display_name_, xauthority_;
    std::vector<std::string> held_displays_;
};

}  // namespace test_support
