/*
 * Sets up two obstacles between a key and a window. One is a helper process, whose redirected
 * output is polled until it reports that it is ready; the other is a change to the server's key
 * map, checked by looking the key up again.
 */
#include "support/keys_kept_away.h"

#include "x_harness/deadline.h"
#include "x_harness/x_display.h"

#include <X11/Xlib.h>
#include <chrono>
#include <fstream>
#include <thread>

namespace test_support {

std::unique_ptr<x_harness::ChildProcess> start_focus_keeper(const std::string &mode,
                                                            const std::string &display,
                                                            const std::string &ready_path)
{
    x_harness::LaunchOptions options;
    options.path = FOCUS_KEEPER;
    options.arguments = {mode};
    options.environment = {{"DISPLAY", display}};
    options.stdout_path = ready_path;
    auto keeper = std::make_unique<x_harness::ChildProcess>(options);
    const auto deadline = x_harness::deadline_after(10.0);
    while (keeper->running() && std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(ready_path);
        std::string line;
        // The file is opened afresh on each round, so a line that is missing or half written
        // simply fails the comparison and is read again 20 ms later.
        if (std::getline(file, line) && line == "ready")
            return keeper;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

bool remove_from_key_map(const std::string &display_name, const std::string &key_name)
{
    const x_harness::DisplayHandle display = x_harness::open_display(display_name);
    const KeySym symbol = XStringToKeysym(key_name.c_str());
    if (!display || symbol == NoSymbol)
        return false;
    const KeyCode code = XKeysymToKeycode(display.get(), symbol);
    if (code == 0)
        return false;
    KeySym nothing = NoSymbol;
    // One symbol per key code, and that one NoSymbol, clears the key's shifted symbols too.
    XChangeKeyboardMapping(display.get(), code, 1, &nothing, 1);
    XSync(display.get(), False);
    // The symbol may sit on a second key as well, and then this is false.
    return XKeysymToKeycode(display.get(), symbol) == 0;
}

}  // namespace test_support
