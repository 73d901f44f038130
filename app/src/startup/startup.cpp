#include "startup/startup.hpp"

#include "agent/agent_control.hpp"
#include "api/control.hpp"
#include "base/paths.hpp"
#include "config/app_config.hpp"
#include "desktop/tray.hpp"
#include "desktop/webcache.hpp"
#include "desktop/windows.hpp"
#include "logs/log.hpp"
#include "remote/activation.hpp"
#include "remote/remote.hpp"
#include "till/config.hpp"
#include "till/queue.hpp"

namespace zarvo_pos::startup {
namespace logs = zarvo_core::logs;
using zarvo_core::config::AppConfig;

shell::Hooks hooks(shell::Shell& shell, AppState& state, PendingKey& pending) {
  shell::Hooks h;
  h.close_requested = [&state](shell::Window& w) { return tray::on_close_requested(w, state); };
  h.tray_selected = [&shell, &state](std::string id) { tray::on_menu(shell, state, id); };
  // The arguments and folder of the second launch are not used (and not logged: a link holds
  // the API key).
  h.second_launch = [&shell](std::vector<std::string>, std::string) { hand_over(shell); };
  h.links = [&shell, &pending](std::vector<std::string> urls) { activation::accept(shell, pending, urls); };
  return h;
}

void hand_over(shell::Shell& shell) {
  shell.call_on_main([&] {
    auto w = shell.window("pos");
    if (!w) w = shell.window("main");
    if (w) {
      (void)w->unminimize();
      (void)w->show();
      (void)w->set_focus();
    }
  });
  logs::info(kTarget, "second launch handed to the running instance");
}

shell::Status setup(shell::Shell& shell, AppState& state, PendingKey& pending) {
  if (auto r = tray::build(shell); !r) return r;

  config_commands::import_legacy_printers();
  if (auto cleaner = queue_commands::spawn_spooler_cleaner(shell.sleeper()); cleaner.joinable())
    cleaner.detach();

  const AppConfig config = state.config.current_or_defaults();

  if (AppConfig::is_configured(config)) {
    if (auto r = agent_control::start_agent(shell, state, agent_control::system_launcher()); !r)
      logs::warn(kTarget, "could not auto-start the agent", {{"error", r.error()}});
  }

  if (config.onboarded) {
    if (auto r = autostart::apply(shell, config.auto_start); !r)
      logs::warn(kTarget, "could not set launch-at-login",
                 {{"error", r.error()}, {"want", config.auto_start}});
    if (config.auto_open_pos) {
      if (auto r = windows::show_pos_at(shell, state, config.pos_url, std::nullopt); !r)
        logs::warn(kTarget, "could not auto-open the POS", {{"error", r.error()}});
      else
        tray::schedule_auto_hide(shell, state);
    }
  }

  webcache::spawn_timer(shell);

  activation::install(shell, pending);

  // The control channel is opened once for the life of the process; one stored already (by an
  // activation that ran first) is kept, so no device command ever runs twice.
  if (auto r = remote::ensure_control_channel(remote::App{&shell, &state, agent_control::system_launcher()});
      !r)
    logs::warn(kTarget, "could not open the control channel", {{"error", r.error()}});
  return {};
}

}  // namespace zarvo_pos::startup

namespace zarvo_pos::autostart {

shell::Status apply(shell::Shell& shell, bool enable) {
  return enable ? shell.autostart().enable() : shell.autostart().disable();
}

}  // namespace zarvo_pos::autostart
