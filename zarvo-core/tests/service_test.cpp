#include "service/service.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/fsutil.hpp"
#include "logs/capture.hpp"
#include "service/internals.hpp"
#include "service/order_note.hpp"
#include "support/builders.hpp"
#include "support/disk_ops.hpp"
#include "support/fake_clock.hpp"
#include "support/loopback_printer.hpp"
#include "support/sandbox.hpp"

using namespace zarvo_core;
using namespace zarvo_core::service;
using namespace std::chrono_literals;
using zarvo_test::LoopbackPrinter;

namespace {

// Virtual time, started at the real time.
using TestClock = zarvo_test::FakeClock;

models::PrinterConfig station(std::string id, models::Endpoint endpoint,
                              std::vector<std::string> categories = {"food"}) {
  return zarvo_test::kitchen_station(std::move(id), std::move(endpoint), std::move(categories));
}

models::Order order(std::string id, int items = 1, std::string category = "food") {
  auto o = zarvo_test::order(id, "A" + id);
  for (int i = 0; i < items; ++i) {
    o.items.push_back(zarvo_test::item("Tea " + std::to_string(i), 1, {category}));
    o.items.back().price = 1000;
  }
  return o;
}

struct Harness {
  zarvo_test::TempDir dir;
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<SystemTransports> factory = std::make_shared<SystemTransports>();
  std::shared_ptr<transport::LastDelivery> last_delivery = std::make_shared<transport::LastDelivery>();

  ServiceConfig config(std::optional<std::string> backup = std::nullopt) {
    ServiceConfig c;
    c.spool_dir = dir.path() / "spool";
    c.backup = std::move(backup);
    c.clock = clock;
    c.last_delivery = last_delivery;
    return c;
  }
  std::shared_ptr<PrintService> start(std::vector<models::PrinterConfig> printers,
                                      std::optional<std::string> backup = std::nullopt) {
    auto svc = PrintService::start(config(std::move(backup)), std::move(printers), factory);
    EXPECT_TRUE(svc) << svc.error().message();
    return *svc;
  }
};

// Collects events until `stop` says enough or the deadline passes.
std::vector<PrintEvent> collect(channel::Receiver<PrintEvent>& rx,
                                const std::function<bool(const PrintEvent&)>& stop,
                                std::chrono::milliseconds timeout = 10s) {
  std::vector<PrintEvent> out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    PrintEvent e;
    if (rx.recv_timeout(20ms, e) != channel::RecvStatus::Item) continue;
    out.push_back(e);
    if (stop(e)) break;
  }
  return out;
}

std::vector<std::string> kinds(const std::vector<PrintEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(e.kind());
  return out;
}

bool is(const PrintEvent& e, std::string_view kind) { return e.kind() == kind; }

}  // namespace

TEST(PrintService, PrintsAnOrderAndReportsIt) {
  Harness h;
  LoopbackPrinter printer;
  auto svc = h.start({station("k1", printer.endpoint())});
  auto rx = *svc->events();
  EXPECT_FALSE(svc->events());  // handed out once

  auto queued = svc->submit(order("o1"));
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->tickets, 1u);
  auto events = collect(rx, [](auto& e) { return is(e, "printed"); });
  ASSERT_EQ(kinds(events), std::vector<std::string>{"printed"});
  EXPECT_EQ(events[0].serialize(),
            R"({"kind":"printed","jobId":"000000000001-k1-o1","configId":"k1","target":")" + printer.host() +
                ":" + std::to_string(printer.port()) +
                R"(","attempts":0,"withSound":false,"orderNumber":"Ao1","summary":"1x Tea 0"})");
  ASSERT_TRUE(printer.wait_for_tickets(1));
  EXPECT_NE(printer.tickets()[0].find("Tea 0"), std::string::npos);
  EXPECT_TRUE(zarvo_test::wait_until([&] { return svc->queue_depth() == 0; }));
}

TEST(PrintService, DuplicatesPauseAndOrdersNoStationClaims) {
  Harness h;
  LoopbackPrinter printer;
  auto svc = h.start({station("k1", printer.endpoint()), station("k2", printer.endpoint(), {"drinks"})});
  logs::Capture cap;

  EXPECT_EQ(svc->submit(order("o1"))->tickets, 1u);
  EXPECT_EQ(svc->submit(order("o1"))->tickets, 0u);
  EXPECT_EQ(cap.count("ticket duplicate ignored, already printed"), 1u);

  svc->set_kitchen_paused(true);
  EXPECT_EQ(svc->submit(order("o2"))->tickets, 0u);
  EXPECT_EQ(cap.count("ticket dropped, kitchen paused"), 1u);
  svc->set_kitchen_paused(false);
  EXPECT_EQ(svc->submit(order("o2"))->tickets, 1u);  // nothing was recorded while paused

  // No station claims it: nothing is recorded, so the same order again is no duplicate.
  EXPECT_EQ(svc->submit(order("o3", 1, "desserts"))->tickets, 0u);
  EXPECT_EQ(svc->submit(order("o3", 1, "desserts"))->tickets, 0u);
  EXPECT_EQ(cap.count("ticket duplicate ignored, already printed"), 1u);

  ASSERT_TRUE(printer.wait_for_tickets(2));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(printer.tickets().size(), 2u);

  auto o = order("o4");
  o.items[0].categories = {"b", "a", "b"};
  EXPECT_EQ(
      svc->explain_no_match(o),
      R"(order categories ["a", "b"] match none of the configured stations ["food", "drinks"] (order channel "-", stations accept ["*", "*"]))");
  o.items[0].categories.clear();
  EXPECT_EQ(svc->explain_no_match(o),
            "none of these items carry a category: [\"Tea 0\"] \u2014 assign categories to them in the Zarvo "
            "backend, or "
            "no station can ever claim them. Configured stations expect [\"food\", \"drinks\"]");
}

