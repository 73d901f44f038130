// The application's windows: "main" (the agent interface), "pos" (the point-of-sale page) and
// "order_monitor" (the kitchen's order monitor on a second display), found, created, placed and
// brought to the front for the set-up hook, the tray, the activation link and the page commands.
//
// Every look-up-or-create runs whole on the main thread, so the point-of-sale lock is only ever
// taken there and never blocks it (window work from other threads waits for the main thread).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "shell/shell.hpp"
#include "state/state.hpp"

namespace zarvo_pos::windows {

using Text = std::expected<std::string, std::string>;

inline constexpr std::string_view kNoPosUrl = "No POS URL set. Add one on the Settings tab.";

// The declared agent window: the embedded interface, "zarvo-pos", 1040 × 760, at least 720 × 560.
shell::WindowSpec main_window_spec();

// Whether `text` is an absolute URL; the reason when not ("relative URL without a base").
std::expected<void, std::string> check_absolute_url(std::string_view text);

// Opens "pos" at the trimmed address (with the fragment "token=…" when a token is given), or
// brings an existing one to the front unchanged; the trimmed address.
Text show_pos_at(shell::Shell& shell, AppState& state, std::string_view address,
                 const std::optional<std::string>& token);
// Hands a new-window request of the point-of-sale page to the default browser.
void open_in_browser(shell::Shell& shell, const std::string& url);
// Opens or moves "order_monitor" onto a display other than the agent window's.
Text show_order_monitor(shell::Shell& shell, const zarvo_core::config::AppConfig& config);
// Brings "main" to the front; its current address.
Text show_agent_ui(shell::Shell& shell);

// The commands open_pos {reload?} and open_order_monitor, with the configuration loaded afresh.
Text open_pos(shell::Shell& shell, AppState& state, bool reload);
Text open_order_monitor(shell::Shell& shell, AppState& state);

}  // namespace zarvo_pos::windows

namespace zarvo_pos::tray {
// Brings "main" to the front (the tray's "open" entry, show_agent_ui, activation links).
void show_main(shell::Shell& shell);
}  // namespace zarvo_pos::tray
