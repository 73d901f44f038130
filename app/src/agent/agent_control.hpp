// Starting, stopping, restarting and watching the print agent that lives in AppState, pausing
// kitchen printing and telling the updater whether installing now is safe. Every command reads
// config.json afresh; a running agent keeps the copy it was started with until it is restarted.
// The agent lock is held for the whole of a start, stop or restart (joins included) and while the
// status, health and gate replies are built.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/problem.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
#include "shell/shell.hpp"
#include "state/agent_handle.hpp"
#include "state/state.hpp"

namespace zarvo_pos::agent_control {

template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view kAgentEvent = "zarvo://agent";
inline constexpr std::string_view kAlreadyRunning = "The agent is already running.";
inline constexpr std::string_view kNotRunning = "The agent is not running.";

struct AgentStatus {
  bool running = false;
  std::uint64_t queue_depth = 0;
  std::vector<zarvo_core::config::Problem> problems;
  void serialize(zarvo_core::json::Writer& w) const;
};

// How agents are started: the print agent itself, and how the forwarder thread is made (a
// plain thread unless a test says otherwise).
struct Launcher {
  AgentStarter start;
  std::function<std::thread(std::function<void()>)> spawn;
};
// The print agent.
Launcher system_launcher();

// Turns config.json into a running agent in `slot` and starts its event forwarder, which emits
// every agent event to the pages as "zarvo://agent". The caller holds the agent lock. A
// forwarder that cannot start is logged as an ERROR; the agent runs on without it. The agent's
// deliveries stamp `last_delivery`.
Result<void> launch_agent(shell::Shell& shell, AgentSlot& slot, ConfigStore& config, const Launcher& launcher,
                          std::shared_ptr<zarvo_core::transport::LastDelivery> last_delivery);
Result<void> start_agent(shell::Shell& shell, AppState& state, const Launcher& launcher);
Result<void> stop_agent(AppState& state);
// Stops the agent in the slot and waits for its forwarder, which ends once the agent's event
// channel closes. The caller holds the agent lock; nothing here waits for the main thread.
void stop_in(AgentSlot& slot);
Result<void> restart_agent(shell::Shell& shell, AppState& state, const Launcher& launcher);
// The texts of problems that keep the agent from starting, one a line.
std::string problem_texts(const std::vector<zarvo_core::config::Problem>& problems);
Result<AgentStatus> agent_status(AppState& state);
// {"ok","queueDepth","stations":[{"active","categories","id","name"}]}
Result<zarvo_core::json::Value> agent_health(AppState& state);
Result<void> set_kitchen_paused(AppState& state, bool paused);
// {"queueDepth","reason","safe"}
Result<zarvo_core::json::Value> update_gate(AppState& state);
// The gate's answer from what it looked at.
zarvo_core::json::Value gate(bool running, std::size_t depth, std::optional<std::chrono::milliseconds> idle);

inline constexpr std::chrono::seconds kQuietBeforeUpdate{900};

}  // namespace zarvo_pos::agent_control
