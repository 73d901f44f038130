// Time as the core reads it. Everything that stamps or ages a job, a ticket or a record takes a
// Clock, so one clock drives the queue, the printed-orders record, the print service and delivery
// alike, and a test can run them all on one fake time; the system clock is only the default.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace zarvo_core::clock {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock milliseconds since the Unix epoch, as job files and the printed-orders record
  // store them; 0 when the clock reads earlier than the epoch. Survives a restart, but jumps
  // when the machine's clock is set.
  virtual std::uint64_t now_ms() = 0;
  // A reading that never goes back, for how long something took; only differences mean anything.
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  // Waits this long. A fake clock may instead move its own time on and return at once.
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

class SystemClock final : public Clock {
 public:
  std::uint64_t now_ms() override;
  std::chrono::steady_clock::time_point steady_now() override;
  void sleep_for(std::chrono::nanoseconds d) override;
};

// The system clock, one instance for the process: what a caller gets when it passes no clock.
const std::shared_ptr<Clock>& system();

// The given clock, or the system clock when there is none.
inline std::shared_ptr<Clock> or_system(std::shared_ptr<Clock> clock) {
  return clock ? std::move(clock) : system();
}

// Milliseconds since the Unix epoch by the system clock, truncated; 0 when it reads earlier.
std::uint64_t unix_now_ms();

// Milliseconds from the stamp `since` to `now`; 0 for a stamp in the future.
constexpr std::uint64_t elapsed_ms(std::uint64_t since, std::uint64_t now) {
  return now > since ? now - since : 0;
}

}  // namespace zarvo_core::clock
