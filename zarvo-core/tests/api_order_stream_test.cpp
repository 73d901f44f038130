// The print-order stream: orders published at the back office (the AppSync simulator) arrive as
// SubscriptionEvents on the agent's channel, and so do the stream's connection changes.
#include <gtest/gtest.h>

#include <chrono>

#include "api/subscription.hpp"
#include "json/write.hpp"
#include "logs/capture.hpp"
#include "support/backoffice.hpp"
#include "support/http_capture.hpp"
#include "support/jwt.hpp"
#include "support/sandbox.hpp"
#include "support/scripted_ws.hpp"

namespace sub = zarvo_core::api::subscription;
namespace stream = zarvo_core::api::stream;
namespace json = zarvo_core::json;
namespace channel = zarvo_core::channel;
using namespace std::chrono_literals;
using sub::SubscriptionEvent;
using zarvo_core::api::ApiError;
using zarvo_test::BackOffice;

namespace {

// Millisecond retry delays let tests that need several failed attempts finish quickly.
// FailedAuthenticationReportsOnlyDegraded also depends on them: its 300 ms quiet window only
// proves something because the steady delay is 30 ms.
sub::StreamOptions quick() {
  sub::StreamOptions o;
  o.pacing.initial = 20ms;
  o.pacing.ceiling = 200ms;
  o.pacing.steady = 30ms;
  o.pacing.jitter = 10ms;
  o.timing.connect_limit = 5s;
  return o;
}

std::string text(const SubscriptionEvent& e) { return e.serialize(); }

// Collects events from the channel until `n` have arrived or the time is up.
struct Events {
  // Owned here, so a test can assign an empty receiver to play a listener that has gone away.
  channel::Receiver<SubscriptionEvent> rx;
  // Keeps what was received across all waits, so the indexes used by the tests count from the
  // first event of the stream.
  std::vector<SubscriptionEvent> got;

  bool wait(std::size_t n, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < n) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0ms) return false;
      SubscriptionEvent e;
      auto st = rx.recv_timeout(std::min<std::chrono::steady_clock::duration>(left, 100ms), e);
      if (st == channel::RecvStatus::Closed) return false;
      if (st == channel::RecvStatus::Item) got.push_back(std::move(e));
    }
    return true;
  }
  // Waits for an event whose JSON text starts with `prefix`; its index.
  std::optional<std::size_t> wait_for(std::string_view prefix, std::size_t from = 0,
                                      std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (std::size_t i = from;; ++i) {
      while (got.size() <= i) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left <= 0ms || !wait(i + 1, left)) return std::nullopt;
      }
      if (text(got[i]).starts_with(prefix)) return i;
    }
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : got) out.push_back(text(e));
    return out;
  }
};

// In the order the event writes its members.
constexpr std::string_view kFullOrder =
    R"({"id":"o-1","number":"A-0042","createdAt":"2024-05-01T09:30:00Z","branchName":"Центр","channelId":"ch-1",)"
    R"("type":"dine-in","deliveryDate":"2024-05-01","waiter":"Bat","tableName":"T4","printType":"kitchen",)"
    R"("items":[{"name":"Бууз","quantity":2,"price":3500.5,"kitchen":true,"categories":["hot"],)"
    R"("options":["no onion"],"comment":"fast","code":"B1"}]})";

