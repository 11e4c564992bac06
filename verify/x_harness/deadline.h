// The moment a bounded wait gives up, on the steady clock, for the waits of
// the tests and the benchmark.  The library's own waits count the time this
// process could run instead (run_clock/run_clock.h).
#pragma once

#include <chrono>

namespace x_harness {

inline std::chrono::steady_clock::time_point deadline_after(double seconds)
{
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

}  // namespace x_harness
