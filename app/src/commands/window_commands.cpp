#include "commands/window_commands.hpp"

#include "agent/agent_control.hpp"
#include "json/value.hpp"
#include "common/log_targets.hpp"
#include "logs/log.hpp"
#include "desktop/windows.hpp"

namespace zarvo_pos::window_commands {

namespace {

commands::Outcome text(const windows::Text& r) {
  if (!r) return std::unexpected(r.error());
  return commands::ok(zarvo_core::json::Value(*r));
}

}  // namespace

commands::Outcome open_pos(commands::Context& c, const commands::Args& args) {
  ZARVO_ARG(reload, args.optional<bool>("reload"));
  return text(windows::open_pos(c.shell, c.state, reload.value_or(false)));
}

commands::Outcome open_order_monitor(commands::Context& c, const commands::Args&) {
  return text(windows::open_order_monitor(c.shell, c.state));
}

commands::Outcome show_agent_ui(commands::Context& c, const commands::Args&) {
  return text(windows::show_agent_ui(c.shell));
}

void relaunch(shell::Shell& shell, AppState& state) {
  if (auto r = shell.release_single_instance(); !r)
    zarvo_core::logs::warn(targets::kLib, "could not release the single-instance name", {{"error", r.error()}});
  if (auto agent = state.agent.lock(); agent && **agent) agent_control::stop_in(**agent);
  if (auto r = shell.restart(); !r) zarvo_core::logs::error(targets::kLib, "restart failed", {{"error", r.error()}});
}

commands::Outcome relaunch_for_update(commands::Context& c, const commands::Args&) {
  relaunch(c.shell, c.state);
  return commands::ok_null();
}

}  // namespace zarvo_pos::window_commands
