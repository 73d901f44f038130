// The print service's sense of time, injected so tests can run retry schedules in milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "service/events.hpp"

namespace zarvo_core::service {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock milliseconds since the Unix epoch, as job files record them.
  virtual std::uint64_t now_ms() = 0;
  virtual void sleep_for(Duration d) = 0;
};

class SystemClock final : public Clock {
 public:
  std::uint64_t now_ms() override;
  void sleep_for(Duration d) override;
};

std::shared_ptr<Clock> system_clock();

}  // namespace zarvo_core::service
