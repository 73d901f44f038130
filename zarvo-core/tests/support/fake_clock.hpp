// A clock that moves only when the test moves it or when something sleeps on it: sleeping adds
// the time at once, so retry schedules of minutes run in milliseconds while printers and files
// stay real. Its wall and steady readings move together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "base/clock.hpp"

namespace zarvo_test {

class FakeClock final : public zarvo_core::clock::Clock {
 public:
  explicit FakeClock(std::uint64_t start_ms = zarvo_core::clock::unix_now_ms()) : now_(start_ms) {}

  std::uint64_t now_ms() override { return now_.load(); }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_.load()));
  }
  void sleep_for(std::chrono::nanoseconds d) override {
    now_ += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    std::this_thread::sleep_for(std::chrono::microseconds(50));  // lets other threads run
  }

  void advance(std::chrono::milliseconds d) { now_ += static_cast<std::uint64_t>(d.count()); }
  void set(std::uint64_t ms) { now_ = ms; }

 private:
  std::atomic<std::uint64_t> now_;
};

}  // namespace zarvo_test
