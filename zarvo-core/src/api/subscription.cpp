#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>

#include "api/protocol.hpp"
#include "api/supervisor.hpp"
#include "base/thread_name.hpp"
#include "logs/log.hpp"

namespace zarvo_core::api::subscription {
namespace {

constexpr std::string_view kTarget = logs::targets::kApiSubscription;

std::atomic<std::uint64_t> COUNTER{0};

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Stays at the maximum, because wrapping round to 0 would make Pacing::delay return no wait at
// all.
std::uint32_t saturating_increment(std::uint32_t n) {
  return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
}

// A sink wrapper made afresh for every connection: notes whether the subscription was
// acknowledged (`reached`) and passes everything through.
class ConnectionWatch final : public StreamSink {
 public:
  explicit ConnectionWatch(StreamSink& sink) : sink_(sink) {}
  std::expected<void, ApiError> item(const json::Value& record) override { return sink_.item(record); }
  void connected(const std::string& scope) override {
    reached = true;
    sink_.connected(scope);
  }
  void disconnected(const std::string& reason) override { sink_.disconnected(reason); }
  void degraded(const std::string& reason, std::uint32_t attempts) override {
    sink_.degraded(reason, attempts);
  }
  bool reached = false;

 private:
  StreamSink& sink_;
};

std::uint64_t wall_subsecond_ns() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() %
                                    1000000000);
}

}  // namespace

std::string new_subscription_id() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::uint64_t a = ns.count() > 0 ? static_cast<std::uint64_t>(ns.count()) : 0;
  std::uint64_t b = COUNTER.fetch_add(1);
  return fmt::format("zarvo-{:x}-{:x}", a, b);
}

namespace detail {
bool frames_switch_on(const char* v) {
  // Only "1" and "true" turn it on, so a value that is not valid text never does.
  return v && (std::string_view(v) == "1" || ascii_iequals(v, "true"));
}
}  // namespace detail

bool log_frames() {
  static std::once_flag once;
  static bool on = false;
  // Threads that arrive during the first call wait here until the value is set, so the plain bool
  // needs no lock.
  std::call_once(once, [] { on = detail::frames_switch_on(std::getenv("ZARVO_LOG_FRAMES")); });
  return on;
}

std::chrono::milliseconds Pacing::delay(std::uint32_t attempt) const {
  return delay(attempt, wall_subsecond_ns());
}

// With the default values, attempts 1 to 4 wait 2, 4, 8 and 16 seconds. Attempt 5 at 123456789 ns
// into the second adds 123456789 % 30000 = 6789 ms to the steady 60000, giving 66789 ms.
std::chrono::milliseconds Pacing::delay(std::uint32_t attempt, std::uint64_t subsecond_ns) const {
  if (attempt == 0) return std::chrono::milliseconds(0);
  // Attempt 0 has already returned, so the shift stays between 0 and 3.
  if (attempt <= 4) return std::min(initial * (1 << (attempt - 1)), ceiling);
  const auto width = static_cast<std::uint64_t>(jitter.count());
  // A jitter of zero would otherwise be a division by zero.
  const std::uint64_t n = width > 0 ? subsecond_ns % width : 0;
  return steady + std::chrono::milliseconds(n);
}

// A wait of 250 ms runs as slices of 100, 100 and 50 ms. The flag is read before a slice and not
// after the last one, so true does not prove that the stream is still wanted; supervise_with
// checks again at the top of its loop.
bool sleep_interruptibly(std::chrono::nanoseconds duration, const std::atomic<bool>& running) {
  constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(100);
  std::chrono::nanoseconds slept{0};
  while (slept < duration) {
    if (!running.load()) return false;
    auto step = std::min(kSlice, duration - slept);
    std::this_thread::sleep_for(step);
    // Adds the time asked for, not the time measured, so the real wait can run somewhat longer
    // than the duration.
    slept += step;
  }
  return true;
}

void report_failure(StreamSink& sink, const ApiError& error, std::uint32_t attempt, const Pacing& pacing,
                    const std::string& name) {
  const std::string text = error.message();
  logs::warn(kTarget, "subscription failure", {{"stream", name}, {"error", text}, {"attempt", attempt}});
  // The log line above is written for every failure; only the call to the sink is thinned out.
  if (attempt >= pacing.degraded_after && (attempt <= 5 || attempt % 30 == 5)) sink.degraded(text, attempt);
}

