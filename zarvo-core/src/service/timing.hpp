// The print service's sense of time: the core's one clock, injected so tests can run retry
// schedules in milliseconds. The service hands its clock on to its queue, its printed-orders
// record, its workers and their deliveries, so every age it reads is on that one clock.
#pragma once

#include <memory>

#include "base/clock.hpp"
#include "service/events.hpp"

namespace zarvo_core::service {

using Clock = clock::Clock;
using SystemClock = clock::SystemClock;

inline std::shared_ptr<Clock> system_clock() { return clock::system(); }

}  // namespace zarvo_core::service