// The caller learns from the answer alone why nothing was queued; after a shutdown the tickets
// are written for the next start, with no worker to take them.
TEST(PrintService, SubmitSaysWhatItDidWithTheOrder) {
  using Outcome = Submitted::Outcome;
  Harness h;
  LoopbackPrinter printer;
  auto svc = h.start({station("k1", printer.endpoint()), station("k2", printer.endpoint(), {"drinks"})});
  auto two_stations = order("o1");
  two_stations.items.push_back(zarvo_test::item("Juice", 1, {"drinks"}));
  const auto nowhere = order("o3", 1, "desserts");

  struct Case {
    std::function<std::expected<Submitted, PrintError>()> submit;
    Outcome outcome;
    std::size_t tickets;
    std::string explanation;
  };
  const Case cases[] = {
      {[&] { return svc->submit(two_stations); }, Outcome::Queued, 2, ""},
      {[&] { return svc->submit(two_stations); }, Outcome::Duplicate, 0, ""},
      {[&] {
         svc->set_kitchen_paused(true);
         auto r = svc->submit(order("o2"));
         svc->set_kitchen_paused(false);
         return r;
       },
       Outcome::Paused, 0, ""},
      {[&] { return svc->submit(nowhere); }, Outcome::NoMatch, 0, svc->explain_no_match(nowhere)},
      {[&] {
         svc->shutdown();
         return svc->submit(order("o4"));
       },
       Outcome::NoWorker, 0, svc->explain_no_match(order("o4"))},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = cases[i].submit();
    ASSERT_TRUE(r) << "case " << i << ": " << r.error().message();
    EXPECT_EQ(r->outcome, cases[i].outcome) << "case " << i;
    EXPECT_EQ(r->tickets, cases[i].tickets) << "case " << i;
    EXPECT_EQ(r->explanation, cases[i].explanation) << "case " << i;
  }
  EXPECT_TRUE(
      std::filesystem::exists(ServiceInternals::queue(*svc).pending_dir() / "000000000003-k1-o4.json"));
}

// The explanation goes into a log field: outside texts in it read as they would in the log line,
// with quotes and backslashes escaped so the lists stay readable.
TEST(PrintService, NoMatchExplanationEscapesOutsideTexts) {
  Harness h;
  LoopbackPrinter printer;
  auto svc = h.start({station("k1", printer.endpoint())});
  auto o = order("o1", 1, "desserts");
  o.channel_id = "a\"b\\c\n\x1b\x7f\xc2\x85\xff\xc3\xb6";
  EXPECT_EQ(svc->explain_no_match(o),
            "order categories [\"desserts\"] match none of the configured stations [\"food\"] (order channel "
            "\"a\\\"b\\\\c\\n\\u{1b}\\u{7f}\\u{85}\uFFFD\u00f6\", stations accept [\"*\"])");
}

// The next number is one above the highest leading number of the ids given, wherever it stands in
// the list: 7 and 12 give 13. An id that does not start with a number is passed over, and an empty
// list gives 1.
TEST(PrintService, SequenceNumbersContinuePastPendingJobs) {
  std::vector<QueuedJob> pending(3);
  pending[0].id = "000000000007-k1-o";
  pending[1].id = "000000000012-k1-o";
  pending[2].id = "x-k1-o";
  EXPECT_EQ(next_sequence(pending), 13u);
  EXPECT_EQ(next_sequence({}), 1u);
  // A leading plus sign is read as part of the number, so this id counts as 20.
  pending[1].id = "+20-k";
  EXPECT_EQ(next_sequence(pending), 21u);
}

TEST(PrintService, RetryDelaysGrowAndStopAtTheCap) {
  const Duration base = 2s, cap = 60s;
  // The delay is the base doubled for each attempt after the first: attempt 5 gives 2 * 16 = 32 s,
  // and attempt 6 would give 64 s but is held at 60. The huge count checks that the doubling does
  // not overflow.
  const std::pair<std::uint32_t, Duration> table[] = {{0, 0s},  {1, 2s},  {2, 4s},  {3, 8s},
                                                      {4, 16s}, {5, 32s}, {6, 60s}, {4000000000u, 60s}};
  for (auto [attempts, want] : table) EXPECT_EQ(retry_delay(attempts, base, cap), want) << attempts;
  // With no practical cap, doubling a million hours 39 times must stop at the largest duration
  // instead of wrapping to a small or negative one.
  EXPECT_EQ(retry_delay(40, std::chrono::hours(1000000), Duration::max()), Duration::max());
}

