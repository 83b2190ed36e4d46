/*
 * Gives wall-clock times as whole milliseconds since the epoch, with negative values raised to 0.
 */
#include "base/time.h"

namespace base {

int64_t epoch_ms(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

int64_t now_ms() { return epoch_ms(std::chrono::system_clock::now()); }

}  // namespace base
