// The agent commands on the real print agent: config.json names the back office (the AppSync
// simulator) and a loopback printer; orders come over the realtime subscription.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/agent_control.hpp"
#include "config/app_config.hpp"
#include "logs/capture.hpp"
#include "spool/queue.hpp"
#include "support/backoffice.hpp"
#include "support/builders.hpp"
#include "support/command_harness.hpp"
#include "support/loopback_printer.hpp"
#include "support/sandbox.hpp"

namespace zarvo_pos {
namespace {

using namespace std::chrono_literals;
using zarvo_core::config::AppConfig;
using zarvo_pos_test::CommandHarness;
namespace logs = zarvo_core::logs;

// Where the first "zarvo://agent" event holding `text` stands, or -1.
long position_of(const shell::HeadlessShell& shell, std::string_view text) {
  auto events = shell.emitted();
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].event == agent_control::kAgentEvent && events[i].payload.find(text) != std::string::npos)
      return static_cast<long>(i);
  return -1;
}

std::size_t count_of(const shell::HeadlessShell& shell, std::string_view text) {
  auto events = shell.emitted();
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const shell::Emitted& e) {
    return e.payload.find(text) != std::string::npos;
  }));
}

std::string order_json(const std::string& id) {
  return zarvo_test::order_json(
      zarvo_test::order(id, "A-" + id, {zarvo_test::item("Milk tea " + id, 1, {"food"})}));
}

constexpr std::string_view kConnected = R"({"source":"subscription","kind":"connected","branchId":"b1"})";

TEST(RealAgent, TheCommandsWatchAndSteerARunningAgent) {
  zarvo_test::BackOffice office;
  ZARVO_REQUIRE_BACKOFFICE(office);
  zarvo_test::LoopbackPrinter printer;
  CommandHarness h;
  ASSERT_TRUE(zarvo_pos_test::save_cloud_config(h, office, printer.endpoint()));

  // Nothing has printed in this process yet: an idle running agent is safe to update.
  ASSERT_EQ(h.ok("start_agent"), "null");
  ASSERT_TRUE(zarvo_test::wait_until([&] { return position_of(*h.shell, kConnected) >= 0; }, 30s));
  EXPECT_EQ(h.ok("update_gate"), R"({"queueDepth":0,"reason":"","safe":true})");
  EXPECT_EQ(h.ok("agent_status"), R"({"running":true,"queueDepth":0,"problems":[]})");
  EXPECT_EQ(
      h.ok("agent_health_ipc"),
      R"({"ok":true,"queueDepth":0,"stations":[{"active":true,"categories":["food"],"id":"k1","name":"Kitchen k1"}]})");

  // The printer is away: the order's ticket waits and the gate says so.
  printer.refuse();
  ASSERT_TRUE(office.publish("b1", order_json("o1")));
  ASSERT_TRUE(zarvo_test::wait_until(
      [&] { return h.ok("update_gate").find("1 ticket still waiting") != std::string::npos; }, 30s));
  EXPECT_EQ(h.ok("update_gate"),
            R"({"queueDepth":1,"reason":"1 ticket still waiting to print","safe":false})");
  EXPECT_TRUE(h.ok("agent_status").starts_with(R"({"running":true,"queueDepth":1,)"));

  // Paused: the next order is dropped, and the pause is in config.json for the next start.
  {
    logs::Capture cap;
    ASSERT_EQ(h.ok("set_kitchen_paused", R"({"paused":true})"), "null");
    ASSERT_TRUE(office.publish("b1", order_json("o2")));
    ASSERT_TRUE(
        zarvo_test::wait_until([&] { return cap.count("ticket dropped, kitchen paused") == 1; }, 30s));
    EXPECT_TRUE(AppConfig::load(h.sandbox.data_dir() / "config.json")->kitchen_paused);
    ASSERT_EQ(h.ok("set_kitchen_paused", R"({"paused":false})"), "null");
  }

  // Back: it prints, and the gate waits for the quiet period.
  printer.listen_again();
  ASSERT_TRUE(printer.wait_for_tickets(1, 60s));
  EXPECT_NE(printer.tickets()[0].find("Milk tea o1"), std::string::npos);
  ASSERT_TRUE(zarvo_test::wait_until(
      [&] { return h.ok("update_gate").find(R"("queueDepth":0)") != std::string::npos; }, 30s));
  EXPECT_EQ(h.ok("update_gate"),
            R"({"queueDepth":0,"reason":"printed in the last few minutes","safe":false})");

  // Every event reached the pages in the order it happened.
  ASSERT_TRUE(zarvo_test::wait_until([&] { return position_of(*h.shell, R"("kind":"printed")") >= 0; }));
  const long connected = position_of(*h.shell, kConnected);
  const long first = position_of(*h.shell, R"({"source":"subscription","kind":"order","id":"o1")");
  const long retried = position_of(*h.shell, R"({"source":"print","kind":"retrying")");
  const long second = position_of(*h.shell, R"({"source":"subscription","kind":"order","id":"o2")");
  const long printed =
      position_of(*h.shell, R"({"source":"print","kind":"printed","jobId":"000000000001-k1-o1")");
  EXPECT_LT(connected, first);
  EXPECT_LT(first, retried);
  EXPECT_LT(first, second);
  EXPECT_LT(second, printed);

  // A restart is a new agent with a new subscription; a failed ticket sent back prints at once.
  ASSERT_EQ(h.ok("restart_agent"), "null");
  ASSERT_TRUE(zarvo_test::wait_until([&] { return count_of(*h.shell, kConnected) == 2; }, 30s));
  auto queue = *zarvo_core::SpoolQueue::open(h.sandbox.data_dir() / "spool");
  auto job =
      zarvo_core::QueuedJob::create("k1", printer.endpoint(), false, {'r', 'e'}, "1x Tea", "o9", "9", 9);
  ASSERT_TRUE(queue.write_atomic(queue.failed_dir(), job));
  EXPECT_EQ(h.ok("queue_reprint", R"({"id":")" + job.id + R"("})"), "null");
  ASSERT_TRUE(printer.wait_for_tickets(2, 30s));
  EXPECT_EQ(printer.tickets()[1], "re");

  ASSERT_EQ(h.ok("stop_agent"), "null");
  EXPECT_EQ(h.ok("agent_health_ipc"), R"({"ok":false,"queueDepth":0,"stations":[]})");
  EXPECT_EQ(h.ok("update_gate"), R"({"queueDepth":0,"reason":"","safe":true})");
}

}  // namespace
}  // namespace zarvo_pos
