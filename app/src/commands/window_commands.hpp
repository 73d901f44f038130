// The named commands of the windows and the relaunch: open_pos {reload?}, open_order_monitor,
// show_agent_ui and relaunch_for_update.
#pragma once

#include "commands/commands.hpp"

namespace zarvo_pos::window_commands {

commands::Outcome open_pos(commands::Context& c, const commands::Args& args);
commands::Outcome open_order_monitor(commands::Context& c, const commands::Args& args);
commands::Outcome show_agent_ui(commands::Context& c, const commands::Args& args);
// Gives up the single-instance name, stops the agent as quitting does (unsent tickets stay on
// disk), then replaces the process with the executable recorded at start-up, so the updated
// program starts as the first instance and binds the local port after the old one let it go.
commands::Outcome relaunch_for_update(commands::Context& c, const commands::Args& args);

// The same steps for the remote restart command.
void relaunch(shell::Shell& shell, AppState& state);

}  // namespace zarvo_pos::window_commands