TEST(SubscriptionEvent, JsonOfEveryKind) {
  EXPECT_EQ(text({SubscriptionEvent::Connected{"b1"}}), R"({"kind":"connected","branchId":"b1"})");
  EXPECT_EQ(text({SubscriptionEvent::Disconnected{"network: x"}}),
            R"({"kind":"disconnected","reason":"network: x"})");
  EXPECT_EQ(text({SubscriptionEvent::Degraded{"r", 35}}),
            R"({"kind":"degraded","reason":"r","attempts":35})");
  auto order = zarvo_core::models::Order::deserialize(R"({"id":"o","createdAt":"t"})").value();
  order.addition = true;  // never written
  EXPECT_EQ(
      text({SubscriptionEvent::Order(order)}),
      R"({"kind":"order","id":"o","number":null,"createdAt":"t","branchName":null,"channelId":null,"type":null,)"
      R"("deliveryDate":null,"waiter":null,"tableName":null,"printType":null,"items":[]})");
  // Inside an agent event, after its own tag.
  json::Writer w;
  w.begin_object().field("source", "subscription");
  SubscriptionEvent{SubscriptionEvent::Degraded{"r", 3}}.write_members(w);
  w.end_object();
  EXPECT_EQ(w.str(), R"({"source":"subscription","kind":"degraded","reason":"r","attempts":3})");
  // Copies are deep.
  SubscriptionEvent a{SubscriptionEvent::Order(order)};
  SubscriptionEvent b = a;
  std::get<SubscriptionEvent::Order>(a.value).order->id = "changed";
  EXPECT_EQ(std::get<SubscriptionEvent::Order>(b.value).order->id, "o");
}

// Drives the sink directly, with no stream or thread. An order that cannot be decoded comes back
// as an error and sends nothing, so the five calls up to the degraded one leave exactly four
// events to wait for.
TEST(OrderSink, DecodesLogsAndSends) {
  auto [tx, rx] = channel::make<SubscriptionEvent>();
  sub::OrderSink sink(tx);
  zarvo_core::logs::Capture capture;
  auto refused = sink.item(json::parse(R"({"createdAt":"t"})").value());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ApiError::protocol("undecodable order: missing field `id`"));
  ASSERT_TRUE(sink.item(json::parse(kFullOrder).value()));
  sink.connected("b9");
  sink.disconnected("network: gone");
  sink.degraded("network: gone", 4);
  EXPECT_EQ(capture.find("order received").at(0).field("order"), "o-1");
  EXPECT_EQ(capture.find("subscribed to print orders").at(0).field("branch"), "b9");
  // Nobody was receiving during the calls above, so the channel has to hold all four events until
  // now.
  Events events{std::move(rx), {}};
  ASSERT_TRUE(events.wait(4));
  // Dropping the opening brace of kFullOrder puts `kind` in front of its members. The rest must
  // match byte for byte, which is why the constant follows the order in which the event writes
  // them.
  EXPECT_EQ(events.texts()[0], R"({"kind":"order",)" + std::string(kFullOrder.substr(1)));
  EXPECT_EQ(events.texts()[1], R"({"kind":"connected","branchId":"b9"})");
  // A sink whose receiver is gone drops what it is given.
  events.rx = {};
  sink.connected("b9");
  // Success here means the order decoded. A missing listener is not reported as an error.
  EXPECT_TRUE(sink.item(json::parse(kFullOrder).value()));
}

// GoogleTest builds a new fixture object for each test, so killing the office in one test does not
// carry over to the next.
class OrderStreamAtTheBackOffice : public ::testing::Test {
 protected:
  void SetUp() override { ZARVO_REQUIRE_BACKOFFICE(office_); }
  BackOffice office_;
};

