#include "agent/agent.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "base/thread_name.hpp"
#include "logs/capture.hpp"
#include "support/builders.hpp"
#include "support/http_client.hpp"
#include "support/loopback_printer.hpp"
#include "support/sandbox.hpp"

using namespace zarvo_core;
using namespace zarvo_core::agent;
using namespace std::chrono_literals;
using zarvo_test::kitchen_station;
using zarvo_test::LoopbackPrinter;

namespace {

models::Order order(std::string id, std::string category = "food") {
  return zarvo_test::order(id, "A" + id, {zarvo_test::item("Tea", 1, {category})});
}

SubscriptionEvent order_event(models::Order o) {
  return SubscriptionEvent{SubscriptionEvent::Order{std::move(o)}};
}

// A pump over a real print service, fed by the test in place of the order stream.
struct PumpRig {
  // Declared first and so destroyed last: the folder is still there while the service and the
  // thread are taken down.
  zarvo_test::TempDir dir;
  std::shared_ptr<service::PrintService> service;
  // Optional so that a test can reset it; destroying the only sender is how the pump sees the
  // order stream end.
  std::optional<channel::Sender<SubscriptionEvent>> orders;
  channel::Receiver<AgentEvent> events;
  // Shared with the pump, which gets its own copy of the pointer; storing false asks it to return.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::thread thread;

  explicit PumpRig(std::vector<models::PrinterConfig> stations) {
    service::ServiceConfig config;
    config.spool_dir = dir.path() / "spool";
    auto started = service::PrintService::start(config, std::move(stations),
                                                std::make_shared<service::SystemTransports>());
    EXPECT_TRUE(started) << started.error().message();
    service = *started;
    auto [sub_tx, sub_rx] = channel::make<SubscriptionEvent>();
    auto [out_tx, out_rx] = channel::make<AgentEvent>();
    orders = std::move(sub_tx);
    events = std::move(out_rx);
    thread = std::thread(pump, std::move(sub_rx), std::move(*service->events()), service, std::move(out_tx),
                         running);
  }
  ~PumpRig() {
    running->store(false);
    if (thread.joinable()) thread.join();
    service->shutdown();
  }

  // The events until one satisfies `last`, or what came within the deadline.
  std::vector<AgentEvent> until(const std::function<bool(const AgentEvent&)>& last,
                                std::chrono::milliseconds t = 10s) {
    std::vector<AgentEvent> out;
    const auto deadline = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < deadline) {
      AgentEvent e;
      if (events.recv_timeout(20ms, e) != channel::RecvStatus::Item) continue;
      out.push_back(std::move(e));
      if (last(out.back())) break;
    }
    return out;
  }
};

// "source:kind", e.g. "print:printed".
std::string kind_of(const AgentEvent& e) {
  // Indexed by the variant's alternative, so the order of these names must follow that of
  // SubscriptionEvent.
  static const char* const kSubscription[] = {"connected", "order", "disconnected", "degraded"};
  if (const auto* s = e.get_if<AgentEvent::Subscription>())
    return std::string("subscription:") + kSubscription[s->value.index()];
  return "print:" + std::string(e.get_if<AgentEvent::Print>()->kind());
}

bool is_order(const AgentEvent& e) {
  const auto* s = e.get_if<AgentEvent::Subscription>();
  return s && std::holds_alternative<SubscriptionEvent::Order>(s->value);
}

bool is_printed(const AgentEvent& e) {
  const auto* p = e.get_if<AgentEvent::Print>();
  return p && p->kind() == "printed";
}

}  // namespace

TEST(AgentEvent, WritesItsSourceBeforeTheCarriedEvent) {
  EXPECT_EQ((AgentEvent{SubscriptionEvent{SubscriptionEvent::Connected{"b1"}}}.serialize()),
            R"({"source":"subscription","kind":"connected","branchId":"b1"})");
  EXPECT_EQ((AgentEvent{SubscriptionEvent{SubscriptionEvent::Degraded{"network: down", 3}}}.serialize()),
            R"({"source":"subscription","kind":"degraded","reason":"network: down","attempts":3})");
  PrintEvent printed{
      PrintEvent::Printed{"000000000001-k1-o1", "k1", "127.0.0.1:9100", 2, true, "Ao1", "1x Tea"}};
  EXPECT_EQ(
      AgentEvent{printed}.serialize(),
      R"({"source":"print","kind":"printed","jobId":"000000000001-k1-o1","configId":"k1","target":"127.0.0.1:9100","attempts":2,"withSound":true,"orderNumber":"Ao1","summary":"1x Tea"})");
}

