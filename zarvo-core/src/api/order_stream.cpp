// The print-order stream: orders of the till's branch as SubscriptionEvents for the agent.
#include "api/subscription.hpp"
#include "logs/log.hpp"

namespace zarvo_core::api::subscription {
namespace {

constexpr std::string_view kTarget = logs::targets::kApiSubscription;

// Merges several lambdas into one visitor, so std::visit picks the branch by the event's type. An
// event type without a matching lambda fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

// Writes members without the surrounding braces, so the caller must have an object open, as
// serialize does.
void SubscriptionEvent::write_members(json::Writer& w) const {
  std::visit(Overload{
                 [&](const Connected& e) { w.field("kind", "connected").field("branchId", e.branch_id); },
                 [&](const Order& e) {
                   w.field("kind", "order");
                   // An event with a null order is written with its kind alone.
                   if (e.order) e.order->write_members(w);
                 },
                 [&](const Disconnected& e) { w.field("kind", "disconnected").field("reason", e.reason); },
                 [&](const Degraded& e) {
                   w.field("kind", "degraded").field("reason", e.reason).key("attempts").uinteger(e.attempts);
                 },
             },
             value);
}

void SubscriptionEvent::serialize(json::Writer& w) const {
  w.begin_object();
  write_members(w);
  w.end_object();
}

std::string SubscriptionEvent::serialize() const { return json::to_string(*this); }

// A record that cannot be decoded is returned as an error and sends no event; the stream then
// drops it and carries on.
std::expected<void, ApiError> OrderSink::item(const json::Value& record) {
  auto order = stream::decode<models::Order>(record, "order");
  if (!order) return std::unexpected(order.error());
  // Logged before the send, because the order is moved into the event there and its id can't be
  // relied on afterwards.
  logs::info(kTarget, "order received", {{"order", order->id}});
  events_.send(SubscriptionEvent{SubscriptionEvent::Order(std::move(*order))});
  return {};
}

void OrderSink::connected(const std::string& scope) {
  logs::info(kTarget, "subscribed to print orders", {{"branch", scope}});
  events_.send(SubscriptionEvent{SubscriptionEvent::Connected{scope}});
}

void OrderSink::disconnected(const std::string& reason) {
  events_.send(SubscriptionEvent{SubscriptionEvent::Disconnected{reason}});
}

void OrderSink::degraded(const std::string& reason, std::uint32_t attempts) {
  events_.send(SubscriptionEvent{SubscriptionEvent::Degraded{reason, attempts}});
}

OrderStream OrderStream::start(stream::PrintAuthenticator authenticator,
                               channel::Sender<SubscriptionEvent> events, StreamOptions options) {
  OrderStream s;
  s.stream_ =
      Stream::start(std::make_unique<stream::PrintAuthenticator>(std::move(authenticator)), kPrintOrders,
                    std::make_unique<OrderSink>(std::move(events)), "zarvo-subscription", std::move(options));
  return s;
}

void OrderStream::stop() {
  // The flag is cleared before the join; otherwise the join would wait for a thread that was never
  // told to end. The call blocks until that thread finishes, and resetting the handle lets a
  // second stop() pass without joining again.
  if (stream_.running) stream_.running->store(false, std::memory_order_seq_cst);
  if (stream_.handle && stream_.handle->joinable()) stream_.handle->join();
  stream_.handle.reset();
}

}  // namespace zarvo_core::api::subscription