TEST_F(OrderStreamAtTheBackOffice, PublishedOrdersArriveWithEveryField) {
  auto [tx, rx] = channel::make<SubscriptionEvent>();
  zarvo_core::logs::Capture capture;
  auto orders =
      sub::OrderStream::start(stream::PrintAuthenticator(office_.credentials("till-key@b5")), tx, quick());
  tx = {};
  Events events{std::move(rx), {}};
  ASSERT_TRUE(events.wait(1)) << "no event";
  EXPECT_EQ(events.texts()[0], R"({"kind":"connected","branchId":"b5"})");

  ASSERT_TRUE(office_.publish("b6", R"({"id":"other-branch","createdAt":"t","items":[]})"));
  ASSERT_TRUE(office_.publish("b5", R"({"id":"no-date","items":[]})"));
  ASSERT_TRUE(office_.publish("b5", std::string(kFullOrder)));
  ASSERT_TRUE(events.wait(2));
  // The simulator writes every selected member, so absent ones come as null and read as absent.
  EXPECT_EQ(events.texts()[1], R"({"kind":"order",)" + std::string(kFullOrder.substr(1)));
  const auto& order = *std::get<SubscriptionEvent::Order>(events.got[1].value).order;
  EXPECT_EQ(order.items.at(0).quantity, 2);
  auto skipped = capture.find("skipping an item that would not decode");
  ASSERT_EQ(skipped.size(), 1u);
  // A GraphQL server writes the absent date as null.
  EXPECT_EQ(skipped[0].field("error"), "protocol: undecodable order: invalid type: null, expected a string");

  auto start = std::chrono::steady_clock::now();
  orders.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The stream's sender is gone with its thread: the channel closes once drained.
  SubscriptionEvent e;
  EXPECT_EQ(events.rx.recv_timeout(100ms, e), channel::RecvStatus::Closed);
  EXPECT_EQ(events.got.size(), 2u);
}

TEST_F(OrderStreamAtTheBackOffice, ReconnectsAfterTheBackOfficeRestarts) {
  auto [tx, rx] = channel::make<SubscriptionEvent>();
  auto orders =
      sub::OrderStream::start(stream::PrintAuthenticator(office_.credentials("till-key@b7")), tx, quick());
  tx = {};
  Events events{std::move(rx), {}};
  ASSERT_TRUE(events.wait_for(R"({"kind":"connected")"));
  office_.kill();
  ASSERT_TRUE(office_.start()) << office_.why_not();
  auto dropped = events.wait_for(R"({"kind":"disconnected","reason":"network: )");
  ASSERT_TRUE(dropped);
  auto back = events.wait_for(R"({"kind":"connected","branchId":"b7"})", *dropped);
  ASSERT_TRUE(back) << fmt::format("{}", fmt::join(events.texts(), "\n"));
  ASSERT_TRUE(office_.publish("b7", R"({"id":"after-restart","createdAt":"t","items":[]})"));
  ASSERT_TRUE(events.wait_for(R"({"kind":"order","id":"after-restart")", *back));
  orders.stop();
}

TEST(OrderStream, TokenButNoWebsocket) {
  // A back office that issues tokens but answers the upgrade with plain JSON.
  zarvo_test::HttpCapture office;
  office.respond(200, R"({"data":{"getDeviceToken":{"token":")" +
                          zarvo_test::unsigned_jwt(R"({"branch":"b2"})") + R"("}}})");
  auto [tx, rx] = channel::make<SubscriptionEvent>();
  auto orders =
      sub::OrderStream::start(stream::PrintAuthenticator({office.url(), "key", "access"}), tx, quick());
  tx = {};
  Events events{std::move(rx), {}};
  ASSERT_TRUE(events.wait(8));
  orders.stop();
  const std::string reason = "network: websocket connect: the server answered HTTP 200 to the upgrade";
  const std::vector<std::string> want{
      R"({"kind":"disconnected","reason":")" + reason + R"("})",
      R"({"kind":"disconnected","reason":")" + reason + R"("})",
      R"({"kind":"disconnected","reason":")" + reason + R"("})",
      R"({"kind":"degraded","reason":")" + reason + R"(","attempts":3})",
      R"({"kind":"disconnected","reason":")" + reason + R"("})",
      R"({"kind":"degraded","reason":")" + reason + R"(","attempts":4})",
      R"({"kind":"disconnected","reason":")" + reason + R"("})",
      R"({"kind":"degraded","reason":")" + reason + R"(","attempts":5})",
  };
  const auto texts = events.texts();
  EXPECT_EQ(std::vector(texts.begin(), texts.begin() + 8), want);
}