TEST(PrintService, PaperOutRetriesAlertsOnceAndRecovers) {
  Harness h;
  LoopbackPrinter printer;
  printer.answer_status(4, 0x12 | 0x60);  // paper end
  auto svc = h.start({station("k1", printer.endpoint())});
  auto rx = *svc->events();
  ASSERT_EQ(svc->submit(order("o1"))->tickets, 1u);

  auto first = collect(rx, [](auto& e) { return is(e, "retrying"); });
  ASSERT_EQ(kinds(first), std::vector<std::string>{"retrying"});
  EXPECT_EQ(
      first[0].serialize(),
      R"({"kind":"retrying","jobId":"000000000001-k1-o1","configId":"k1","attempts":1,"delay":{"secs":2,"nanos":0},"error":"printer `)" +
          printer.host() + ":" + std::to_string(printer.port()) + R"(` reports: out of paper"})");
  auto more = collect(rx, [](auto& e) { return is(e, "alert"); });
  EXPECT_EQ(kinds(more), (std::vector<std::string>{"retrying", "alert"}));
  printer.answer_status(4, 0x12);
  auto rest = collect(rx, [](auto& e) { return is(e, "printed"); });
  ASSERT_GE(rest.size(), 2u);
  EXPECT_EQ(rest[rest.size() - 2].kind(), "recovered");
  EXPECT_EQ(std::count_if(rest.begin(), rest.end(), [](auto& e) { return is(e, "alert"); }), 0);
  EXPECT_EQ(rest.back().get_if<PrintEvent::Printed>()->attempts, static_cast<std::uint32_t>(rest.size()));
}

TEST(PrintService, FailsOverOnceToTheBackup) {
  Harness h;
  LoopbackPrinter backup;
  auto main_station = station("k1", models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port()));
  auto svc = h.start({main_station, station("k2", backup.endpoint(), {"none"})}, "k2");
  auto rx = *svc->events();
  ASSERT_EQ(svc->submit(order("o1"))->tickets, 1u);
  auto events = collect(rx, [](auto& e) { return is(e, "printed"); });
  EXPECT_EQ(kinds(events),
            (std::vector<std::string>{"retrying", "retrying", "alert", "failedOver", "printed"}));
  EXPECT_EQ(events[3].serialize(),
            R"({"kind":"failedOver","jobId":"000000000001-k1-o1","from":"k1","to":"k2"})");
  const auto* printed = events[4].get_if<PrintEvent::Printed>();
  EXPECT_EQ(printed->config_id, "k2");
  EXPECT_EQ(printed->attempts, 0u);
  ASSERT_TRUE(backup.wait_for_tickets(1));
}

TEST(PrintService, BackupThatIsItselfOrInactiveNeverTakesOver) {
  for (bool self : {true, false}) {
    Harness h;
    logs::Capture cap;
    auto dead = models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port());
    auto inactive = station("k2", dead);
    inactive.active = false;
    auto svc = h.start({station("k1", dead), inactive}, self ? "k1" : "k2");
    auto rx = *svc->events();
    ASSERT_EQ(svc->submit(order("o1"))->tickets, 1u);
    auto events = collect(rx, [](auto& e) {
      auto r = e.template get_if<PrintEvent::Retrying>();
      return r && r->attempts == 5;
    });
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"retrying", "retrying", "alert", "retrying",
                                                       "retrying", "retrying"}));
    EXPECT_EQ(cap.count("failover target not found or inactive"), self ? 0u : 3u);
  }
}

TEST(PrintService, TooOldTicketsAreAbandonedAndStayAbandoned) {
  Harness h;
  auto dead = models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port());
  {
    auto svc = h.start({station("k1", dead)});
    auto rx = *svc->events();
    ASSERT_EQ(svc->submit(order("o1"))->tickets, 1u);
    auto events = collect(rx, [](auto& e) { return is(e, "abandoned"); });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(
        events.back().serialize(),
        R"({"kind":"abandoned","jobId":"000000000001-k1-o1","configId":"k1","orderNumber":"Ao1","reason":"ticket too old to be useful"})");
    // 2+4+8+16+32 s, then 60 s a try: the fifteen minutes run out after the 19th try.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return is(e, "retrying"); }), 19);
    EXPECT_EQ(svc->queue_depth(), 0u);
    auto failed = ServiceInternals::queue(*svc).failed();
    ASSERT_EQ(failed->size(), 1u);
    EXPECT_TRUE(ServiceInternals::queue(*svc).discard(failed->at(0).id));
  }
  // The discarded ticket does not come back on the next start.
  LoopbackPrinter printer;
  auto svc = h.start({station("k1", printer.endpoint())});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(printer.accepted(), 0u);
}

// A job's whole life on the service's one clock: the queue stamps it, the printed-orders record
// keeps its order, the worker ages it, delivery counts its tries and the replay after a restart
// says how long it waited. The clock is years behind the real one, so a reading taken anywhere
// else shows at once.
TEST(PrintService, OneClockStampsAndAgesAJobEverywhere) {
  Harness h;
  const std::uint64_t start = 1'700'000'000'000;
  h.clock->set(start);
  auto dead = models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port());
  {
    logs::Capture cap;
    auto svc = h.start({station("k1", dead)});
    auto rx = *svc->events();
    ASSERT_EQ(svc->submit(order("o1"))->tickets, 1u);
    auto events = collect(rx, [](auto& e) { return is(e, "abandoned"); });
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().kind(), "abandoned");
    // 2+4+8+16+32 s, then 60 s a try: past the fifteen minutes after the 19th try, at 902 s.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return is(e, "retrying"); }), 19);
    auto failed = ServiceInternals::queue(*svc).failed();
    ASSERT_EQ(failed->size(), 1u);
    const QueuedJob job = failed->at(0);
    EXPECT_EQ(job.queued_at_ms, start);
    EXPECT_EQ(job.age(*h.clock), 902s);
    EXPECT_EQ(cap.find("ticket abandoned, kept in failed/ for reprint").at(0).field("waited_ms"), "902000");
    EXPECT_EQ(zarvo_test::read_file(ServiceInternals::ledger(*svc).path()),
              "{\"" + printed::PrintedLedger::key(order("o1")) + "\":" + std::to_string(start) + "}");
    // The last try began one 60 s wait before the ticket was given up.
    EXPECT_EQ(h.last_delivery->idle_for(*h.clock), 60s);
    ASSERT_TRUE(ServiceInternals::queue(*svc).requeue(job.id));
  }
  h.clock->advance(5s);
  logs::Capture cap;
  auto svc = h.start({station("k1", dead)});
  EXPECT_EQ(cap.find("ticket replayed after restart").at(0).field("waited_ms"), "5000");
  svc->shutdown();
  auto pending = ServiceInternals::queue(*svc).pending();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->at(0).queued_at_ms, start + 902'000);
}