void supervise_with(Authenticator& authenticator, StreamSpec spec, StreamSink& sink,
                    const std::atomic<bool>& running, const std::string& name, const Pacing& pacing,
                    const Timing& timing, const Sleeper& sleep) {
  std::uint32_t attempt = 0;
  std::optional<StreamSession> cached;
  const std::string url = authenticator.api_url();
  while (running.load()) {
    if (!cached) {
      std::expected<StreamSession, ApiError> session = std::unexpected(ApiError::unauthorized());
      {
        // A stop abandons a token request in progress instead of waiting for its time limit.
        auth::AbortScope abort(running);
        session = authenticator.authenticate();
      }
      if (!running.load()) break;
      if (!session) {
        attempt = saturating_increment(attempt);
        logs::warn(
            kTarget, "cannot authenticate; the stream is not connected",
            {{"stream", name}, {"url", url}, {"error", session.error().message()}, {"attempt", attempt}});
        report_failure(sink, session.error(), attempt, pacing, name);
        if (!sleep(pacing.delay(attempt), running)) break;
        continue;
      }
      logs::info(kTarget, "authenticated", {{"stream", name}, {"url", url}, {"scope", session->scope}});
      cached = std::move(*session);
    }
    const StreamSession session = *cached;
    auto websocket_url = protocol::realtime_url(url, session.token);
    if (!websocket_url) {
      logs::error(kTarget, "cannot build realtime URL; subscription stopped",
                  {{"stream", name}, {"url", url}, {"error", websocket_url.error().message()}});
      sink.disconnected(websocket_url.error().message());
      break;
    }
    const std::string host = protocol::api_host(url).value_or("");
    ConnectionWatch watch(sink);
    auto outcome = connect_and_run(*websocket_url, session, spec, host, watch, running, timing);
    if (outcome) break;
    attempt = watch.reached ? 1 : saturating_increment(attempt);
    if (outcome.error().is(ApiError::Kind::Unauthorized)) {
      logs::warn(kTarget, "token rejected; re-authenticating", {{"stream", name}, {"url", url}});
      cached.reset();
    }
    sink.disconnected(outcome.error().message());
    report_failure(sink, outcome.error(), attempt, pacing, name);
    if (!sleep(pacing.delay(attempt), running)) break;
  }
  logs::info(kTarget, "subscription stopped");
}

namespace {

// Runs the supervisor loop on the stream's thread, then drops the sink and the authenticator.
void supervise(std::unique_ptr<Authenticator> authenticator, StreamSpec spec,
               std::unique_ptr<StreamSink> sink, const std::atomic<bool>& running, const std::string& name,
               const StreamOptions& options) {
  try {
    supervise_with(*authenticator, spec, *sink, running, name, options.pacing, options.timing);
  } catch (const std::exception& e) {
    // Nothing may escape the thread; the owner learns of the end from the closed channel.
    logs::error(kTarget, "subscription ended by an internal error", {{"stream", name}, {"error", e.what()}});
  }
  sink.reset();
  authenticator.reset();
}

}  // namespace

// Destroying a std::thread that is still joinable terminates the process, so the handle has to be
// joined or detached by now.
Stream::~Stream() {
  // A dropped stream keeps running until the process ends; only its owner's stop joins it.
  if (handle && handle->joinable()) handle->detach();
}

Stream Stream::start(std::unique_ptr<Authenticator> authenticator, StreamSpec spec,
                     std::unique_ptr<StreamSink> sink, std::string name, StreamOptions options) {
  Stream s;
  s.running = std::make_shared<std::atomic<bool>>(true);
  try {
    s.handle.emplace([authenticator = std::move(authenticator), sink = std::move(sink), spec,
                      running = s.running, name, options = std::move(options)]() mutable {
      name_this_thread(name);
      supervise(std::move(authenticator), spec, std::move(sink), *running, name, options);
    });
  } catch (const std::system_error&) {
    s.handle.reset();
  }
  return s;
}

}  // namespace zarvo_core::api::subscription
