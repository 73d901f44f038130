// Page -> native: the windows and the relaunch after an update: open_pos {reload?},
// open_order_monitor, show_agent_ui and relaunch_for_update.
#include "desktop/windows.hpp"

#include "agent/agent_control.hpp"
#include "commands/handlers.hpp"
#include "common/log_targets.hpp"
#include "logs/log.hpp"

namespace zarvo_pos::commands {

Outcome open_pos(Context& c, const Args& a) {
  ZARVO_ARG(reload, a.optional<bool>("reload"));
  return answer(windows::open_pos(c.shell, c.state, reload.value_or(false)));
}

Outcome open_order_monitor(Context& c, const Args&) {
  return answer(windows::open_order_monitor(c.shell, c.state));
}

Outcome show_agent_ui(Context& c, const Args&) { return answer(windows::show_agent_ui(c.shell)); }

// Gives up the single-instance name, stops the agent as quitting does (unsent tickets stay on
// disk), then replaces the process with the executable recorded at start-up, so the updated
// program starts as the first instance and binds the local port after the old one let it go.
Outcome relaunch_for_update(Context& c, const Args&) {
  namespace logs = zarvo_core::logs;
  if (auto r = c.shell.release_single_instance(); !r)
    logs::warn(targets::kLib, "could not release the single-instance name", {{"error", r.error()}});
  if (auto agent = c.state.agent.lock(); agent && **agent) agent_control::stop_in(**agent);
  if (auto r = c.shell.restart(); !r) logs::error(targets::kLib, "restart failed", {{"error", r.error()}});
  return ok_null();
}

}  // namespace zarvo_pos::commands