TEST(AgentPump, AnOrderIsQueuedForwardedAndThenItsTicketsReported) {
  LoopbackPrinter printer;
  PumpRig rig({kitchen_station("k1", printer.endpoint())});
  logs::Capture cap;
  rig.orders->send(SubscriptionEvent{SubscriptionEvent::Connected{"b1"}});
  rig.orders->send(order_event(order("o1")));

  auto events = rig.until(is_printed);
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(kind_of(e));
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"subscription:connected", "subscription:order", "print:printed"}));
  ASSERT_TRUE(printer.wait_for_tickets(1));
  EXPECT_NE(printer.tickets()[0].find("Tea"), std::string::npos);

  auto queued = cap.find("order queued");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].target, "zarvo_core::ticket");
  EXPECT_EQ(queued[0].field("order"), "Ao1");
  EXPECT_EQ(queued[0].field("order_id"), "o1");
  EXPECT_EQ(queued[0].field("tickets"), "1");
}

TEST(AgentPump, WarnsOnlyWhenAnOrderMatchesNoStation) {
  LoopbackPrinter printer;
  PumpRig rig({kitchen_station("k1", printer.endpoint())});
  logs::Capture cap;
  const char* kWarning = "order matched no active station — nothing will print";

  rig.orders->send(order_event(order("o1", "desserts")));
  // Any event will do, since the order itself is the first one to come; once it is here the
  // warning has been logged.
  rig.until([](const AgentEvent&) { return true; });
  auto warned = cap.find(kWarning);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, logs::Level::Warn);
  EXPECT_EQ(warned[0].field("order_id"), "o1");
  // The expected text comes from the service, so this test checks that the explanation is passed
  // on and leaves its wording open.
  EXPECT_EQ(warned[0].field("detail"), rig.service->explain_no_match(order("o1", "desserts")));

  // A repeat of a printed order and an order dropped during a pause say so themselves.
  rig.orders->send(order_event(order("o2")));
  // Reading as far as "printed" also consumes the order event of the first "o2", so the next wait
  // for an order can only match the repeat.
  rig.until(is_printed);
  rig.orders->send(order_event(order("o2")));
  rig.until(is_order);
  // From here tickets are dropped, but the order "o3" is still forwarded, and that is what the
  // next wait relies on.
  rig.service->set_kitchen_paused(true);
  rig.orders->send(order_event(order("o3")));
  rig.until(is_order);
  EXPECT_EQ(cap.count("ticket duplicate ignored, already printed"), 1u);
  EXPECT_EQ(cap.count("ticket dropped, kitchen paused"), 1u);
  // Still the one warning from "o1": the repeat and the paused order also queued no ticket, but
  // each has a log line of its own.
  EXPECT_EQ(cap.count(kWarning), 1u);
  // Of the four orders sent only the first "o2" reached the printer.
  EXPECT_EQ(printer.tickets().size(), 1u);
}

TEST(AgentPump, AnOrderThatCannotBeQueuedIsReportedAndStillForwarded) {
  LoopbackPrinter printer;
  PumpRig rig({kitchen_station("k1", printer.endpoint())});
  // The pending folder turns into a file: no ticket can be written.
  auto pending = SpoolQueue::open(rig.dir.path() / "spool")->pending_dir();
  std::filesystem::remove_all(pending);
  zarvo_test::write_file(pending, "");
  logs::Capture cap;

  rig.orders->send(order_event(order("o1")));
  auto events = rig.until([](const AgentEvent&) { return true; });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(kind_of(events[0]), "subscription:order");
  auto lost = cap.find("could not queue order — ticket may be lost");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].level, logs::Level::Error);
  EXPECT_EQ(lost[0].field("order"), "Ao1");
  EXPECT_FALSE(lost[0].field("error")->empty());
}

TEST(AgentPump, PrintEventsStillReachTheShellAfterTheOrderStreamEnds) {
  LoopbackPrinter printer;
  PumpRig rig({kitchen_station("k1", printer.endpoint())});
  rig.orders.reset();  // the stream gave up for good
  // A ticket that reaches the service another way (the local HTTP interface, a replay).
  ASSERT_EQ(rig.service->submit(order("o1"))->tickets, 1u);
  auto events = rig.until(is_printed);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(is_printed(events[0]));

  // And the pump still ends promptly when asked.
  const auto t0 = std::chrono::steady_clock::now();
  rig.running->store(false);
  rig.thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

namespace {

// Linux lists one directory per thread of the process here, the calling thread included.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// How many of this process's threads carry the name (as the system keeps it: 15 bytes).
std::size_t threads_named(std::string_view name) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = zarvo_test::read_file(entry.path() / "comm");
    // The system ends the name with a newline, which would make every comparison fail.
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    n += comm == name;
  }
  return n;
}