TEST(PrintService, ReplaysPendingJobsOnceAfterRestart) {
  Harness h;
  LoopbackPrinter printer;
  printer.refuse();  // down while the orders come in; jobs keep their printer's address
  {
    ServiceConfig c = h.config();
    c.clock = system_clock();
    c.retry_base = 60s;  // one attempt each, then a long real wait that shutdown cuts short
    auto svc = *PrintService::start(
        c, {station("k1", printer.endpoint()), station("k2", printer.endpoint(), {"drinks"})}, h.factory);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(svc->submit(order("o" + std::to_string(i)))->tickets, 1u);
  }
  // Without k1 its jobs are stuck and left alone; with k1 back they print once each.
  {
    logs::Capture cap;
    auto svc = h.start({station("k2", printer.endpoint())});
    EXPECT_EQ(cap.count("ticket stuck, its station is gone or inactive; left in spool"), 5u);
    EXPECT_EQ(svc->queue_depth(), 5u);
  }
  printer.listen_again();
  logs::Capture cap;
  auto svc = h.start({station("k1", printer.endpoint())});
  EXPECT_EQ(cap.find("replaying tickets from previous run").at(0).field("count"), "5");
  ASSERT_TRUE(printer.wait_for_tickets(5));
  EXPECT_TRUE(zarvo_test::wait_until([&] { return svc->queue_depth() == 0; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(printer.tickets().size(), 5u);
  // The sequence goes on past the replayed jobs.
  EXPECT_EQ(svc->submit(order("o9"))->tickets, 1u);
  ASSERT_TRUE(printer.wait_for_tickets(6));
  EXPECT_NE(cap.find("ticket queued").back().field("job")->find("000000000006-k1-o9"), std::string::npos);
}

TEST(PrintService, ResumeHandsAReprintedTicketToItsWorkerNow) {
  Harness h;
  LoopbackPrinter printer;
  // A ticket given up on by an earlier run, sent back to pending by the operator.
  auto queue = *SpoolQueue::open(h.dir.path() / "spool");
  auto job = QueuedJob::create("k1", printer.endpoint(), false, {'h', 'i', '\n'}, "1x Tea", "o1", "7", 1);
  job.attempts = 19;
  ASSERT_TRUE(queue.write_atomic(queue.failed_dir(), job));
  ServiceConfig c = h.config();
  c.clock = system_clock();
  auto svc = *PrintService::start(c, {station("k1", printer.endpoint()), station("k2", printer.endpoint())},
                                  h.factory);
  ASSERT_TRUE(ServiceInternals::queue(*svc).requeue(job.id));

  EXPECT_EQ(svc->resume("000000000009-k1-o9").value(), false);  // no such pending job
  EXPECT_EQ(svc->resume(job.id).value(), true);
  ASSERT_TRUE(printer.wait_for_tickets(1));
  EXPECT_EQ(printer.tickets()[0], "hi\n");
  EXPECT_TRUE(zarvo_test::wait_until([&] { return svc->queue_depth() == 0; }));
  EXPECT_TRUE(ServiceInternals::queue(*svc).failed()->empty());

  // A job of a station without a worker stays where it is.
  auto orphan = QueuedJob::create("gone", printer.endpoint(), false, {'x'}, "1x Tea", "o2", "8", 2);
  ASSERT_TRUE(queue.write_atomic(queue.pending_dir(), orphan));
  EXPECT_EQ(svc->resume(orphan.id).value(), false);
  EXPECT_EQ(svc->queue_depth(), 1u);
}

TEST(PrintService, ShutdownDuringARetryWaitLeavesTheJobPending) {
  Harness h;
  ServiceConfig c = h.config();
  c.clock = system_clock();  // a real minute-long wait
  c.retry_base = 60s;
  auto svc = *PrintService::start(
      c, {station("k1", models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port()))}, h.factory);
  auto rx = *svc->events();
  ASSERT_EQ(svc->submit(order("o1"))->tickets, 1u);
  collect(rx, [](auto& e) { return is(e, "retrying"); });
  svc->shutdown();
  auto pending = ServiceInternals::queue(*svc).pending();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->at(0).attempts, 1u);
}

TEST(PrintService, ATicketDiscardedDuringItsRetryWaitDoesNotComeBack) {
  Harness h;
  ServiceConfig c = h.config();
  c.clock = system_clock();  // a real wait, long enough to discard the ticket in it
  c.retry_base = 300ms;
  auto svc = *PrintService::start(
      c, {station("k1", models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port()))}, h.factory);
  auto rx = *svc->events();
  logs::Capture cap;
  ASSERT_EQ(svc->submit(order("o1"))->tickets, 1u);
  auto first = collect(rx, [](auto& e) { return is(e, "retrying"); });
  ASSERT_EQ(kinds(first), std::vector<std::string>{"retrying"});
  ASSERT_TRUE(ServiceInternals::queue(*svc).discard("000000000001-k1-o1"));

  ASSERT_TRUE(zarvo_test::wait_until([&] { return cap.count("ticket discarded, dropped by worker") == 1; }));
  EXPECT_EQ(cap.find("ticket discarded, dropped by worker")[0].field("job"), "000000000001-k1-o1");
  EXPECT_EQ(svc->queue_depth(), 0u);
  EXPECT_TRUE(ServiceInternals::queue(*svc).failed()->empty());
  PrintEvent e;
  EXPECT_EQ(rx.recv_timeout(50ms, e), channel::RecvStatus::Timeout) << e.kind();
}

