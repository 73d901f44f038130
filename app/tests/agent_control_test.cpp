// Agent control through the dispatcher: start, stop, restart, status, health, the update gate,
// the kitchen pause and the event forwarder, on the real print agent printing to loopback
// printers. Its back office is a closed port here (the order stream keeps retrying in the
// background); agent_commands_real_test.cpp has it take orders from the simulator.
#include "agent/agent_control.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "commands/capabilities.hpp"
#include "config/app_config.hpp"
#include "config/build.hpp"
#include "logs/capture.hpp"
#include "spool/queue.hpp"
#include "support/builders.hpp"
#include "support/command_harness.hpp"
#include "support/loopback_printer.hpp"
#include "support/sandbox.hpp"

namespace zarvo_pos {
namespace {

using namespace std::chrono_literals;
using zarvo_core::config::AppConfig;
using zarvo_core::models::Endpoint;
using zarvo_core::models::PrinterConfig;
using zarvo_pos_test::CommandHarness;
using zarvo_pos_test::json_text;
namespace logs = zarvo_core::logs;

// The application's own launcher, with a record of what each start was given.
struct AgentFixture {
  std::vector<AgentStart> starts;
  std::unique_ptr<CommandHarness> h;
  const std::string api_url = "http://127.0.0.1:" + std::to_string(zarvo_test::closed_port()) + "/graphql";

