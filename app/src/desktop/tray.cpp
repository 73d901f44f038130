#include "desktop/tray.hpp"

#include <thread>

#include "agent/agent_control.hpp"
#include "base/paths.hpp"
#include "config/app_config.hpp"
#include "desktop/windows.hpp"
#include "logs/log.hpp"

namespace zarvo_pos::tray {
namespace logs = zarvo_core::logs;
using zarvo_core::config::AppConfig;

namespace {}  // namespace

shell::TraySpec spec() {
  return shell::TraySpec{"zarvo",
                         "Zarvo — захиалга хэвлэж байна",
                         {{"open", "Принтер удирдах / Printer settings"},
                          {"open_pos", "POS нээх / Open POS"},
                          {"open_order_monitor", "Дэлгэц 2 / Second monitor"},
                          {"", ""},
                          {"quit", "Гарах / Quit"}}};
}

shell::Status build(shell::Shell& shell) {
  if (auto r = shell.set_tray(spec()); !r) return r;
  logs::info(kTarget, "tray icon ready; closing the window will hide it");
  return {};
}

bool on_close_requested(shell::Window& window, AppState& state) {
  if (window.label() != "main" || state.quitting.load()) return true;
  (void)window.hide();
  logs::info(kTarget, "window hidden; the agent is still printing");
  return false;
}

void on_menu(shell::Shell& shell, AppState& state, std::string_view id) {
  if (id == "open")
    show_main(shell);
  else if (id == "open_pos")
    open_pos_window(shell, state);
  else if (id == "open_order_monitor")
    open_order_monitor_window(shell, state);
  else if (id == "quit")
    quit_app(shell, state);
  else
    logs::warn(kTarget, "unknown tray menu item", {{"id", id}});
}

void open_pos_window(shell::Shell& shell, AppState& state) {
  const AppConfig config = state.config.current_or_defaults();
  if (auto r = windows::show_pos_at(shell, state, config.pos_url, std::nullopt); !r)
    logs::warn(kTarget, "could not open the POS from the tray", {{"error", r.error()}});
}

void open_order_monitor_window(shell::Shell& shell, AppState& state) {
  const AppConfig config = state.config.current_or_defaults();
  if (auto r = windows::show_order_monitor(shell, config); !r)
    logs::warn(kTarget, "could not open the order monitor from the tray", {{"error", r.error()}});
}

void quit_app(shell::Shell& shell, AppState& state) {
  state.quitting.store(true);
  {
    auto agent = state.agent.lock();
    if (!agent) {
      logs::warn(kTarget, "could not take the agent lock; exiting anyway", {{"error", kPoisonedLockText}});
    } else if (**agent) {
      logs::info(kTarget, "stopping the agent before exit");
      // Under the lock, so no command starts another agent before the exit; the print service
      // stops last and leaves unsent tickets on disk for the next start.
      agent_control::stop_in(**agent);
    }
  }
  logs::info(kTarget, "exiting from the tray");
  shell.exit(0);
}

void schedule_auto_hide(shell::Shell& shell, AppState& state) {
  try {
    std::thread([&shell, &state] {
      if (!shell.sleeper().sleep_for(std::chrono::seconds(10))) return;
      bool running = false;
      if (auto agent = state.agent.lock()) running = static_cast<bool>(**agent);
      if (!running) {
        logs::info(kTarget, "agent not running; leaving the printer panel visible");
        return;
      }
      auto main = shell.window("main");
      if (!main) return;
      if (auto focused = main->is_focused(); focused && *focused) {
        logs::info(kTarget, "printer panel in use; not auto-hiding");
        return;
      }
      (void)main->hide();
      logs::info(kTarget, "printer panel auto-hidden; reopen it from the tray");
    }).detach();
  } catch (const std::system_error& e) {
    logs::error(kTarget, "failed to spawn thread", {{"error", e.what()}});
  }
}

}  // namespace zarvo_pos::tray
