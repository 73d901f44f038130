// Page -> native: starting, stopping and watching the print agent, pausing the kitchen and the
// updater's gate.
#include "agent/agent_control.hpp"
#include "commands/handlers.hpp"

namespace zarvo_pos::commands {

// Passes page calls on to agent_control and turns each result into an Outcome through answer().
// The handlers keep no state: the shell, the application state and the launcher come from the
// Context, and locking is left to agent_control.
Outcome start_agent(Context& c, const Args&) {
  return answer(agent_control::start_agent(c.shell, c.state, c.launcher));
}
Outcome stop_agent(Context& c, const Args&) { return answer(agent_control::stop_agent(c.state)); }
Outcome restart_agent(Context& c, const Args&) {
  return answer(agent_control::restart_agent(c.shell, c.state, c.launcher));
}
Outcome agent_status(Context& c, const Args&) { return answer(agent_control::agent_status(c.state)); }
Outcome agent_health_ipc(Context& c, const Args&) { return answer(agent_control::agent_health(c.state)); }

// "paused" is required and has no default; it is read before anything is saved.
Outcome set_kitchen_paused(Context& c, const Args& a) {
  ZARVO_ARG(paused, a.required<bool>("paused"));
  return answer(agent_control::set_kitchen_paused(c.state, paused));
}

Outcome update_gate(Context& c, const Args&) { return answer(agent_control::update_gate(c.state)); }

}  // namespace zarvo_pos::commands
