#pragma once

#include <chrono>
#include <cstdint>

namespace base {

// Milliseconds since the Unix epoch of a wall-clock time; 0 for times before 1970.
int64_t epoch_ms(std::chrono::system_clock::time_point t);

// epoch_ms of the current wall-clock time.
int64_t now_ms();

}  // namespace base
