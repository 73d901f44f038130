// The tray icon and the agent window's lifecycle: closing the agent window hides it (the agent
// keeps printing), the agent window hides by itself ten seconds after the point-of-sale window
// opened, and the tray's quit entry is the one orderly way out.
#pragma once

#include <string_view>

#include "common/log_targets.hpp"
#include "shell/shell.hpp"
#include "state/state.hpp"

namespace zarvo_pos::tray {

inline constexpr std::string_view kTarget = targets::kTray;

// The tray's identifier, tooltip and menu entries.
shell::TraySpec spec();

// Builds the tray icon; the shell's error when it cannot.
shell::Status build(shell::Shell& shell);

// The close hook of every window: true lets it close. Only "main" is kept (hidden), and only
// until the application is quitting.
bool on_close_requested(shell::Window& window, AppState& state);

// The menu handler.
void on_menu(shell::Shell& shell, AppState& state, std::string_view id);

void open_pos_window(shell::Shell& shell, AppState& state);
void open_order_monitor_window(shell::Shell& shell, AppState& state);
void quit_app(shell::Shell& shell, AppState& state);

// Ten seconds after the point-of-sale window opened: hide the agent window unless the agent is
// not running or the window has the focus. A thread that cannot start is logged; printing goes on.
void schedule_auto_hide(shell::Shell& shell, AppState& state);

}  // namespace zarvo_pos::tray