TEST(PrintService, SequenceContinuesPastFailedTickets) {
  Harness h;
  LoopbackPrinter printer;
  auto queue = *SpoolQueue::open(h.dir.path() / "spool");
  auto given_up = QueuedJob::create("k1", printer.endpoint(), false, {'x'}, "1x Tea", "o1", "A1", 7);
  ASSERT_TRUE(queue.write_atomic(queue.failed_dir(), given_up));
  auto svc = h.start({station("k1", printer.endpoint())});
  logs::Capture cap;
  ASSERT_EQ(svc->submit(order("o1"))->tickets, 1u);  // a changed version of the failed order
  EXPECT_EQ(cap.find("ticket queued").at(0).field("job"), "000000000008-k1-o1");
  ASSERT_TRUE(printer.wait_for_tickets(1));
  EXPECT_EQ(ServiceInternals::queue(*svc).failed()->at(0), given_up);
}

// A restart, then the operator requeues a failed ticket numbered 2; a new order for two stations
// takes numbers 1 and 2 and the process dies between writing its two tickets. The requeued
// ticket is not one of the order's: the order is dropped whole (so its resend prints) and the
// requeued ticket prints.
TEST(PrintService, RepairTellsARequeuedTicketFromTheInterruptedOrdersOwn) {
  for (bool old_note : {false, true}) {
    SCOPED_TRACE(old_note ? "note of an older version" : "note with the order id");
    Harness h;
    LoopbackPrinter printer;
    const auto spool = h.dir.path() / "spool";
    auto queue = *SpoolQueue::open(spool);
    auto requeued =
        QueuedJob::create("k2", printer.endpoint(), false, {'o', 'l', 'd'}, "1x Old", "o0", "A0", 2);
    ASSERT_TRUE(queue.write_atomic(queue.failed_dir(), requeued));
    ASSERT_TRUE(queue.requeue(requeued.id));
    models::Order fresh = order("o1");
    fresh.items.push_back(order("o1", 1, "drinks").items[0]);
    const std::string key = printed::PrintedLedger::key(fresh);
    auto written =
        QueuedJob::create("k1", printer.endpoint(), false, {'n', 'e', 'w'}, "1x Tea 0", "o1", "Ao1", 1);
    ASSERT_TRUE(queue.write_atomic(queue.pending_dir(), written));
    {
      auto ledger = printed::PrintedLedger::open(spool);
      ASSERT_TRUE(ledger->claim(key));
      ASSERT_TRUE(ledger->claim(old_note ? "pending|1|2|" + key : "submitting|1|2|2|" + key));
    }

    logs::Capture cap;
    auto svc = h.start({station("k1", printer.endpoint()), station("k2", printer.endpoint(), {"drinks"})});
    ASSERT_EQ(cap.count("interrupted order dropped, a resend prints it whole"), 1u);
    EXPECT_EQ(cap.find("interrupted order dropped, a resend prints it whole")[0].field("found"), "1");
    ASSERT_TRUE(printer.wait_for_tickets(1));
    EXPECT_EQ(printer.tickets()[0], "old");
    EXPECT_EQ(svc->submit(fresh)->tickets, 2u);
    ASSERT_TRUE(printer.wait_for_tickets(3));
    EXPECT_TRUE(zarvo_test::wait_until([&] { return svc->queue_depth() == 0; }));
    EXPECT_TRUE(ServiceInternals::ledger(*svc).keys_with_prefix("submitting|").empty());
    EXPECT_TRUE(ServiceInternals::ledger(*svc).keys_with_prefix("pending|").empty());
  }
}

namespace {

// An order for two stations, k1 (food) and k2 (drinks).
models::Order two_station_order(std::string id) {
  models::Order o = order(id);
  o.items.push_back(order(id, 1, "drinks").items[0]);
  return o;
}

std::vector<std::string> queued_jobs(const logs::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& e : cap.find("ticket queued")) out.push_back(*e.field("job"));
  return out;
}

}  // namespace

