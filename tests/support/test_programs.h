// How the tests start programs and read how they ended.
#pragma once

#include "x_harness/child_process.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace test_support {

// LD_PRELOAD for a program a test starts: the sanitizer runtime in a
// sanitized build (for a program built here, not Wine, say), then the driver
// fixture when asked for.
std::string test_preload(bool with_driver_fixture, bool built_here = true);

// Success when the program ended by exit with this status; else says how it
// ended, or that it had not (an empty ending).
::testing::AssertionResult exited_with(const std::optional<x_harness::Ending> &ending,
                                       int status);

// Success when the program ended by exit, with any status, and not by a
// signal.
::testing::AssertionResult ended_by_exit(const std::optional<x_harness::Ending> &ending);

}  // namespace test_support
