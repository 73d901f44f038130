// `print_receipt_ipc` as the point-of-sale page calls it: through the dispatcher, against a
// running agent's stations, with its events on "zarvo://agent".
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "config/app_config.hpp"
#include "json/read.hpp"
#include "logs/capture.hpp"
#include "printers/receipt.hpp"
#include "support/builders.hpp"
#include "support/command_harness.hpp"
#include "support/loopback_printer.hpp"
#include "support/raster_decode.hpp"
#include "support/service_agent.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarvo_core;
using ::testing::HasSubstr;
using zarvo_pos_test::CommandHarness;

// Runs the receipt command against a started agent and checks the reply, the printed bytes, the
// events and the files left behind. ReceiptFixture builds a harness whose launcher starts the
// agent; its start saves the stations to config.json and then calls start_agent, so the loopback
// printers must exist first for their ports to go into the configuration. The command then picks
// from the agent's stations, prints, and emits its outcome. Tests wait for the emitted count
// before they read a particular event.
models::PrinterConfig station(std::string id, std::string name, bool active, models::Endpoint endpoint) {
  auto p = zarvo_test::station(std::move(id), std::move(name), active, std::move(endpoint));
  p.channel_id = "*";
  p.collection_ids = {"food"};
  return p;
}

// A harness whose agent is the real print service (no cloud link) over these stations.
struct ReceiptFixture {
  // Declared before the harness, so it is destroyed after it: the harness holds a starter obtained
  // from this object.
  zarvo_pos_test::ServiceAgents agents;
  std::unique_ptr<CommandHarness> h;

  ReceiptFixture() {
    zarvo_pos::agent_control::Launcher launcher;
    launcher.start = agents.starter();
    h = std::make_unique<CommandHarness>(std::move(launcher));
  }
  // The configuration has to be on disk before start_agent runs. An ASSERT here ends only this
  // helper, so after a failure the test goes on without an agent and its later checks fail too.
  void start(std::vector<models::PrinterConfig> stations, bool kitchen_paused = false) {
    auto config = config::AppConfig::defaults();
    config.api_key = "key-1";
    config.printers = std::move(stations);
    config.kitchen_paused = kitchen_paused;
    ASSERT_TRUE(config::AppConfig::save(config, h->sandbox.data_dir() / "config.json"));
    ASSERT_EQ(h->ok("start_agent"), "null");
  }
  // Keeps the payloads in the order they were emitted and drops other events, so the size counts
  // agent events alone.
  std::vector<std::string> agent_events() const {
    std::vector<std::string> out;
    for (const auto& e : h->shell->emitted())
      if (e.event == "zarvo://agent") out.push_back(e.payload);
    return out;
  }
};

// The 40-line receipt with logo of the benchmarks: {"order","config","extras"}.
std::string bench_receipt_args() {
  return zarvo_test::read_file(zarvo_test::fixture("receipt/bench-receipt.json"));
}

// The station is always present in the result: an empty text is sent as an empty name, which is
// not the same as leaving it out.
std::string receipt_args(const std::string& station) {
  auto text = zarvo_test::read_file(zarvo_test::fixture("receipt/bench-receipt.json"));
  auto doc = json::parse(text);
  doc->set("station", station);
  return json::write(*doc);
}

// The fixture's start is not called, so the command finds no agent. The request is still logged
// before it is refused.
TEST(ReceiptCommand, RefusedWhileNoAgentRuns) {
  ReceiptFixture f;
  logs::Capture cap;
  EXPECT_EQ(f.h->error("print_receipt_ipc",
                       R"({"order":{"id":"o1","number":"2026120042","createdAt":"","items":[]}})"),
            "The agent is not running.");
  std::vector<std::string> lines;
  // Only the app's own log targets are kept, since the match below is exact in number and order.
  for (const auto& e : cap.events())
    if (e.target.starts_with("zarvo_pos")) lines.push_back(e.message);
  EXPECT_THAT(lines, ::testing::ElementsAre("POS asked for a receipt",
                                            "refused a receipt: the agent is not running"));
  EXPECT_EQ(cap.find("POS asked for a receipt").at(0).field("order"), "42");
  EXPECT_EQ(cap.find("POS asked for a receipt").at(0).field("station"), "(default)");
  // The page learns of this refusal from the reply alone; no event goes out.
  EXPECT_TRUE(f.agent_events().empty());
  // Arguments are read before the agent is looked for: with both wrong, the missing argument is
  // what gets reported.
  EXPECT_EQ(f.h->error("print_receipt_ipc", "{}"),
            "command `print_receipt_ipc`: missing required argument `order`");
}