// A back office that is not there: the order stream keeps trying while these tests run.
api::auth::Credentials nowhere() {
  return api::auth::Credentials::create(
      "http://127.0.0.1:" + std::to_string(zarvo_test::closed_port()) + "/graphql", "key");
}

service::ServiceConfig service_config(const std::filesystem::path& spool) {
  service::ServiceConfig c;
  c.spool_dir = spool;
  return c;
}

}  // namespace

TEST(Agent, StartFailsWithTheSpoolErrorAndLeavesNothingRunning) {
  zarvo_test::TempDir dir;
  zarvo_test::write_file(dir / "file", "");
  const auto before = thread_count();
  auto started = Agent::start_with(nowhere(), service_config(dir / "file" / "spool"),
                                   {kitchen_station("k1", models::Endpoint::socket("127.0.0.1", 9))},
                                   std::make_shared<service::SystemTransports>());
  ASSERT_FALSE(started);
  auto direct = service::PrintService::start(service_config(dir / "file" / "spool"), {},
                                             std::make_shared<service::SystemTransports>());
  ASSERT_FALSE(direct);
  EXPECT_EQ(started.error().message(), direct.error().message());
  EXPECT_EQ(thread_count(), before);
}

TEST(Agent, PassesPrintersPauseAndQueueDepthThrough) {
  zarvo_test::TempDir dir;
  LoopbackPrinter printer;
  printer.refuse();
  auto inactive = kitchen_station("k2", printer.endpoint());
  inactive.active = false;
  auto started = Agent::start_with(nowhere(), service_config(dir / "spool"),
                                   {kitchen_station("k1", printer.endpoint()), inactive},
                                   std::make_shared<service::SystemTransports>());
  ASSERT_TRUE(started) << started.error().message();
  auto& agent = started->agent;
  EXPECT_TRUE(agent.has_pump());
  EXPECT_FALSE(agent.http_address());
  auto printers = agent.printers();
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[0].id, "k1");
  EXPECT_EQ(printers[1].id, "k2");
  EXPECT_EQ(agent.queue_depth(), 0u);

  logs::Capture cap;
  EXPECT_FALSE(agent.kitchen_paused());
  agent.set_kitchen_paused(true);
  EXPECT_TRUE(agent.kitchen_paused());
  ASSERT_EQ(cap.count("kitchen printing toggled"), 1u);
  EXPECT_EQ(cap.find("kitchen printing toggled")[0].field("paused"), "true");
  agent.stop();
  agent.stop();  // a second stop does nothing
}

TEST(Agent, StopDuringARetryWaitIsPromptAndTheNextStartPrintsTheTicket) {
  zarvo_test::TempDir dir;
  LoopbackPrinter printer;
  printer.refuse();
  auto stations = std::vector{kitchen_station("k1", printer.endpoint())};
  // A ticket left from an earlier run, for a printer that is away.
  auto config = service_config(dir / "spool");
  config.retry_base = 60s;
  {
    auto svc = service::PrintService::start(config, stations, std::make_shared<service::SystemTransports>());
    ASSERT_TRUE(svc);
    ASSERT_EQ((*svc)->submit(order("o1"))->tickets, 1u);
    auto rx = *(*svc)->events();
    PrintEvent e;
    ASSERT_EQ(rx.recv_timeout(10s, e), channel::RecvStatus::Item);
    EXPECT_EQ(e.kind(), "retrying");
    (*svc)->shutdown();
  }
  auto started =
      Agent::start_with(nowhere(), config, stations, std::make_shared<service::SystemTransports>());
  ASSERT_TRUE(started);
  // The replayed ticket fails again and waits out its minute.
  auto first = [&] {
    AgentEvent e;
    return started->events.recv_timeout(10s, e) == channel::RecvStatus::Item ? kind_of(e)
                                                                             : std::string("none");
  }();
  EXPECT_EQ(first, "print:retrying");
  EXPECT_EQ(started->agent.queue_depth(), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  started->agent.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "spool" / "pending"), {}), 1);

  printer.listen_again();
  auto again = Agent::start_with(nowhere(), service_config(dir / "spool"), stations,
                                 std::make_shared<service::SystemTransports>());
  ASSERT_TRUE(again);
  ASSERT_TRUE(printer.wait_for_tickets(1));
  AgentEvent e;
  std::vector<std::string> kinds;
  while (again->events.recv_timeout(5s, e) == channel::RecvStatus::Item) {
    kinds.push_back(kind_of(e));
    if (is_printed(e)) break;
  }
  EXPECT_EQ(kinds.back(), "print:printed");
  // The agent's channel closes once it is stopped.
  again->agent.stop();
  EXPECT_EQ(again->events.recv_timeout(1s, e), channel::RecvStatus::Closed);
}

