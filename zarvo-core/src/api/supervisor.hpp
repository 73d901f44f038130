// The insides of the realtime stream client, for the api module and its tests: the supervisor
// loop with its sleep between attempts and its failure reports, one websocket connection, the
// subscription ids and the switch that logs raw frames.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "api/error.hpp"
#include "api/subscription.hpp"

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

// Sleeps up to `duration` in slices of at most 100 ms; false as soon as `running` reads false.
// A zero duration returns true at once.
bool sleep_interruptibly(std::chrono::nanoseconds duration, const std::atomic<bool>& running);
using Sleeper = std::function<bool(std::chrono::nanoseconds, const std::atomic<bool>&)>;

// The supervisor loop; returns once `running` is cleared or the websocket address cannot be
// built.
void supervise_with(Authenticator& authenticator, StreamSpec spec, StreamSink& sink,
                    const std::atomic<bool>& running, const std::string& name, const Pacing& pacing,
                    const Timing& timing = {}, const Sleeper& sleep = sleep_interruptibly);

// Logs a failure; reports the stream degraded at attempts 3, 4, 5, then every 30th (35, 65, …).
void report_failure(StreamSink& sink, const ApiError& error, std::uint32_t attempt, const Pacing& pacing,
                    const std::string& name);

// One websocket connection, from the handshake to the stop frame. Success only when it ended
// because `running` was cleared. The websocket URL carries the token: it is never logged.
std::expected<void, ApiError> connect_and_run(const std::string& websocket_url, const StreamSession& session,
                                              StreamSpec spec, const std::string& graphql_host,
                                              StreamSink& sink, const std::atomic<bool>& running,
                                              const Timing& timing = {});

}  // namespace zarvo_core::api::subscription