// What a submit cut off by a kill leaves, at each point the kill can land: its note alone; the
// note and its first ticket; the note, both tickets and the order's key in the record. The next
// start submits the order again whole from the note: each ticket prints once, under its old id,
// and the order then counts as printed.
TEST(PrintService, AnInterruptedOrderIsResubmittedWholeFromItsNote) {
  for (int written : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(written) + " tickets written");
    Harness h;
    LoopbackPrinter printer;
    const auto spool = h.dir.path() / "spool";
    auto queue = *SpoolQueue::open(spool);
    const models::Order o = two_station_order("o1");
    const OrderNote note{5, 2, {}, o};
    zarvo_test::write_file(queue.pending_dir() / note.file_name(), note.encode());
    const char* stations[] = {"k1", "k2"};
    for (int i = 0; i < written; ++i)
      ASSERT_TRUE(queue.write_atomic(
          queue.pending_dir(), QueuedJob::create(stations[i], printer.endpoint(), false, {'o', 'l', 'd'},
                                                 "old", "o1", "Ao1", 5 + i)));
    if (written == 2) {
      ASSERT_TRUE(printed::PrintedLedger::open(spool)->claim(printed::PrintedLedger::key(o)));
    }

    logs::Capture cap;
    auto svc = h.start({station("k1", printer.endpoint()), station("k2", printer.endpoint(), {"drinks"})});
    ASSERT_EQ(cap.count("interrupted order resubmitted"), 1u);
    EXPECT_EQ(cap.find("interrupted order resubmitted")[0].field("tickets"), "2");
    EXPECT_EQ(cap.find("interrupted order resubmitted")[0].field("order_id"), "o1");
    EXPECT_EQ(queued_jobs(cap), (std::vector<std::string>{"000000000005-k1-o1", "000000000006-k2-o1"}));
    ASSERT_TRUE(printer.wait_for_tickets(2));
    EXPECT_TRUE(zarvo_test::wait_until([&] { return svc->queue_depth() == 0; }));
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(printer.tickets().size(), 2u);
    for (const auto& t : printer.tickets()) EXPECT_EQ(t.find("old"), std::string::npos);  // rendered afresh
    EXPECT_FALSE(std::filesystem::exists(queue.pending_dir() / note.file_name()));

    EXPECT_EQ(svc->submit(o)->tickets, 0u);  // a resend is a duplicate now
    EXPECT_EQ(cap.count("ticket duplicate ignored, already printed"), 1u);
    ASSERT_EQ(svc->submit(order("o2"))->tickets, 1u);  // numbers go on past the note's
    EXPECT_EQ(queued_jobs(cap).back(), "000000000007-k1-o2");
  }
}

// The configuration changed before the start that finds the note: the order prints as this
// start routes it, under new numbers, and the tickets its cut-off submit wrote for the old
// stations go.
TEST(PrintService, AnInterruptedOrderPrintsAsTheNewConfigurationRoutesIt) {
  Harness h;
  LoopbackPrinter printer;
  auto queue = *SpoolQueue::open(h.dir.path() / "spool");
  const OrderNote note{5, 2, {}, two_station_order("o1")};
  zarvo_test::write_file(queue.pending_dir() / note.file_name(), note.encode());
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(queue.write_atomic(
        queue.pending_dir(), QueuedJob::create(i ? "k2" : "k1", printer.endpoint(), false, {'o', 'l', 'd'},
                                               "old", "o1", "Ao1", 5 + i)));
  logs::Capture cap;
  auto svc = h.start({station("k1", printer.endpoint())});  // k2 is gone
  EXPECT_EQ(cap.find("interrupted order resubmitted").at(0).field("tickets"), "1");
  EXPECT_EQ(queued_jobs(cap), std::vector<std::string>{"000000000007-k1-o1"});
  ASSERT_TRUE(printer.wait_for_tickets(1));
  EXPECT_TRUE(zarvo_test::wait_until([&] { return svc->queue_depth() == 0; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(printer.tickets().size(), 1u);
  EXPECT_EQ(cap.count("ticket stuck, its station is gone or inactive; left in spool"), 0u);
}

// The cut-off submit had already recorded its additions station's key: the resubmission still
// prints the order as the first version it is, not as additions.
TEST(PrintService, AnInterruptedOrderKeepsItsAdditionsFlags) {
  Harness h;
  LoopbackPrinter printer;
  const auto spool = h.dir.path() / "spool";
  auto queue = *SpoolQueue::open(spool);
  auto k1 = station("k1", printer.endpoint());
  k1.mark_additions = true;
  const models::Order o = order("o1");
  const OrderNote note{1, 1, {}, o};
  zarvo_test::write_file(queue.pending_dir() / note.file_name(), note.encode());
  {
    auto ledger = printed::PrintedLedger::open(spool);
    ledger->record_stations("o1", std::vector<std::string>{"k1"});
  }
  auto svc = h.start({k1});
  ASSERT_TRUE(printer.wait_for_tickets(1));
  EXPECT_NE(printer.tickets()[0].find("  Tea 0"), std::string::npos) << printer.tickets()[0];
  EXPECT_EQ(printer.tickets()[0].find("+ Tea 0"), std::string::npos);
}

// The order of the disk operations of one submit: every file is flushed before its rename; the
// note is in place before any ticket and before the record; each folder is flushed once, after
// all the renames, and the note is removed only then.
TEST(PrintService, ASubmitFlushesEachFileBeforeItsRenameAndEachFolderOnce) {
  Harness h;
  auto svc =
      h.start({station("k1", models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port())),
               station("k2", models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port()), {"drinks"})});
  zarvo_test::DiskOps disk;
  ASSERT_EQ(svc->submit(two_station_order("o1"))->tickets, 2u);
  // The workers may already have failed to send and rewritten their jobs; that is not the submit.
  const auto ops = disk.by_name("zarvo-print-");

  using fsutil::DiskOp;
  auto at = [&](DiskOp op, const std::string& name) {
    auto it = std::find(ops.begin(), ops.end(), std::pair{op, name});
    EXPECT_NE(it, ops.end()) << name;
    EXPECT_EQ(std::count(ops.begin(), ops.end(), std::pair{op, name}), 1) << name;
    return it - ops.begin();
  };
  const std::string note = "000000000001-o1.order",
                    jobs[] = {"000000000001-k1-o1.json", "000000000002-k2-o1.json"};
  EXPECT_LT(at(DiskOp::SyncFile, note + ".tmp"), at(DiskOp::Rename, note));
  EXPECT_LT(at(DiskOp::SyncFile, "printed.json.tmp"), at(DiskOp::Rename, "printed.json"));
  EXPECT_LT(at(DiskOp::Rename, note), at(DiskOp::Rename, "printed.json"));
  for (const auto& job : jobs) {
    EXPECT_LT(at(DiskOp::SyncFile, job + ".tmp"), at(DiskOp::Rename, job));
    EXPECT_LT(at(DiskOp::Rename, note), at(DiskOp::Rename, job));
    EXPECT_LT(at(DiskOp::Rename, job), at(DiskOp::SyncFolder, "pending"));
  }
  EXPECT_LT(at(DiskOp::Rename, "printed.json"), at(DiskOp::SyncFolder, "spool"));
  EXPECT_EQ(ops.size(), 10u);  // four files flushed and renamed, two folders
  EXPECT_FALSE(std::filesystem::exists(ServiceInternals::queue(*svc).pending_dir() / note));
}

TEST(PrintService, StartRemovesUnfinishedFilesOfACrash) {
  Harness h;
  const auto spool = h.dir.path() / "spool";
  auto queue = *SpoolQueue::open(spool);
  // Each directory gets one unfinished file and one unrelated file, so the cleanup is checked for
  // what it removes and for what it leaves.
  for (const auto& dir : {queue.pending_dir(), queue.failed_dir()}) {
    std::ofstream(dir / "000000000003-k1-o3.json.tmp") << "{\"id\":";
    std::ofstream(dir / "notes.txt") << "kept";
  }
  // Opening a queue leaves them: the queue commands open queues while a service writes to them.
  ASSERT_TRUE(SpoolQueue::open(spool));
  EXPECT_TRUE(std::filesystem::exists(queue.pending_dir() / "000000000003-k1-o3.json.tmp"));

  logs::Capture cap;
  auto svc = h.start({station("k1", models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port()))});
  // One unfinished file from each of the two directories.
  EXPECT_EQ(cap.find("removed unfinished spool files of a crash").at(0).field("count"), "2");
  for (const auto& dir : {queue.pending_dir(), queue.failed_dir()}) {
    EXPECT_FALSE(std::filesystem::exists(dir / "000000000003-k1-o3.json.tmp"));
    EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
  }
}