TEST(Agent, TheLocalPrintInterfaceRunsOnlyWhenEnabledAndItsPortIsFree) {
  zarvo_test::TempDir dir;
  LoopbackPrinter printer;
  const auto stations = std::vector{kitchen_station("k1", printer.endpoint())};
  const auto before = thread_count();
  {
    auto off =
        Agent::start_with_api(nowhere(), service_config(dir / "a"), stations, http::HttpConfig::defaults());
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->agent.http_address());
    EXPECT_TRUE(zarvo_test::wait_until([] { return threads_named("zarvo-agent") == 1; }));
    EXPECT_EQ(threads_named("zarvo-http"), 0u);
  }
  EXPECT_EQ(thread_count(), before);

  logs::Capture cap;
  http::HttpConfig on = http::HttpConfig::defaults();
  on.enabled = true;
  on.port = 0;
  auto started = Agent::start_with_api(nowhere(), service_config(dir / "b"), stations, on);
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->agent.http_address());
  // Threads name themselves once they run.
  EXPECT_TRUE(zarvo_test::wait_until([] { return threads_named("zarvo-http") == 1; }));
  auto available = cap.find("local print API available");
  ASSERT_EQ(available.size(), 1u);
  EXPECT_EQ(available[0].target, "zarvo_core::agent");
  EXPECT_EQ(available[0].field("address"), started->agent.http_address());
  const auto address = *started->agent.http_address();
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  auto health = zarvo_test::http_exchange(port, zarvo_test::http_request("GET", "/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_NE(health.body.find(R"("queueDepth":0)"), std::string::npos) << health.body;

  // A second agent wants the same port: it runs without the interface.
  on.port = port;
  auto second = Agent::start_with_api(nowhere(), service_config(dir / "c"), stations, on);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->agent.http_address());
  auto refused = cap.find("local print API could not start");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, logs::Level::Error);
  EXPECT_NE(refused[0].field("error")->find("cannot listen on 127.0.0.1:"), std::string::npos);

  // Stopping closes the port.
  started->agent.stop();
  EXPECT_EQ(zarvo_test::http_exchange(port, zarvo_test::http_request("GET", "/health"), 1s).status, 0);
}

TEST(Agent, ItsThreadsCarryTheirNamesCutToWhatTheSystemKeeps) {
  // Linux keeps 15 bytes, never half a character; the logs carry the whole station id.
  EXPECT_EQ(os_thread_name("zarvo-agent"), "zarvo-agent");
  EXPECT_EQ(os_thread_name("zarvo-subscription"), "zarvo-subscript");
  EXPECT_EQ(os_thread_name("zarvo-print-кухня"), "zarvo-print-к");

  zarvo_test::TempDir dir;
  LoopbackPrinter printer;
  logs::Capture cap;
  http::HttpConfig on = http::HttpConfig::defaults();
  on.enabled = true;
  on.port = 0;
  auto started = Agent::start_with_api(
      nowhere(), service_config(dir / "spool"),
      {kitchen_station("k1", printer.endpoint()), kitchen_station("кухня", printer.endpoint())}, on);
  ASSERT_TRUE(started);
  for (const char* name : {"zarvo-agent", "zarvo-subscript", "zarvo-http", "zarvo-print-k1", "zarvo-print-к"})
    EXPECT_TRUE(zarvo_test::wait_until([&] { return threads_named(name) == 1; })) << name;
  ASSERT_TRUE(zarvo_test::wait_until([&] { return cap.count("print worker started") == 2; }));
  std::set<std::string> stations;
  for (const auto& e : cap.find("print worker started")) {
    stations.insert(*e.field("config"));
    EXPECT_EQ(e.thread, os_thread_name("zarvo-print-" + *e.field("config")));
  }
  EXPECT_EQ(stations, (std::set<std::string>{"k1", "кухня"}));
}
