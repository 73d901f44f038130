// The realtime subscriptions of the back office: subscription ids and the switch that logs every
// raw frame received.
#pragma once

#include <string>

namespace zarvo_core::api::subscription {

// "zarvo-" + nanoseconds since the Unix epoch + "-" + a process-wide counter, both in lower-case
// hexadecimal; the counter starts at 0. One per websocket connection.
std::string new_subscription_id();

// Whether every received frame is logged: ZARVO_LOG_FRAMES is "1" or "true" in any letter case.
// Read once per process.
bool log_frames();

namespace detail {
// The rule log_frames applies to the variable's value (none: unset).
bool frames_switch_on(const char* value);
}  // namespace detail

}  // namespace zarvo_core::api::subscription
