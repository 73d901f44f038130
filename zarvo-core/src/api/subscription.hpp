// The realtime stream client: one GraphQL subscription of the back office kept open on a thread
// of its own (`Stream`), with a supervisor that authenticates, connects in the back office's
// realtime protocol, backs off between failures and reports the stream dropped or degraded
// (its insides are in api/supervisor.hpp, for this module and its tests). Also the print-order
// stream built on it (`OrderStream`) and the events it sends to the agent (`SubscriptionEvent`).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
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
  std::chrono::milliseconds wake{500};  // longest wait before `running` is looked at
  std::chrono::nanoseconds keepalive{std::chrono::seconds(150)};  // silence that ends a connection
  std::chrono::milliseconds connect_limit{30000};                 // TCP, TLS and upgrade together; each send
};

struct StreamOptions {
  Pacing pacing;
  Timing timing;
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
  static Stream start(std::unique_ptr<Authenticator> authenticator, StreamSpec spec,
                      std::unique_ptr<StreamSink> sink, std::string name, StreamOptions options = {});
};

// ---- The print-order stream ----------------------------------------------------------------

inline constexpr StreamSpec kPrintOrders{
    "subscription onPrintOrder($branchId: ID!){ onPrintOrder(branchId: $branchId){ id number createdAt "
    "branchName "
    "channelId type deliveryDate tableName waiter printType items {name code quantity price kitchen "
    "categories "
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
  static OrderStream start(stream::PrintAuthenticator authenticator,
                           channel::Sender<SubscriptionEvent> events, StreamOptions options = {});
  // Clears `running` and waits for the thread. Once it returns no further event is sent and the
  // stream's sending end of the channel is gone.
  void stop();

 private:
  Stream stream_;
};

}  // namespace zarvo_core::api::subscription
