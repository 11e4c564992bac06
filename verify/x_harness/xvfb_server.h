// A private virtual X display, so that tests and headless checks never touch
// the user's own screen.
#pragma once

#include "x_harness/child_process.h"
#include "x_harness/private_server.h"

#include <memory>
#include <string>
#include <vector>

namespace x_harness {

struct XvfbOptions {
    int screen_width = 1280;
    int screen_height = 1024;
    // Bits per pixel of the screen: 16 gives 5/6/5 visuals, 30 10/10/10.
    int depth = 24;
    // Further server arguments, e.g. {"-extension", "GLX"} for a display
    // without GLX.
    std::vector<std::string> extra_arguments;
    // Where the server's own messages go (a crash names its signal there);
    // empty: nowhere.
    std::string log_path;
};

// Starts Xvfb on a display number it picks itself; the server is stopped when
// this goes out of scope.
class XvfbServer final : public PrivateServer {
public:
    explicit XvfbServer(const XvfbOptions &options = {});
    ~XvfbServer() override;
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    const std::string &display_name() const override { return display_name_; }
    // Why the server did not come up ("Xvfb ended with exit status 1 before
    // accepting connections: Fatal server error: ..."); empty when it did.
    const std::string &failure() const { return failure_; }
    // Ends the server now; its clients lose their connection as if it had
    // crashed.  It is asked to end first, so that it removes its socket in
    // /tmp/.X11-unix (a killed one leaves it behind, in the way of later
    // servers that look for a free display number), and killed only when it
    // has not ended within 2 s.
    void stop();
    // stop() or the destructor waits for the server asked to end.
    void ask_to_end() override;
    // How the server ended, when it has (waiting up to `seconds` for it): a
    // display whose clients all lost their connection at once is told apart
    // from one that closed them.
    std::optional<Ending> ending(double seconds = 0.0);
    // What the server runs for itself (xkbcomp, which compiles its keymaps).
    std::vector<pid_t> helper_processes() const override;

private:
    std::unique_ptr<ChildProcess> server_;
    std::string display_name_;
    std::string failure_;
    std::string why_not_up(const std::string &path, const std::string &log_path) const;
    // The server's messages, where no log was asked for: a file in memory,
    // read for the last of them should it not come up.
    int messages_fd_ = -1;
};

// Removes what the server `server` of display `number` left of it once that
// process is gone: its lock file (/tmp/.XN-lock), where it names it, and its
// socket (/tmp/.X11-unix/XN), where no other server has taken the number.  A
// server that was killed leaves them, in the way of later servers looking for
// a free display number.
void remove_server_files(pid_t server, const std::string &number);

}  // namespace x_harness