TEST(ReceiptCommand, ReceiptPrintsAtOnceOnTheNamedStationWithOnePrintedEvent) {
  ReceiptFixture f;
  zarvo_test::LoopbackPrinter front, grill;
  auto till = station("front", "Касс", false, front.endpoint());  // named, it prints though inactive
  till.with_sound = true;
  // `grill` comes first and is active, so it would be the default; the name in the request must
  // override that.
  f.start({station("grill", "Grill", true, grill.endpoint()), till});

  const auto pending = f.h->sandbox.data_dir() / "spool" / "pending";
  // Goes through call instead of ok, so that the window and the page's origin can be given too.
  const auto reply =
      f.h->call("print_receipt_ipc", receipt_args("front"), "pos", "https://pos.zarvo.invalid");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The reply is the station's name as a JSON string, not its id `front`.
  EXPECT_EQ(reply.json, R"("Касс")");
  ASSERT_TRUE(front.wait_for_tickets(1));

  // The bytes are the receipt renderer's, and read back as the receipt's picture.
  auto doc = json::parse(zarvo_test::read_file(zarvo_test::fixture("receipt/bench-receipt.json")));
  // Takes resolution and raster command from the station itself, so the expected bytes follow the
  // builder's settings.
  auto expected = printers::receipt::render(
      *models::Order::from_value(*doc->find("order")),
      *printers::receipt::ReceiptConfig::from_value(*doc->find("config")),
      *printers::receipt::ReceiptExtras::from_value(*doc->find("extras")), till.dpi, till.raster_command);
  ASSERT_TRUE(expected);
  const auto got = front.tickets().at(0);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), *expected);
  auto decoded = zarvo_test::decode_escpos(*expected);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_FALSE(decoded->images.empty());

  // The event may be recorded after the reply has come back, so reading without waiting could find
  // none.
  ASSERT_TRUE(f.h->shell->wait_emitted(1));
  // An exact list, so a second event would fail it. The payload is the outcome's JSON with
  // `"source":"print"` in front.
  EXPECT_THAT(
      f.agent_events(),
      ::testing::ElementsAre(R"({"source":"print","kind":"printed","jobId":"ipc-bench","configId":"front",)"
                             R"("target":"Касс","attempts":1,"withSound":true,"orderNumber":"000123",)"
                             R"("summary":""})"));
  // The short road: nothing queued, nothing recorded as printed, the kitchen printer untouched.
  EXPECT_TRUE(!fs::exists(pending) || fs::is_empty(pending));
  EXPECT_FALSE(fs::exists(f.h->sandbox.data_dir() / "spool" / "printed.json"));
  EXPECT_EQ(grill.accepted(), 0u);
}

TEST(ReceiptCommand, KitchenPauseHoldsKitchenTicketsOnlyAndRaisesAnAlert) {
  ReceiptFixture f;
  zarvo_test::LoopbackPrinter grill;
  f.start({station("grill", "Grill", true, grill.endpoint())}, /*kitchen_paused=*/true);

  EXPECT_EQ(f.h->ok("print_receipt_ipc", bench_receipt_args()), R"("Grill")");  // receipts ignore the pause
  ASSERT_TRUE(grill.wait_for_tickets(1));

  // A null `config` counts as no receipt settings, which makes this a kitchen ticket and so
  // subject to the pause.
  const std::string kitchen =
      R"({"order":{"id":"o7","number":"2026120007","createdAt":"","items":[)"
      R"({"name":"Tea","quantity":1,"price":1,"kitchen":true,"categories":[],"options":[]}]},)"
      R"("config":null,"station":"Grill"})";
  EXPECT_EQ(f.h->error("print_receipt_ipc", kitchen), "kitchen printing is paused");
  // Two events in all: the first receipt's `printed` and this `alert`, which back() then reads.
  ASSERT_TRUE(f.h->shell->wait_emitted(2));
  // The order number is shortened in the message: `2026120007` becomes `#7`.
  EXPECT_EQ(f.agent_events().back(),
            R"({"source":"print","kind":"alert","configId":"grill","target":"Grill",)"
            R"("message":"receipt #7 did not print: kitchen printing is paused"})");
  EXPECT_EQ(grill.accepted(), 1u);
}

TEST(ReceiptCommand, SendFailureAlertsAndChoiceFailuresDoNot) {
  ReceiptFixture f;
  f.start({station("bar", "Bar", true, models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port()))});
  const auto failed = f.h->error("print_receipt_ipc", bench_receipt_args());
  EXPECT_THAT(failed, HasSubstr("Connection refused (os error 111)"));
  EXPECT_THAT(failed, ::testing::Not(HasSubstr("did not print")));  // the bare text
  ASSERT_TRUE(f.h->shell->wait_emitted(1));
  // The event carries the same error text as the reply, with the receipt's number put before it.
  EXPECT_THAT(f.agent_events().at(0), HasSubstr(R"("message":"receipt #000123 did not print: )" + failed));

  // An empty station is looked up like any other name and does not fall back to the active `Bar`;
  // a trailing blank is not trimmed either.
  EXPECT_EQ(f.h->error("print_receipt_ipc", receipt_args("")), "no station called ``");
  EXPECT_EQ(f.h->error("print_receipt_ipc", receipt_args("bar ")), "no station called `bar `");
  // Still the one alert from the failed send: when no station is found, only the reply says so.
  EXPECT_EQ(f.agent_events().size(), 1u);
}

TEST(ReceiptCommand, InactiveStationByNameAndPoisonedLock) {
  ReceiptFixture f;
  zarvo_test::LoopbackPrinter p;
  auto off = station("off", "Off", false, p.endpoint());
  // The agent's own list, inactive stations included.
  f.start({station("on", "On", true, p.endpoint()), off});
  ASSERT_EQ(f.h->ok("print_receipt_ipc", receipt_args("Off")), R"("Off")");

  try {
    // The guard lives inside the try block, so the exception destroys it while unwinding, and that
    // marks the lock as poisoned.
    auto held = f.h->state.agent.lock();
    throw std::runtime_error("a task failed while holding the agent");
  } catch (const std::runtime_error&) {
  }
  // The command reports the poisoned lock as an error reply and does not go on with the agent's
  // state.
  EXPECT_EQ(f.h->error("print_receipt_ipc", bench_receipt_args()),
            "poisoned lock: another task failed inside");
  // The one event is from the receipt printed on `Off`; the poisoned lock adds none.
  EXPECT_EQ(f.agent_events().size(), 1u);
}

}  // namespace
