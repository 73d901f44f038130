#include "service/timing.hpp"

#include <thread>

#include "clock.hpp"  // the wall clock of stored records

namespace zarvo_core::service {

std::uint64_t SystemClock::now_ms() { return zarvo_core::clock::unix_now_ms(); }

void SystemClock::sleep_for(Duration d) { std::this_thread::sleep_for(d); }

std::shared_ptr<Clock> system_clock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace zarvo_core::service
