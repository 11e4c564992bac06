// An X server of the check's or a test's own: a private Xvfb, or the XWayland
// of a private headless compositor.  Nothing else runs there.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace x_harness {

class PrivateServer {
public:
    virtual ~PrivateServer() = default;

    // ":N", or empty when the server did not come up.
    virtual const std::string &display_name() const = 0;
    bool started() const { return !display_name().empty(); }
    // Asks the server to end and leaves it to do so while the caller goes
    // on; its destructor waits for it.  Its clients must have closed their
    // connections.
    virtual void ask_to_end() = 0;
    // The processes the server started for itself (a compositor's XWayland),
    // as they are now: when the check ends what is left, these are not the
    // program's.
    virtual std::vector<pid_t> helper_processes() const { return {}; }
};

}  // namespace x_harness