TEST(OrderStream, FailedAuthenticationReportsOnlyDegraded) {
  auto [tx, rx] = channel::make<SubscriptionEvent>();
  auto orders = sub::OrderStream::start(
      stream::PrintAuthenticator({"http://127.0.0.1:1/graphql", " \t", "access"}), tx, quick());
  tx = {};
  Events events{std::move(rx), {}};
  ASSERT_TRUE(events.wait(3));
  // Attempt 6 onwards waits out the steady delay without reporting, so nothing else comes.
  EXPECT_FALSE(events.wait(4, 300ms));
  orders.stop();
  const std::string reason = "api configuration: no API key configured";
  EXPECT_EQ(events.texts(), (std::vector<std::string>{
                                R"({"kind":"degraded","reason":")" + reason + R"(","attempts":3})",
                                R"({"kind":"degraded","reason":")" + reason + R"(","attempts":4})",
                                R"({"kind":"degraded","reason":")" + reason + R"(","attempts":5})",
                            }));
}

TEST(OrderStream, StopAbandonsATokenRequest) {
  zarvo_test::HttpCapture office;
  office.stall();
  auto [tx, rx] = channel::make<SubscriptionEvent>();
  zarvo_core::logs::Capture capture;
  auto orders = sub::OrderStream::start(stream::PrintAuthenticator({office.url(), "key", "access"}), tx);
  // Waits until the request has reached the office. A stop before that would not show that a
  // pending request is abandoned.
  ASSERT_TRUE(zarvo_test::wait_until([&] { return !office.requests().empty(); }));
  auto start = std::chrono::steady_clock::now();
  orders.stop();
  // The stalled office sends no answer, so a quick return shows that stop does not wait for one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  // A stop is no failure: nothing reported, nothing warned.
  EXPECT_EQ(capture.count("cannot authenticate; the stream is not connected"), 0u);
  EXPECT_EQ(capture.count("subscription stopped"), 1u);
  SubscriptionEvent e;
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(OrderStream, AnOrderWithoutItemsArrivesWithAnEmptyList) {
  // The simulator writes absent lists as null; this peer sends the order as a back office may.
  zarvo_test::ScriptedPeer peer(
      R"([[{"expect":"connection_init"},{"send":{"type":"connection_ack"}},{"expect":"start"},)"
      R"({"send":{"type":"start_ack"}},{"send":{"type":"data","payload":{"data":{"onPrintOrder":)"
      R"({"id":"bare","createdAt":"t"}}}}}]])");
  ZARVO_REQUIRE_PEER(peer);
  struct Fixed final : stream::Authenticator {
    std::string url;
    std::string api_url() const override { return url; }
    std::expected<stream::StreamSession, ApiError> authenticate() override {
      json::Value vars = json::Value::object();
      vars.set("branchId", "b1");
      return stream::StreamSession{"token", "b1", vars};
    }
  };
  auto auth = std::make_unique<Fixed>();
  auth->url = peer.graphql_url();
  auto [tx, rx] = channel::make<SubscriptionEvent>();
  auto s = sub::Stream::start(std::move(auth), sub::kPrintOrders, std::make_unique<sub::OrderSink>(tx),
                              "zarvo-subscription");
  tx = {};
  Events events{std::move(rx), {}};
  ASSERT_TRUE(events.wait(2));
  s.running->store(false);
  s.handle->join();
  EXPECT_TRUE(events.texts()[1].ends_with(R"("printType":null,"items":[]})")) << events.texts()[1];
  // The start frame carried the print-order query and the branch as its variables.
  auto starts = peer.events("message", "start");
  ASSERT_EQ(starts.size(), 1u);
  auto data = json::parse(starts[0].find("message")->find("payload")->find("data")->as_string()).value();
  EXPECT_EQ(data.find("query")->as_string(), sub::kPrintOrders.query);
  EXPECT_EQ(json::write(*data.find("variables")), R"({"branchId":"b1"})");
}

}  // namespace
