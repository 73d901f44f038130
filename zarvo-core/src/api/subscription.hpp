// The realtime stream client: one GraphQL subscription of the back office kept open on a thread
// of its own (`Stream`), with a supervisor that authenticates, connects, backs off between
// failures and reports the stream dropped or degraded; and the connection itself
// (`connect_and_run`) in the back office's realtime protocol. Also the print-order stream built
// on it (`OrderStream`) and the events it sends to the agent (`SubscriptionEvent`).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "api/error.hpp"
#include "api/stream.hpp"
#include "base/channel.hpp"
#include "json/write.hpp"
#include "models/order.hpp"

namespace zarvo_core::api::subscription {

using stream::Authenticator;
using stream::StreamSession;
using stream::StreamSink;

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

// One subscription: its GraphQL document and the root field of its data frames.
struct StreamSpec {
  std::string_view query;
  std::string_view field;
  // Whether ZARVO_LOG_FRAMES may write this stream's raw frames to the log: not for streams
  // whose records can carry a secret (the control channel's new API keys).
  bool frames_loggable = true;
};

// The timing of reconnects.
struct Pacing {
  std::chrono::milliseconds initial{2000};   // after the first failure, doubling up to attempt 4
  std::chrono::milliseconds ceiling{60000};  // bound of the doubling delays
  std::uint32_t degraded_after = 3;          // first attempt that may report degraded
  std::chrono::milliseconds steady{60000};   // base delay from attempt 5 on
  std::chrono::milliseconds jitter{30000};   // width of the random addition to `steady`

  // 0 → none; 1-4 → initial × 2^(attempt−1) (at most ceiling); 5 on → steady + n ms with n the
  // wall clock's nanoseconds within its second, modulo the jitter's milliseconds.
  std::chrono::milliseconds delay(std::uint32_t attempt) const;
  std::chrono::milliseconds delay(std::uint32_t attempt, std::uint64_t subsecond_ns) const;
};

// The fixed times of one connection; tests shorten them.
struct Timing {
  std::chrono::milliseconds wake{500};             // longest wait before `running` is looked at
  std::chrono::nanoseconds keepalive{std::chrono::seconds(150)};  // silence that ends a connection
  std::chrono::milliseconds connect_limit{30000};  // TCP, TLS and upgrade together; each send
};

// Sleeps up to `duration` in slices of at most 100 ms; false as soon as `running` reads false.
// A zero duration returns true at once.
bool sleep_interruptibly(std::chrono::nanoseconds duration, const std::atomic<bool>& running);
using Sleeper = std::function<bool(std::chrono::nanoseconds, const std::atomic<bool>&)>;

struct StreamOptions {
  Pacing pacing;
  Timing timing;
  Sleeper sleep = sleep_interruptibly;
};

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
  void degraded(const std::string& reason, std::uint32_t attempts) override { sink_.degraded(reason, attempts); }
  bool reached = false;

 private:
  StreamSink& sink_;
};

// A running stream. Dropping it neither stops nor waits for the supervisor.
struct Stream {
  std::shared_ptr<std::atomic<bool>> running;
  std::optional<std::thread> handle;  // none when the thread could not be created

  Stream() = default;
  Stream(Stream&&) = default;
  Stream& operator=(Stream&&) = default;
  ~Stream();

  // Starts the supervisor on a thread named `name` (the OS keeps its first 15 bytes; logs keep
  // it whole as the `stream` field).
  static Stream start(std::unique_ptr<Authenticator> authenticator, StreamSpec spec, std::unique_ptr<StreamSink> sink,
                      std::string name, StreamOptions options = {});
};

// The supervisor loop; returns once `running` is cleared or the websocket address cannot be
// built. `supervise` runs it and then drops the sink and the authenticator.
void supervise(std::unique_ptr<Authenticator> authenticator, StreamSpec spec, std::unique_ptr<StreamSink> sink,
               const std::atomic<bool>& running, const std::string& name, const StreamOptions& options = {});
void supervise_with(Authenticator& authenticator, StreamSpec spec, StreamSink& sink, const std::atomic<bool>& running,
                    const std::string& name, const Pacing& pacing, const Timing& timing = {},
                    const Sleeper& sleep = sleep_interruptibly);

// Logs a failure; reports the stream degraded at attempts 3, 4, 5, then every 30th (35, 65, …).
void report_failure(StreamSink& sink, const ApiError& error, std::uint32_t attempt, const Pacing& pacing,
                    const std::string& name);

// One websocket connection, from the handshake to the stop frame. Success only when it ended
// because `running` was cleared. The websocket URL carries the token: it is never logged.
std::expected<void, ApiError> connect_and_run(const std::string& websocket_url, const StreamSession& session,
                                              StreamSpec spec, const std::string& graphql_host, StreamSink& sink,
                                              const std::atomic<bool>& running, const Timing& timing = {});

// ---- The print-order stream ----------------------------------------------------------------

inline constexpr StreamSpec kPrintOrders{
    "subscription onPrintOrder($branchId: ID!){ onPrintOrder(branchId: $branchId){ id number createdAt branchName "
    "channelId type deliveryDate tableName waiter printType items {name code quantity price kitchen categories "
    "options comment} } }",
    "onPrintOrder"};

// What the order stream tells the agent.
struct SubscriptionEvent {
  struct Connected {
    std::string branch_id;
  };
  struct Order {
    std::unique_ptr<models::Order> order;
    Order() = default;
    explicit Order(models::Order o) : order(std::make_unique<models::Order>(std::move(o))) {}
    Order(const Order& o) : order(o.order ? std::make_unique<models::Order>(*o.order) : nullptr) {}
    Order(Order&&) noexcept = default;
    Order& operator=(Order o) noexcept {
      order = std::move(o.order);
      return *this;
    }
  };
  struct Disconnected {
    std::string reason;
  };
  struct Degraded {
    std::string reason;
    std::uint32_t attempts = 0;
  };
  std::variant<Connected, Order, Disconnected, Degraded> value;

  // "kind" and the members after it, for the agent event that puts its own "source" first.
  void write_members(json::Writer& w) const;
  // The compact object on its own.
  void serialize(json::Writer& w) const;
  std::string serialize() const;
};

// Turns what the stream delivers into SubscriptionEvents on the agent's channel. A send to a
// channel whose receiver is gone is dropped.
class OrderSink final : public StreamSink {
 public:
  explicit OrderSink(channel::Sender<SubscriptionEvent> events) : events_(std::move(events)) {}
  std::expected<void, ApiError> item(const json::Value& record) override;
  void connected(const std::string& scope) override;
  void disconnected(const std::string& reason) override;
  void degraded(const std::string& reason, std::uint32_t attempts) override;

 private:
  channel::Sender<SubscriptionEvent> events_;
};

// The agent's print-order stream on thread "zarvo-subscription".
class OrderStream {
 public:
  static OrderStream start(stream::PrintAuthenticator authenticator, channel::Sender<SubscriptionEvent> events,
                           StreamOptions options = {});
  // Clears `running` and waits for the thread. Once it returns no further event is sent and the
  // stream's sending end of the channel is gone.
  void stop();

 private:
  Stream stream_;
};

}  // namespace zarvo_core::api::subscription
