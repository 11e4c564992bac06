// A Wayland compositor run headless with XWayland: the X server of a Wayland
// desktop, and a private place whose GL reaches the machine's GPU (Xvfb's
// never does).  Weston (its headless backend, with its GL renderer when
// asked, which runs on the first render node) or mutter (GNOME's, with a
// virtual monitor, under a D-Bus session of its own).  Each gets a runtime
// folder (XDG_RUNTIME_DIR) of its own in TMPDIR; the X display is read from
// the compositor's own log.
#pragma once

#include "x_harness/child_process.h"
#include "x_harness/private_server.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace x_harness {

enum class CompositorKind { weston, mutter };

const char *compositor_name(CompositorKind kind);

// The programs the compositor needs that this machine lacks; empty when it
// can run.
std::vector<std::string> missing_compositor_programs(CompositorKind kind);

struct CompositorOptions {
    CompositorKind kind = CompositorKind::weston;
    // Weston composites with its GL renderer (EGL on the first render node,
    // else Mesa's software one), so that XWayland can hand its GL clients
    // the GPU; without it Weston renders nothing.  Mutter always does.
    bool gl_renderer = false;
    // The wait for the X display gives up as soon as this says so.
    std::function<bool()> stop_requested;
};

class HeadlessCompositor final : public PrivateServer {
public:
    // Starts the compositor and waits up to 20 s of our own running time for
    // its X display.
    explicit HeadlessCompositor(const CompositorOptions &options);
    ~HeadlessCompositor() override;
    HeadlessCompositor(const HeadlessCompositor &) = delete;
    HeadlessCompositor &operator=(const HeadlessCompositor &) = delete;

    // ":N", the display of its XWayland; empty when it did not come up.
    const std::string &display_name() const override { return display_name_; }
    // The display numbers it holds (mutter takes a second one for its own
    // services), each with a socket and a lock file while it runs.
    const std::vector<std::string> &held_displays() const { return held_displays_; }
    // The file that XWayland's clients must name in XAUTHORITY (mutter's);
    // empty when none is needed (Weston's).
    const std::string &xauthority() const { return xauthority_; }
    // What the compositor wrote, for a failure message.
    std::string log() const;
    // The renderer that Weston's GL renderer runs on, as its log names it
    // ("llvmpipe (LLVM 15.0.6, 256 bits)"); empty without one.
    std::string gl_renderer() const;

    // Asks the compositor to end (SIGTERM) without waiting.
    void ask_to_end() override;
    std::vector<pid_t> helper_processes() const override;
    // Asks the compositor itself to end (SIGTERM), so that it and its
    // XWayland remove their sockets and lock files (killed, they leave them
    // behind), and waits up to 10 s.  False when it had to be killed.
    bool stop();

private:
    CompositorKind kind_;
    bool gl_renderer_;
    std::string runtime_directory_;
    std::unique_ptr<x_harness::ChildProcess> process_;
    pid_t compositor_pid_ = -1;  // the compositor itself, not its D-Bus session
    std::string display_name_, xauthority_;
    std::vector<std::string> held_displays_;
};

}  // namespace x_harness