  explicit AgentFixture(std::function<std::thread(std::function<void()>)> spawn = nullptr) {
    agent_control::Launcher launcher = agent_control::system_launcher();
    launcher.start = [this, real = launcher.start](AgentStart start) {
      starts.push_back(start);
      return real(std::move(start));
    };
    launcher.spawn = std::move(spawn);
    h = std::make_unique<CommandHarness>(std::move(launcher));
  }
  std::filesystem::path config_path() const { return h->sandbox.data_dir() / "config.json"; }
  // The running agent, as the commands see it (none while stopped).
  AgentHandle* agent() {
    auto slot = h->state.agent.lock();
    return slot ? (*slot)->agent.get() : nullptr;
  }
  void configure(std::vector<PrinterConfig> printers, std::string key = "key-1",
                 const std::function<void(AppConfig&)>& change = {}) {
    auto config = AppConfig::defaults();
    config.api_url = api_url;
    config.api_key = std::move(key);
    config.printers = std::move(printers);
    if (change) change(config);
    ASSERT_TRUE(AppConfig::save(config, config_path()));
  }
};

TEST(AgentControl, StartStopAndRestartFollowTheConfigurationFile) {
  AgentFixture f;
  auto& h = *f.h;
  EXPECT_EQ(h.error("stop_agent"), "The agent is not running.");
  EXPECT_EQ(h.ok("restart_agent"), "null");  // nothing to restart: nothing starts
  EXPECT_TRUE(f.starts.empty());

  // No config.json: the defaults cannot start, one problem a line.
  EXPECT_EQ(h.error("start_agent"), "No API key — the agent cannot receive orders.\nNo printers configured.");
  EXPECT_EQ(
      h.ok("agent_status"),
      R"({"running":false,"queueDepth":0,"problems":[{"code":"noKey","args":[]},{"code":"noPrinters","args":[]}]})");

  zarvo_test::LoopbackPrinter printer;
  // Warnings only (two stations print the same category) do not stop a start.
  f.configure({zarvo_test::kitchen_station("k1", printer.endpoint()),
               zarvo_test::kitchen_station("k2", printer.endpoint())},
              "key-1", [](AppConfig& c) {
                c.failover_to = "k1";
                c.kitchen_paused = true;
              });
  EXPECT_EQ(h.ok("start_agent"), "null");
  EXPECT_EQ(h.error("start_agent"), "The agent is already running.");
  ASSERT_EQ(f.starts.size(), 1u);
  const auto& start = f.starts[0];
  EXPECT_EQ(start.credentials.api_url, f.api_url);
  EXPECT_EQ(start.credentials.api_key, "key-1");
  EXPECT_EQ(start.credentials.authorization, zarvo_core::config::build::access_key());
  EXPECT_EQ(start.service.spool_dir, h.sandbox.data_dir() / "spool");
  EXPECT_EQ(start.service.backup, "k1");
  EXPECT_EQ(start.service.retry_base, 2s);
  EXPECT_EQ(start.service.retry_max, 60s);
  EXPECT_EQ(start.service.max_age, 900s);
  EXPECT_EQ(start.service.alert_after, 3u);
  EXPECT_TRUE(start.service.kitchen_paused);
  EXPECT_EQ(start.printers.size(), 2u);
  EXPECT_EQ(
      h.ok("agent_status"),
      R"({"running":true,"queueDepth":0,"problems":[{"code":"overlap","args":["Kitchen k1","Kitchen k2","1"]}]})");

  // A configuration that cannot start leaves the running agent as it is.
  f.configure({zarvo_test::kitchen_station("k1", printer.endpoint())}, " ");
  EXPECT_EQ(h.error("restart_agent"), "No API key — the agent cannot receive orders.");
  EXPECT_EQ(f.starts.size(), 1u);
  EXPECT_TRUE(h.ok("agent_status").starts_with(R"({"running":true)"));

  // An unreadable file: its error, and the agent still runs.
  zarvo_test::write_file(f.config_path(), "{");
  EXPECT_TRUE(h.error("restart_agent").starts_with("configuration error: "));
  EXPECT_TRUE(h.ok("agent_status").starts_with(R"({"running":true)"));
  // agent_status reports the defaults' problems then, not the read error.
  EXPECT_NE(h.ok("agent_status").find(R"("noKey")"), std::string::npos);

  // A good file again: a new agent with the new settings; the old one is stopped.
  f.configure({zarvo_test::kitchen_station("k1", printer.endpoint()),
               zarvo_test::kitchen_station("k2", printer.endpoint(), {"drinks"})});
  EXPECT_EQ(h.ok("restart_agent"), "null");
  ASSERT_EQ(f.starts.size(), 2u);
  EXPECT_EQ(f.starts[1].printers.size(), 2u);
  EXPECT_FALSE(f.starts[1].service.kitchen_paused);

  EXPECT_EQ(h.ok("stop_agent"), "null");
  EXPECT_TRUE(h.ok("agent_status").starts_with(R"({"running":false)"));
  EXPECT_EQ(h.error("stop_agent"), "The agent is not running.");
}

TEST(AgentControl, AFailedLaunchLeavesTheAgentStopped) {
  AgentFixture f;
  zarvo_test::LoopbackPrinter printer;
  f.configure({zarvo_test::kitchen_station("k1", printer.endpoint())});
  ASSERT_EQ(f.h->ok("start_agent"), "null");
  // The spool folder becomes a file: the print service cannot start again.
  f.h->ok("stop_agent");
  std::filesystem::remove_all(f.h->sandbox.data_dir() / "spool");
  zarvo_test::write_file(f.h->sandbox.data_dir() / "spool", "x");
  EXPECT_TRUE(f.h->error("start_agent").starts_with("spool queue: ")) << f.h->error("start_agent");
  EXPECT_TRUE(f.h->ok("agent_status").starts_with(R"({"running":false)"));
}

TEST(AgentControl, AForwarderThatCannotStartLeavesTheAgentPrinting) {
  AgentFixture f([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no threads left");
  });
  zarvo_test::LoopbackPrinter printer;
  f.configure({zarvo_test::kitchen_station("k1", printer.endpoint())});
  logs::Capture cap;
  ASSERT_EQ(f.h->ok("start_agent"), "null");
  auto logged = cap.find("could not start the agent event forwarder");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, logs::Level::Error);
  // Still printing: a ticket sent back to print goes out.
  auto queue = *zarvo_core::SpoolQueue::open(f.h->sandbox.data_dir() / "spool");
  auto job =
      zarvo_core::QueuedJob::create("k1", printer.endpoint(), false, {'o', 'k'}, "1x Tea", "o1", "1", 1);
  ASSERT_TRUE(queue.write_atomic(queue.failed_dir(), job));
  ASSERT_EQ(f.h->ok("queue_reprint", R"({"id":")" + job.id + R"("})"), "null");
  ASSERT_TRUE(printer.wait_for_tickets(1));
  EXPECT_TRUE(f.h->ok("agent_status").starts_with(R"({"running":true)"));
  EXPECT_TRUE(f.h->shell->emitted().empty());
  EXPECT_EQ(f.h->ok("stop_agent"), "null");
}

TEST(AgentControl, HealthListsTheRunningAgentsStationsAndAlwaysLogs) {
  AgentFixture f;
  auto& h = *f.h;
  {
    logs::Capture cap;
    EXPECT_EQ(h.ok("agent_health_ipc"), R"({"ok":false,"queueDepth":0,"stations":[]})");
    auto line = cap.find("POS asked whether the agent can print");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                  {"running", "false"}, {"stations", "0"}, {"active", "0"}}));
  }
  zarvo_test::LoopbackPrinter printer;
  auto off = zarvo_test::kitchen_station("b1", printer.endpoint(), {"drinks", "tea"});
  off.active = false;
  f.configure({zarvo_test::kitchen_station("k1", printer.endpoint()), off});
  ASSERT_EQ(h.ok("start_agent"), "null");
  // The file changes; the health shows what the agent runs with.
  f.configure({});
  logs::Capture cap;
  EXPECT_EQ(
      h.ok("agent_health_ipc"),
      R"({"ok":true,"queueDepth":0,"stations":[{"active":true,"categories":["food"],"id":"k1","name":"Kitchen k1"},)"
      R"({"active":false,"categories":["drinks","tea"],"id":"b1","name":"Kitchen b1"}]})");
  EXPECT_EQ(cap.find("POS asked whether the agent can print").at(0).field("active"), "1");
  // The point-of-sale page may ask.
  const std::string pos = "https://pos." + capabilities::build_pos_origins().system_domain;
  EXPECT_TRUE(h.call("agent_health_ipc", "{}", "pos", pos).ok);
}

