// What keeps keys from the program's window on some desktops, played on a
// private display: a window manager that keeps the input focus away, a
// client holding the keyboard, a key map without the key.
#pragma once

#include "x_harness/child_process.h"

#include <memory>
#include <string>

namespace test_support {

// Starts focus_keeper on the display in `mode` ("none": puts the focus back
// to None whenever it moves, as Weston's window manager does under XWayland;
// "grab": holds the keyboard grabbed) and waits until it is in the way; null
// when it did not get there within 10 s.  `ready_path` takes its output.
std::unique_ptr<x_harness::ChildProcess> start_focus_keeper(const std::string &mode,
                                                            const std::string &display,
                                                            const std::string &ready_path);

// Takes the key out of the display's key map, so that no key of the keyboard
// makes it; false when it was not there or is there still.
bool remove_from_key_map(const std::string &display_name, const std::string &key_name);

}  // namespace test_support
