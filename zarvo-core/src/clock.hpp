// Wall-clock time as the stored records count it.
#pragma once

#include <chrono>
#include <cstdint>

namespace zarvo_core::clock {

// Milliseconds since the Unix epoch, truncated; 0 when the clock reads earlier than the epoch.
inline std::uint64_t unix_now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace zarvo_core::clock
