// A cloud order end to end: published at the back office (the AppSync simulator), received by the
// agent's order stream, routed by the print service and printed on loopback printers, one of them
// behind a private CUPS queue.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/agent.hpp"
#include "logs/capture.hpp"
#include "printers/route.hpp"
#include "support/backoffice.hpp"
#include "support/builders.hpp"
#include "support/cups_server.hpp"
#include "support/http_capture.hpp"
#include "support/loopback_printer.hpp"
#include "support/sandbox.hpp"

using namespace zarvo_core;
using namespace zarvo_core::agent;
using namespace std::chrono_literals;
using zarvo_test::BackOffice;
using zarvo_test::kitchen_station;
using zarvo_test::LoopbackPrinter;

namespace {

// The category is the item's only one, so it alone decides which station the item can match.
models::OrderItem item(std::string name, std::string category, std::int32_t quantity = 1) {
  auto it = zarvo_test::item(std::move(name), quantity, {std::move(category)});
  it.price = 4500;
  it.kitchen = true;
  return it;
}

// Every order shares the display number "000123"; only the id tells two orders apart, which is why
// `received` matches by id.
models::Order order(std::string id, std::vector<models::OrderItem> items) {
  auto o = zarvo_test::order(std::move(id), "000123", std::move(items));
  o.branch_name = "Test branch";
  o.channel_id = "dine-in";
  o.table_name = "T4";
  o.waiter = "Bold";
  return o;
}

// Null for print events and for the other subscription kinds. The pointer borrows from the event,
// so use it only while the event lives.
const models::Order* carried_order(const AgentEvent& e) {
  const auto* s = e.get_if<AgentEvent::Subscription>();
  const auto* o = s ? std::get_if<SubscriptionEvent::Order>(&s->value) : nullptr;
  return o ? o->order.get() : nullptr;
}

bool is_kind(const AgentEvent& e, std::string_view source_and_kind) {
  // Indexed by the variant's position, so the names must stand in the order of its alternatives:
  // index 0 gives "subscription:connected". A new alternative needs its name here too.
  static const char* const kSubscription[] = {"connected", "order", "disconnected", "degraded"};
  std::string k;
  if (const auto* s = e.get_if<AgentEvent::Subscription>())
    k = std::string("subscription:") + kSubscription[s->value.index()];
  else
    k = "print:" + std::string(e.get_if<AgentEvent::Print>()->kind());
  return k == source_and_kind;
}

// One agent on the simulator's branch "b1", with a spool folder that outlives restarts.
struct Till {
  // Borrowed: the back office must be declared before the Till so that it outlives it.
  BackOffice& office;
  // Declared before `running`, and members are destroyed in reverse order, so the agent goes
  // before the folder it spools into.
  zarvo_test::TempDir dir;
  std::vector<models::PrinterConfig> stations;
  // Empty before `start` and after `stop`; the helpers below dereference it, so they may be called
  // only in between.
  std::optional<Agent::Started> running;

  Till(BackOffice& o, std::vector<models::PrinterConfig> s) : office(o), stations(std::move(s)) {}

  // Returns void because ASSERT_TRUE needs that. Each call reuses the same spool folder, so a
  // second start finds what the first run left there.
  void start() {
    service::ServiceConfig config;
    config.spool_dir = dir / "spool";
    auto started = Agent::start_with(office.credentials("till-key"), config, stations,
                                     std::make_shared<service::SystemTransports>());
    ASSERT_TRUE(started) << started.error().message();
    running.emplace(std::move(*started));
  }
  void stop() {
    running->agent.stop();
    running.reset();
  }

