/*
 * Turns the saved configuration into a running agent held in an AgentSlot, and answers the page's
 * questions about it. A start goes from the configuration check through Launcher::start to a
 * forwarder thread, which pulls events out of the agent as JSON text and emits them to the pages.
 * The functions taking AppState lock the slot themselves; launch_agent and stop_in work on a slot
 * that is already locked, so restart_agent can run both under one lock. Errors travel as plain
 * text.
 */
#include "agent/agent_control.hpp"

#include <fmt/format.h>

#include <system_error>

#include "agent/agent.hpp"
#include "base/paths.hpp"
#include "common/log_targets.hpp"
#include "config/app_config.hpp"
#include "logs/log.hpp"
#include "transport/transport.hpp"

namespace zarvo_pos::agent_control {

using zarvo_core::config::AppConfig;
namespace json = zarvo_core::json;
namespace logs = zarvo_core::logs;

// The line break goes in front of each text but the first, so two problems "a" and "b" give "a\nb"
// with none at the end, and an empty list gives an empty string.
std::string problem_texts(const std::vector<zarvo_core::config::Problem>& problems) {
  std::string out;
  for (const auto& p : problems) {
    if (!out.empty()) out += '\n';
    out += p.fmt();
  }
  return out;
}

namespace {

constexpr std::string_view kTarget = targets::kLib;

// The print agent as the shell holds it.
class RunningAgent final : public AgentHandle {
 public:
  explicit RunningAgent(zarvo_core::agent::Agent agent) : agent_(std::move(agent)) {}
  std::size_t queue_depth() const override { return agent_.queue_depth(); }
  std::vector<zarvo_core::models::PrinterConfig> printers() const override { return agent_.printers(); }
  bool kitchen_paused() const override { return agent_.kitchen_paused(); }
  void set_kitchen_paused(bool paused) override { agent_.set_kitchen_paused(paused); }
  std::expected<bool, zarvo_core::PrintError> resume(std::string_view job_id) override {
    return agent_.resume(job_id);
  }
  void stop() override { agent_.stop(); }

 private:
  zarvo_core::agent::Agent agent_;
};

// Adapts the agent's typed event channel to the text-only stream that forward() reads.
class AgentEventStream final : public AgentEvents {
 public:
  explicit AgentEventStream(zarvo_core::channel::Receiver<zarvo_core::agent::AgentEvent> events)
      : events_(std::move(events)) {}
  // An empty recv() becomes nullopt, which is what ends the loop in forward().
  std::optional<std::string> next() override {
    auto event = events_.recv();
    if (!event) return std::nullopt;
    return event->serialize();
  }