TEST(UpdateGate, SafeOnlyWhenNothingWaitsAndNothingPrintedForFifteenMinutes) {
  struct Case {
    bool running;
    std::size_t depth;
    std::optional<std::chrono::milliseconds> idle;
    std::string reply;
  };
  const Case cases[] = {
      {false, 0, std::nullopt, R"({"queueDepth":0,"reason":"","safe":true})"},
      {false, 0, 1s, R"({"queueDepth":0,"reason":"","safe":true})"},
      {true, 1, std::nullopt, R"({"queueDepth":1,"reason":"1 ticket still waiting to print","safe":false})"},
      {true, 3, 3600s, R"({"queueDepth":3,"reason":"3 tickets still waiting to print","safe":false})"},
      {true, 0, std::nullopt, R"({"queueDepth":0,"reason":"","safe":true})"},
      {true, 0, 899s, R"({"queueDepth":0,"reason":"printed in the last few minutes","safe":false})"},
      {true, 0, 899999ms, R"({"queueDepth":0,"reason":"printed in the last few minutes","safe":false})"},
      {true, 0, 900s, R"({"queueDepth":0,"reason":"","safe":true})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zarvo_core::json::write(agent_control::gate(c.running, c.depth, c.idle)), c.reply) << c.reply;
}

TEST(UpdateGate, CountsTheRunningAgentsWaitingTicketsAndItsLastSend) {
  AgentFixture f;
  auto& h = *f.h;
  // Tickets on disk do not count while no agent runs.
  auto queue = *zarvo_core::SpoolQueue::open(h.sandbox.data_dir() / "spool");
  auto job = zarvo_core::QueuedJob::create("gone", Endpoint::builtin(), false, {'x'}, "1x Tea", "o0", "0", 1);
  ASSERT_TRUE(queue.write_atomic(queue.pending_dir(), job));
  EXPECT_EQ(h.ok("update_gate"), R"({"queueDepth":0,"reason":"","safe":true})");

  // A printer that is away: its ticket waits (with the stuck one of a station that is gone).
  zarvo_test::LoopbackPrinter printer;
  printer.refuse();
  auto waiting =
      zarvo_core::QueuedJob::create("k1", printer.endpoint(), false, {'x'}, "1x Tea", "o1", "1", 2);
  ASSERT_TRUE(queue.write_atomic(queue.pending_dir(), waiting));
  f.configure({zarvo_test::kitchen_station("k1", printer.endpoint())});
  ASSERT_EQ(h.ok("start_agent"), "null");
  EXPECT_EQ(h.ok("update_gate"),
            R"({"queueDepth":2,"reason":"2 tickets still waiting to print","safe":false})");
  ASSERT_TRUE(h.ok("queue_discard", R"({"id":")" + job.id + R"("})") == "null");
  EXPECT_EQ(h.ok("update_gate"),
            R"({"queueDepth":1,"reason":"1 ticket still waiting to print","safe":false})");
  // Printed now: nothing waits, but it printed moments ago.
  printer.listen_again();
  ASSERT_TRUE(printer.wait_for_tickets(1, 30s));
  ASSERT_TRUE(zarvo_test::wait_until([&] { return f.agent()->queue_depth() == 0; }));
  EXPECT_EQ(h.ok("update_gate"),
            R"({"queueDepth":0,"reason":"printed in the last few minutes","safe":false})");
}

TEST(KitchenPause, IsSavedAndToldToTheRunningAgent) {
  AgentFixture f;
  auto& h = *f.h;
  zarvo_test::LoopbackPrinter printer;
  f.configure({zarvo_test::kitchen_station("k1", printer.endpoint())});
  // Stopped: only saved; the next start runs paused.
  EXPECT_EQ(h.ok("set_kitchen_paused", R"({"paused":true})"), "null");
  EXPECT_TRUE(AppConfig::load(f.config_path())->kitchen_paused);
  ASSERT_EQ(h.ok("start_agent"), "null");
  EXPECT_TRUE(f.starts.back().service.kitchen_paused);
  EXPECT_TRUE(f.agent()->kitchen_paused());
  // Running: saved and told.
  EXPECT_EQ(h.ok("set_kitchen_paused", R"({"paused":false})"), "null");
  EXPECT_FALSE(AppConfig::load(f.config_path())->kitchen_paused);
  EXPECT_FALSE(f.agent()->kitchen_paused());
  EXPECT_EQ(h.error("set_kitchen_paused", R"({"paused":"yes"})"),
            "command `set_kitchen_paused`: invalid argument `paused`: invalid type: string \"yes\", expected "
            "a boolean");
  // A file that cannot be read is reported and left alone; the agent is not touched.
  zarvo_test::write_file(f.config_path(), "[]");
  EXPECT_TRUE(h.error("set_kitchen_paused", R"({"paused":true})").starts_with("configuration error: "));
  EXPECT_EQ(zarvo_test::read_file(f.config_path()), "[]");
  EXPECT_FALSE(f.agent()->kitchen_paused());
}

// A task that fails while it holds the agent lock, as a command of another part could.
void poison_agent_lock(AppState& state) {
  std::thread([&] {
    try {
      auto slot = state.agent.lock();
      throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
  }).join();
}

TEST(AgentControl, APoisonedAgentLockChangesNothingAndSaysSo) {
  AgentFixture f;
  auto& h = *f.h;
  zarvo_test::LoopbackPrinter printer;
  f.configure({zarvo_test::kitchen_station("k1", printer.endpoint())});
  ASSERT_EQ(h.ok("start_agent"), "null");
  AgentHandle* running = f.agent();
  poison_agent_lock(h.state);
  const std::string poisoned = "poisoned lock: another task failed inside";
  for (const char* command :
       {"start_agent", "stop_agent", "restart_agent", "agent_status", "agent_health_ipc", "update_gate"})
    EXPECT_EQ(h.error(command), poisoned) << command;
  // The pause is saved, but the running agent could not be told: the page hears it.
  EXPECT_EQ(h.error("set_kitchen_paused", R"({"paused":true})"), poisoned);
  EXPECT_TRUE(AppConfig::load(f.config_path())->kitchen_paused);
  EXPECT_FALSE(running->kitchen_paused());
  EXPECT_EQ(f.starts.size(), 1u);
}

TEST(QueueReprint, WithTheAgentRunningTheTicketPrintsNow) {
  AgentFixture f;
  auto& h = *f.h;
  zarvo_test::LoopbackPrinter printer;
  f.configure({zarvo_test::kitchen_station("k1", printer.endpoint())});
  auto queue = *zarvo_core::SpoolQueue::open(h.sandbox.data_dir() / "spool");
  auto job =
      zarvo_core::QueuedJob::create("k1", printer.endpoint(), false, {'h', 'i'}, "1x Tea", "o1", "7", 4);
  job.attempts = 19;
  ASSERT_TRUE(queue.write_atomic(queue.failed_dir(), job));
  ASSERT_EQ(h.ok("start_agent"), "null");
  EXPECT_EQ(printer.accepted(), 0u);  // a failed ticket is not replayed at start

  EXPECT_EQ(h.ok("queue_reprint", R"({"id":")" + job.id + R"("})"), "null");
  ASSERT_TRUE(printer.wait_for_tickets(1));
  EXPECT_EQ(printer.tickets()[0], "hi");
  EXPECT_TRUE(zarvo_test::wait_until([&] { return h.ok("queue_list") == "[]"; }));
  ASSERT_TRUE(h.shell->wait_emitted(1));
  EXPECT_NE(h.shell->emitted()[0].payload.find(R"("kind":"printed","jobId":")" + job.id), std::string::npos);
}

}  // namespace
}  // namespace zarvo_pos
