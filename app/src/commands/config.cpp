// Page -> native: the configuration file as a whole, the logs and the application's version.
#include "till/config.hpp"

#include "commands/handlers.hpp"
#include "config/app_config.hpp"

namespace zarvo_pos::commands {

namespace json = zarvo_core::json;

Outcome load_config(Context& c, const Args&) {
  auto config = config_commands::load_config(c.state.config);
  if (!config) return std::unexpected(config.error());
  return config->to_json(json::Style::Compact);
}

Outcome save_config(Context& c, const Args& a) {
  ZARVO_ARG(config, a.required<zarvo_core::config::AppConfig>("config"));
  auto problems = config_commands::save_config(c.state.config, config);
  if (!problems) return std::unexpected(problems.error());
  return ok_records(*problems);
}

Outcome config_location(Context&, const Args&) { return ok(json::Value(config_commands::config_location())); }

Outcome log_ipc(Context&, const Args& a) {
  ZARVO_ARG(level, a.required<std::string>("level"));
  ZARVO_ARG(message, a.required<std::string>("message"));
  config_commands::log_ipc(level, message);
  return ok_null();
}

Outcome open_logs(Context& c, const Args&) { return answer(config_commands::open_logs(c.shell)); }

Outcome tail_logs(Context&, const Args& a) {
  ZARVO_ARG(lines, a.optional<std::uint64_t>("lines"));
  return ok(json::Value(config_commands::tail_logs(lines)));
}

Outcome app_version(Context& c, const Args&) {
  return ok(json::Value(config_commands::app_version(c.shell)));
}

Outcome is_dev(Context&, const Args&) { return "false"; }

}  // namespace zarvo_pos::commands
