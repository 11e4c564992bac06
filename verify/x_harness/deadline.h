// The moment a bounded wait gives up, for the waits of this library and its
// users.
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