TEST(PrintService, SubmitsFromOtherThreadsWhileShuttingDownLoseNothing) {
  Harness h;
  LoopbackPrinter printer;
  auto svc = h.start({station("k1", printer.endpoint())});
  std::atomic<bool> go{true};
  std::atomic<int> submitted{0}, failed{0};
  std::vector<std::thread> tills;
  for (int t = 0; t < 4; ++t)
    tills.emplace_back([&, t] {
      for (int n = 0; go; ++n) {
        if (!svc->submit(order("t" + std::to_string(t) + "-" + std::to_string(n)))) ++failed;
        ++submitted;
      }
    });
  ASSERT_TRUE(printer.wait_for_tickets(1));
  svc->shutdown();
  go = false;
  for (auto& t : tills) t.join();
  EXPECT_EQ(failed.load(), 0);
  // Every ticket either reached the printer or waits in pending for the next start (the printer
  // may still be reading the last one the kernel took).
  const auto pending = ServiceInternals::queue(*svc).pending()->size();
  EXPECT_TRUE(zarvo_test::wait_until([&] {
    return printer.tickets().size() + pending == static_cast<std::size_t>(submitted.load());
  })) << printer.tickets().size()
      << " printed, " << pending << " pending, " << submitted.load() << " submitted";
}

// ---- Crash safety: a child process runs the service with a stream of orders for two stations
// and is killed at random moments, then started again. Like the back office, nobody sends an
// order again: what was cut off must come back from its note.

namespace {

// Settings: ZARVO_CRASH_KILLS (default 60) and ZARVO_CRASH_SEED (default 1221).
int crash_setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

int crash_orders() { return crash_setting("ZARVO_CRASH_KILLS", 60) * 25 + 100; }

std::string crash_order_id(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "o%05d", n);
  return buf;
}

std::vector<int> acked_orders(const std::filesystem::path& file) {
  std::vector<int> out;
  std::string text = zarvo_test::read_file(file);
  std::size_t start = 0;
  // Only numbers followed by a newline count, so a line cut off by a kill is ignored and its order
  // is sent again.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(std::stoi(text.substr(start, nl - start)));
  return out;
}

}  // namespace

// The child's body: run only when the crash test starts this program with ZARVO_CRASH_DIR set.
TEST(ServiceCrash, ChildBody) {
  const char* dir = std::getenv("ZARVO_CRASH_DIR");
  if (!dir) GTEST_SKIP() << "the body of the crash test's child process";
  const std::filesystem::path base(dir);
  const auto port = static_cast<std::uint16_t>(std::stoi(std::getenv("ZARVO_CRASH_PORT")));
  ServiceConfig c;
  c.spool_dir = base / "spool";
  c.retry_base = 10ms;
  c.retry_max = 50ms;
  const auto printer = models::Endpoint::socket("127.0.0.1", port);
  auto svc = PrintService::start(c, {station("k1", printer), station("k2", printer, {"drinks"})},
                                 std::make_shared<SystemTransports>());
  ASSERT_TRUE(svc) << svc.error().message();
  auto acked = acked_orders(base / "acked");
  int next = acked.empty() ? 1 : acked.back() + 1;
  std::ofstream ack(base / "acked", std::ios::app);
  zarvo_test::write_file(base / "started", "1");
  for (int n = next; n <= crash_orders(); ++n) {
    auto o = order(crash_order_id(n));
    o.items[0].name = "Dish " + crash_order_id(n);  // what the kitchen reads on the ticket
    o.items.push_back(zarvo_test::item("Drink " + crash_order_id(n), 1, {"drinks"}));
    auto r = (*svc)->submit(o);
    ASSERT_TRUE(r) << r.error().message();
    ack << n << "\n" << std::flush;
  }
  ASSERT_TRUE(zarvo_test::wait_until([&] { return (*svc)->queue_depth() == 0; }, 60s));
}