  // The events up to the first that satisfies `last` (all that came, when none did in time).
  std::vector<AgentEvent> until(const std::function<bool(const AgentEvent&)>& last,
                                std::chrono::seconds t = 30s) {
    // Events are taken off the channel for good: a later call sees only those that came after the
    // one that ended this call.
    std::vector<AgentEvent> out;
    const auto deadline = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < deadline) {
      AgentEvent e;
      // Waiting in slices of 50 ms lets the loop notice its deadline even when no event comes.
      if (running->events.recv_timeout(50ms, e) != channel::RecvStatus::Item) continue;
      out.push_back(std::move(e));
      // Called exactly once per event, in order of arrival, so a predicate may keep a count
      // between calls.
      if (last(out.back())) break;
    }
    return out;
  }
  // Tests wait for this before they publish, because the stream has no replay. The last event is
  // checked again since a time-out also returns what came.
  bool subscribed() {
    auto events = until([](const AgentEvent& e) { return is_kind(e, "subscription:connected"); });
    return !events.empty() && is_kind(events.back(), "subscription:connected");
  }
  // Publishes and waits until the agent has handed the order on.
  const models::Order received(const models::Order& o) {
    auto published = office.publish("b1", zarvo_test::order_json(o));
    EXPECT_TRUE(published) << published.error().message();
    auto events = until([&](const AgentEvent& e) {
      const auto* got = carried_order(e);
      return got && got->id == o.id;
    });
    EXPECT_FALSE(events.empty() || !carried_order(events.back())) << "the order did not arrive";
    // A missing order gives an empty one instead of a null dereference: the failure is already
    // recorded, and ASSERT macros cannot be used in a function that returns a value.
    return events.empty() || !carried_order(events.back()) ? models::Order{} : *carried_order(events.back());
  }
};

// GoogleTest builds a new fixture for each test, so each gets its own back office and no order
// carries over.
class AgentEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ZARVO_REQUIRE_BACKOFFICE(office_); }
  BackOffice office_;
};

}  // namespace

TEST_F(AgentEndToEnd, APublishedOrderPrintsOnEveryStationByteForByte) {
  zarvo_test::CupsServer cups;
  ZARVO_REQUIRE_CUPS(cups);
  LoopbackPrinter raster_printer, text_printer, queued_printer;
  ASSERT_EQ(cups.add_raw_queue("zarvo-e2e", queued_printer.port()), "");
  auto raster = kitchen_station("grill", raster_printer.endpoint(), {"food"});
  // Only the grill prints as raster, so one order covers both this setting and the stations'
  // default one.
  raster.raster = true;
  const std::vector stations{raster, kitchen_station("bar", text_printer.endpoint(), {"drinks"}),
                             kitchen_station("pastry", models::Endpoint::spooler("zarvo-e2e"), {"desserts"})};
  Till till(office_, stations);
  till.start();
  ASSERT_TRUE(till.subscribed());

  // One item per station category gives three tickets; the Cyrillic name also takes non-ASCII text
  // through the round trip and the printing.
  const auto sent =
      order("e2e-1", {item("Хуушуур", "food", 2), item("Milk tea", "drinks"), item("Cake", "desserts")});
  const models::Order got = till.received(sent);
  EXPECT_EQ(got, sent);  // every field survived the back office's round trip

  // The counter lives in the lambda and rises only on printed events, because && skips it for
  // others; the third one ends the wait.
  auto events = till.until(
      [n = 0](const AgentEvent& e) mutable { return is_kind(e, "print:printed") && ++n == 3; }, 60s);
  ASSERT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return is_kind(e, "print:printed"); }),
            3);

  // What each printer received is exactly what the station's ticket renders to.
  auto jobs = printers::route(got, stations);
  // Routing the received order again gives the expected bytes, which works only while a ticket
  // depends on nothing but the order and its station.
  ASSERT_EQ(jobs.size(), 3u);
  std::map<std::string, std::string> want;
  for (const auto& job : jobs) want[job.config_id] = std::string(job.bytes.begin(), job.bytes.end());
  ASSERT_TRUE(raster_printer.wait_for_tickets(1));
  ASSERT_TRUE(text_printer.wait_for_tickets(1));
  // For a queue, "printed" means only that CUPS accepted the job; the bytes may reach the printer
  // later, hence the longer wait.
  ASSERT_TRUE(queued_printer.wait_for_tickets(1, 30s));
  // Comparing with a list of one also shows that no second ticket arrived.
  EXPECT_EQ(raster_printer.tickets(), std::vector{want["grill"]});
  EXPECT_EQ(text_printer.tickets(), std::vector{want["bar"]});
  EXPECT_EQ(queued_printer.tickets(), std::vector{want["pastry"]});
  // Polled, since the depth may drop only after the last printed event.
  EXPECT_TRUE(zarvo_test::wait_until([&] { return till.running->agent.queue_depth() == 0; }));
}

