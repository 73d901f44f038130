// Bringing the till to its working state once the shell runs (the set-up hook), and the
// hand-over of a second launch to the running instance.
#pragma once

#include "common/log_targets.hpp"
#include "shell/shell.hpp"
#include "state/state.hpp"

namespace zarvo_pos::startup {

inline constexpr std::string_view kTarget = targets::kLib;

// The shell's hooks that belong to start-up: window closes and tray choices (the tray's
// lifecycle), the second-launch hand-over and activation links. `deliver` is left to the caller.
shell::Hooks hooks(shell::Shell& shell, AppState& state, PendingKey& pending);

// Runs once on the main thread after "main" exists: tray, legacy import, spooler cleaner,
// version, configuration, agent, launch at login, point-of-sale window and auto-hide, web cache
// timer, activation handler, control channel. Only a tray that cannot be built fails it.
shell::Status setup(shell::Shell& shell, AppState& state, PendingKey& pending);

// A later launch of the program: brings "pos", else "main", to the front.
void hand_over(shell::Shell& shell);

}  // namespace zarvo_pos::startup

namespace zarvo_pos::autostart {
// Registers (true) or removes (false) the launch at login; the launch-at-login manager's error.
shell::Status apply(shell::Shell& shell, bool enable);
}  // namespace zarvo_pos::autostart