// Every order the child was told is queued, and every order whose note was on disk when the
// child died, prints each of its two tickets once, or twice where a kill cut its send off. The
// one order in flight without a note prints whole or not at all.
TEST(ServiceCrash, KilledAtRandomEveryOrderPrintsOnceOrTwice) {
  zarvo_test::TempDir dir;
  LoopbackPrinter printer;
  const int kills = crash_setting("ZARVO_CRASH_KILLS", 60);
  std::mt19937 rng(static_cast<std::uint32_t>(crash_setting("ZARVO_CRASH_SEED", 1221)));
  // Which ticket a print is: its order number, and whether it is k2's (drinks).
  auto ticket_of = [](const std::string& t) -> std::optional<std::pair<int, bool>> {
    for (bool drink : {false, true}) {
      const std::string tag = drink ? "Drink o" : "Dish o";
      if (auto at = t.find(tag); at != std::string::npos)
        return std::pair{std::atoi(t.c_str() + at + tag.size()), drink};
    }
    return std::nullopt;
  };
  auto run_child = [&](bool kill_it) {
    std::filesystem::remove(dir / "started");
    // Everything the child needs is made before fork: between fork and exec only exec runs.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    env_strings.push_back("ZARVO_CRASH_DIR=" + dir.path().string());
    env_strings.push_back("ZARVO_CRASH_PORT=" + std::to_string(printer.port()));
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = "service_test", arg1 = "--gtest_filter=ServiceCrash.ChildBody";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
      execve("/proc/self/exe", argv, envp.data());
      _exit(127);
    }
    if (kill_it) {
      // Kill once the child is in its stride, at a random moment of the stream: each kill lands on
      // work in progress, and no ticket is caught by two kills in a row. In its stride means each
      // station has printed a ticket it never printed before: a station's worker sends in turn, so
      // the send the last kill cut off, which this start repeats first, is then done.
      std::set<std::pair<int, bool>> printed_before;
      const auto before = printer.tickets();
      for (const auto& t : before)
        if (auto id = ticket_of(t)) printed_before.insert(*id);
      zarvo_test::wait_until(
          [&] {
            bool fresh[2] = {false, false};
            const auto now = printer.tickets();
            for (auto t = now.begin() + static_cast<std::ptrdiff_t>(before.size()); t != now.end(); ++t)
              if (auto id = ticket_of(*t); id && !printed_before.contains(*id)) fresh[id->second] = true;
            return fresh[0] && fresh[1];
          },
          3s);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  };

  std::set<int> noted, unnoted;  // orders in flight at a kill, with and without their note on disk
  for (int round = 0; round < kills; ++round) {
    run_child(true);
    const auto acked = acked_orders(dir / "acked");
    const int in_flight = acked.empty() ? 1 : acked.back() + 1;
    if (in_flight > crash_orders()) continue;
    bool has_note = false;
    for (const auto& e : std::filesystem::directory_iterator(dir / "spool" / "pending"))
      has_note |= e.path().extension() == ".order" &&
                  e.path().filename().string().find(crash_order_id(in_flight)) != std::string::npos;
    (has_note ? noted : unnoted).insert(in_flight);
    // Nobody sends it again: the next run goes on with the order after it.
    std::ofstream(dir / "acked", std::ios::app) << in_flight << "\n";
  }
  int status = run_child(false);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Prints of each ticket: "Dish oNNNNN" on k1's, "Drink oNNNNN" on k2's.
  std::map<std::pair<int, bool>, int> prints;
  for (const auto& t : printer.tickets())
    if (auto id = ticket_of(t)) ++prints[*id];
  int lost = 0, twice = 0, unnoted_printed = 0;
  for (int n = 1; n <= crash_orders(); ++n) {
    const int food = prints[{n, false}], drink = prints[{n, true}];
    twice += (food == 2) + (drink == 2);
    EXPECT_LE(food, 2) << crash_order_id(n);
    EXPECT_LE(drink, 2) << crash_order_id(n);
    if (unnoted.contains(n)) {
      EXPECT_EQ(food > 0, drink > 0) << crash_order_id(n) << " printed in part";
      unnoted_printed += food > 0;
      continue;
    }
    lost += (food == 0) + (drink == 0);
    EXPECT_GE(food, 1) << crash_order_id(n);
    EXPECT_GE(drink, 1) << crash_order_id(n);
  }
  // A second copy only for a send a kill cut off: at most one per station and kill.
  EXPECT_LE(twice, 2 * kills);
  std::printf(
      "crash run: %d kills, %zu tickets printed, %d orders, %zu cut off with their note, %zu without "
      "(%d of them printed whole), %d tickets lost, %d printed twice\n",
      kills, printer.tickets().size(), crash_orders(), noted.size(), unnoted.size(), unnoted_printed, lost,
      twice);
  RecordProperty("kills", kills);
  RecordProperty("lost", lost);
  RecordProperty("printed_twice", twice);
}