 private:
  zarvo_core::channel::Receiver<zarvo_core::agent::AgentEvent> events_;
};

// The forwarder's body: ends when the agent's channel closes or the pages can no longer be told.
// Each event goes on as the JSON text it was written as.
void forward(shell::Shell& shell, AgentEvents& events) {
  while (auto event = events.next())
    if (!shell.emit_json(std::nullopt, kAgentEvent, std::move(*event))) return;
}

}  // namespace

// The order matters: the forwarder sits in next() until the agent's channel closes, so joining
// before stop() would wait for an end that nothing brings about. The agent is moved out first and
// destroyed on return, after the join. The joinable() check covers a slot whose forwarder never
// started, since joining such a thread throws.
void stop_in(AgentSlot& slot) {
  auto agent = std::move(slot.agent);
  if (agent) agent->stop();
  if (slot.forwarder.joinable()) slot.forwarder.join();
}

void AgentStatus::serialize(json::Writer& w) const {
  w.begin_object().field("running", running);
  w.key("queueDepth").uinteger(queue_depth);
  w.key("problems").begin_array();
  for (const auto& p : problems) p.serialize(w);
  w.end_array().end_object();
}

// Leaves `spawn` empty, which makes launch_agent fall back to a plain std::thread.
Launcher system_launcher() {
  Launcher l;
  l.start = [](AgentStart start) -> std::expected<StartedAgent, std::string> {
    auto started =
        zarvo_core::agent::Agent::start_with_api(std::move(start.credentials), std::move(start.service),
                                                 std::move(start.printers), std::move(start.http));
    if (!started) return std::unexpected(started.error().message());
    // The two halves part here: the handle ends up in the slot, the event stream in the forwarder
    // thread.
    return StartedAgent{std::make_unique<RunningAgent>(std::move(started->agent)),
                        std::make_unique<AgentEventStream>(std::move(started->events))};
  };
  return l;
}

// Writes to the slot only at the very end, so an unreadable configuration, a blocking problem or a
// failed start returns with the slot as it was. The slot must come in without a joinable
// forwarder.
Result<void> launch_agent(shell::Shell& shell, AgentSlot& slot, ConfigStore& store, const Launcher& launcher,
                          std::shared_ptr<zarvo_core::transport::LastDelivery> last_delivery) {
  auto config = store.current();
  if (!config) return std::unexpected(config.error());
  if (auto blocking = AppConfig::blocking_problems(*config); !blocking.empty())
    return std::unexpected(problem_texts(blocking));

  AgentStart start;
  start.credentials = zarvo_core::api::auth::Credentials::create(config->api_url, config->api_key);
  start.service.spool_dir = zarvo_core::config::spool_dir();
  start.service.backup = config->failover_to;
  start.service.kitchen_paused = config->kitchen_paused;
  start.service.last_delivery = std::move(last_delivery);
  start.printers = config->printers;
  start.http = config->http;
  auto started = launcher.start(std::move(start));
  if (!started) return std::unexpected(started.error());

  // Stays a thread that is not joinable if creating the real one throws, which stop_in copes with.
  std::thread forwarder;
  try {
    // std::function needs a copyable callable, so the stream is held by a shared_ptr. The shell is
    // captured by reference and must outlive the thread. A launcher may hand back no stream; the
    // thread then ends at once.
    auto body = [&shell, events = std::shared_ptr<AgentEvents>(std::move(started->events))] {
      if (events) forward(shell, *events);
    };
    forwarder = launcher.spawn ? launcher.spawn(body) : std::thread(body);
  } catch (const std::system_error& e) {
    // Printing matters more than the activity feed: the agent runs on, its events are dropped.
    logs::error(kTarget, "could not start the agent event forwarder", {{"error", e.what()}});
  }
  slot.agent = std::move(started->agent);
  // Assigning over a std::thread that is still joinable terminates the process, hence the need for
  // stop_in before a slot is used again.
  slot.forwarder = std::move(forwarder);
  return {};
}

Result<void> start_agent(shell::Shell& shell, AppState& state, const Launcher& launcher) {
  auto slot = state.agent.lock();
  if (!slot) return std::unexpected(std::string(kPoisonedLockText));
  // Checked under the same lock that launch_agent runs under, so two starts at once cannot both
  // find the slot free.
  if (**slot) return std::unexpected(std::string(kAlreadyRunning));
  return launch_agent(shell, **slot, state.config, launcher, state.last_delivery);
}

Result<void> stop_agent(AppState& state) {
  auto slot = state.agent.lock();
  if (!slot) return std::unexpected(std::string(kPoisonedLockText));
  if (!**slot) return std::unexpected(std::string(kNotRunning));
  stop_in(**slot);
  return {};
}

// With nothing running this succeeds and starts nothing, whereas stop_agent reports an error in
// that case.
Result<void> restart_agent(shell::Shell& shell, AppState& state, const Launcher& launcher) {
  auto slot = state.agent.lock();
  if (!slot) return std::unexpected(std::string(kPoisonedLockText));
  if (!**slot) return {};
  auto config = state.config.current();
  if (!config) return std::unexpected(config.error());
  // A configuration that cannot start leaves the running agent printing.
  if (auto blocking = AppConfig::blocking_problems(*config); !blocking.empty())
    return std::unexpected(problem_texts(blocking));
  // From here the old agent is gone. launch_agent reads the configuration again, and if it fails
  // now the slot stays empty.
  stop_in(**slot);
  return launch_agent(shell, **slot, state.config, launcher, state.last_delivery);
}

// The problems are those of the configuration as it stands now, which may differ from the one the
// running agent was started with. The depth is asked for only when there is an agent to ask.
Result<AgentStatus> agent_status(AppState& state) {
  auto slot = state.agent.lock();
  if (!slot) return std::unexpected(std::string(kPoisonedLockText));
  const AppConfig loaded = state.config.current_or_defaults();
  AgentStatus status;
  status.running = static_cast<bool>(**slot);
  status.queue_depth = status.running ? (*slot)->agent->queue_depth() : 0;
  status.problems = AppConfig::problems(loaded);
  return status;
}

// Lists the stations the running agent holds, not those in the configuration. A stopped agent is
// still a successful reply: "ok" false, depth 0 and no stations.
Result<json::Value> agent_health(AppState& state) {
  auto slot = state.agent.lock();
  if (!slot) return std::unexpected(std::string(kPoisonedLockText));
  const bool running = static_cast<bool>(**slot);
  const auto printers =
      running ? (*slot)->agent->printers() : std::vector<zarvo_core::models::PrinterConfig>{};
  json::Value stations = json::Value::array();
  // Counted for the log line only; the reply carries the flag per station.
  std::size_t active = 0;
  for (const auto& p : printers) {
    json::Value categories = json::Value::array();
    for (const auto& c : p.collection_ids) categories.push(c);
    json::Value station = json::Value::object();
    station.set("active", p.active);
    station.set("categories", std::move(categories));
    station.set("id", p.id);
    station.set("name", p.collection_name);
    stations.push(std::move(station));
    if (p.active) ++active;
  }
  logs::info(kTarget, "POS asked whether the agent can print",
             {{"running", running}, {"stations", printers.size()}, {"active", active}});
  json::Value reply = json::Value::object();
  reply.set("ok", running);
  reply.set("queueDepth", running ? (*slot)->agent->queue_depth() : std::size_t{0});
  reply.set("stations", std::move(stations));
  return reply;
}

// Saves before telling the agent, so a failed save leaves the running agent unchanged. With no
// agent running, the saved flag takes effect when launch_agent next reads it.
Result<void> set_kitchen_paused(AppState& state, bool paused) {
  auto config = state.config.current();
  if (!config) return std::unexpected(config.error());
  config->kitchen_paused = paused;
  if (auto saved = state.config.save(*config); !saved) return std::unexpected(saved.error());
  auto slot = state.agent.lock();
  // Saved, but a running agent could not be told: saying so beats a page that shows the
  // kitchen paused while it goes on printing.
  if (!slot) return std::unexpected(std::string(kPoisonedLockText));
  if (**slot) (*slot)->agent->set_kitchen_paused(paused);
  return {};
}

// Waiting tickets outrank the quiet time: a depth of 1 gives "1 ticket still waiting to print", 3
// gives "3 tickets ...". With an empty queue, an idle time of 600 s is below the 900 s limit and
// refuses, while exactly 900 s passes. No idle time at all does not hold an update back, and
// neither does anything when the agent is stopped.
json::Value gate(bool running, std::size_t depth, std::optional<std::chrono::milliseconds> idle) {
  bool safe = true;
  std::string reason;
  if (running && depth > 0) {
    safe = false;
    reason = fmt::format("{} ticket{} still waiting to print", depth, depth == 1 ? "" : "s");
  } else if (running && idle && *idle < kQuietBeforeUpdate) {
    safe = false;
    reason = "printed in the last few minutes";
  }
  json::Value reply = json::Value::object();
  reply.set("queueDepth", running ? depth : std::size_t{0});
  reply.set("reason", reason);
  reply.set("safe", safe);
  return reply;
}

Result<json::Value> update_gate(AppState& state) {
  auto slot = state.agent.lock();
  if (!slot) return std::unexpected(std::string(kPoisonedLockText));
  const bool running = static_cast<bool>(**slot);
  const std::size_t depth = running ? (*slot)->agent->queue_depth() : 0;
  // last_delivery belongs to AppState and is handed to each agent launched from it, so a delivery
  // made before a restart still counts.
  return gate(running, depth, state.last_delivery->idle_for());
}

}  // namespace zarvo_pos::agent_control