TEST_F(AgentEndToEnd, TheSameOrderTwicePrintsOnceAlsoAcrossARestart) {
  LoopbackPrinter printer;
  Till till(office_, {kitchen_station("k1", printer.endpoint())});
  till.start();
  ASSERT_TRUE(till.subscribed());
  logs::Capture cap;
  const auto o = order("e2e-2", {item("Soup", "food")});
  till.received(o);
  // The first copy must reach the printer before the second is published, as the message expected
  // below is about an order already printed.
  ASSERT_TRUE(printer.wait_for_tickets(1));

  till.received(o);
  // Checked without waiting, so it relies on the duplicate being logged before the agent hands the
  // order event on.
  EXPECT_EQ(cap.count("ticket duplicate ignored, already printed"), 1u);

  till.stop();
  till.start();
  ASSERT_TRUE(till.subscribed());
  till.received(o);
  // The capture spans the restart, so the count goes from 1 to 2. The new agent knows the order
  // only from the spool folder.
  EXPECT_EQ(cap.count("ticket duplicate ignored, already printed"), 2u);
  EXPECT_EQ(till.running->agent.queue_depth(), 0u);

  // The restarted agent does print what is new.
  till.received(order("e2e-3", {item("Soup", "food")}));
  ASSERT_TRUE(printer.wait_for_tickets(2));
  // The printer outlives both agents: one ticket from before the restart and one for e2e-3. A
  // reprinted duplicate would make it three.
  EXPECT_EQ(printer.tickets().size(), 2u);
  EXPECT_EQ(cap.count("order matched no active station — nothing will print"), 0u);
}

TEST_F(AgentEndToEnd, AnOrderForNoStationIsReported) {
  LoopbackPrinter printer;
  Till till(office_, {kitchen_station("k1", printer.endpoint())});
  till.start();
  ASSERT_TRUE(till.subscribed());
  logs::Capture cap;
  const auto got = till.received(order("e2e-4", {item("Cake", "desserts")}));
  auto warned = cap.find("order matched no active station — nothing will print");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, logs::Level::Warn);
  EXPECT_EQ(warned[0].target, "zarvo_core::ticket");
  // `order` is the display number people see, `order_id` the id that was published.
  EXPECT_EQ(warned[0].field("order"), "000123");
  EXPECT_EQ(warned[0].field("order_id"), "e2e-4");
  // The channel is accepted through "*", so the categories alone explain the mismatch, and the
  // text names both sides.
  EXPECT_EQ(
      warned[0].field("detail"),
      R"(order categories ["desserts"] match none of the configured stations ["food"] (order channel "dine-in", stations accept ["*"]))");
  // Not even a connection was made to the printer.
  EXPECT_EQ(printer.accepted(), 0u);
}

TEST_F(AgentEndToEnd, TheConnectedEventNamesTheBranch) {
  LoopbackPrinter printer;
  Till till(office_, {kitchen_station("k1", printer.endpoint())});
  till.start();
  auto events = till.until([](const AgentEvent& e) { return is_kind(e, "subscription:connected"); });
  ASSERT_FALSE(events.empty());
  // Compared as text, so the order of the keys counts as well.
  EXPECT_EQ(events.back().serialize(), R"({"source":"subscription","kind":"connected","branchId":"b1"})");
}

// A plain TEST, because the back office must end with the inner block, before the second half
// begins.
TEST(AgentStop, PromptWhileSubscribedAndWhileTheBackOfficeIsSilent) {
  zarvo_test::TempDir dir;
  LoopbackPrinter printer;
  const std::vector stations{kitchen_station("k1", printer.endpoint())};
  service::ServiceConfig config;
  config.spool_dir = dir / "spool";
  {
    BackOffice office;
    ZARVO_REQUIRE_BACKOFFICE(office);
    Till till(office, stations);
    till.start();
    ASSERT_TRUE(till.subscribed());
    const auto t0 = std::chrono::steady_clock::now();
    till.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  }
  // A back office that takes the token request and never answers.
  zarvo_test::HttpCapture silent;
  // Set before the agent starts, so that its first request already hangs.
  silent.stall();
  auto started = Agent::start_with(api::auth::Credentials::create(silent.url(), "till-key"), config, stations,
                                   std::make_shared<service::SystemTransports>());
  ASSERT_TRUE(started);
  // Without this wait, `stop` could run before any request was under way, and the test would not
  // show that a hanging one can be broken off.
  ASSERT_TRUE(zarvo_test::wait_until([&] { return !silent.requests().empty(); }));
  const auto t0 = std::chrono::steady_clock::now();
  started->agent.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}
