// What each device command of the back office does on this till. Every outcome, reply or error,
// goes back to the back office unchanged as the command report's output.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "api/auth.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "config/app_config.hpp"
#include "desktop/webcache.hpp"
#include "discovery/discovery.hpp"
#include "json/write.hpp"
#include "logs/log.hpp"
#include "logs/view.hpp"
#include "printers/selftest.hpp"
#include "remote/remote.hpp"
#include "remote/sysinfo.hpp"
#include "state/config_store.hpp"
#include "till/config.hpp"
#include "till/queue.hpp"
#include "transport/transport.hpp"

namespace zarvo_pos::remote {

namespace json = zarvo_core::json;
namespace logs = zarvo_core::logs;
namespace api = zarvo_core::api;
using zarvo_core::config::AppConfig;

namespace {

using Reply = std::expected<std::string, std::string>;

constexpr std::size_t kTailLines = 500;
constexpr std::size_t kDayLines = 2000;
constexpr std::size_t kDayBytes = 184320;
constexpr std::string_view kRedacted = "[redacted]";

// Every device command reads config.json as it is at that moment.
AppConfig current_config() { return ConfigStore::read_file_or_defaults(); }

std::string trimmed(std::string_view s) { return std::string(zarvo_core::text::trim_white_space(s)); }

template <class T>
std::string pretty_list(const std::vector<T>& rows) {
  json::Writer w(json::Style::Pretty);
  w.begin_array();
  for (const auto& r : rows) r.serialize(w);
  w.end_array();
  return w.take();
}

Reply tail_logs(const DeviceCommand& c) {
  auto query = logs::DayQuery::parse(c.payload ? std::optional<std::string_view>(*c.payload) : std::nullopt);
  if (!query) return std::unexpected(query.error());
  // Every secret of the till is hidden, not only the API key: support staff need the lines, not
  // the keys.
  const auto secrets = config_commands::log_secrets();
  if (query->date) return logs::day(*query, kDayLines, kDayBytes, secrets);
  return logs::tail(kTailLines, secrets);
}

Reply spooler_status() {
  auto rows = queue_commands::queue_list();
  if (!rows) return std::unexpected(rows.error());
  return queue_commands::to_json(*rows, json::Style::Pretty);
}

Reply discover_printers() {
  auto found = zarvo_core::discovery::quick_scan();
  if (!found) return std::unexpected(found.error().message());
  return pretty_list(*found);
}

Reply test_connection() {
  const AppConfig config = current_config();
  auto session = api::auth::authenticate(api::auth::Credentials::create(config.api_url, config.api_key));
  if (!session) return std::unexpected(session.error().message());
  return fmt::format("authenticated, branch {}", session->branch);
}

Reply get_config() {
  AppConfig config = current_config();
  if (!config.api_key.empty()) config.api_key = kRedacted;
  if (!config.admin_key.empty()) config.admin_key = kRedacted;
  if (config.http.token) config.http.token = std::string(kRedacted);
  return config.to_json(json::Style::Pretty);
}

json::Value nullable(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value(nullptr);
}

Reply system_status(const App& app) {
  auto memory = sysinfo::memory().value_or(sysinfo::Memory{});
  const auto before = sysinfo::cpu_times();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto after = sysinfo::cpu_times();
  const double usage =
      before && after ? sysinfo::usage_percent(*before, *after) : std::numeric_limits<double>::quiet_NaN();

  const AppConfig config = current_config();
  const auto began = std::chrono::steady_clock::now();
  auto session = api::auth::authenticate(api::auth::Credentials::create(config.api_url, config.api_key));
  const auto latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();

  json::Value api_status = json::Value::object();
  api_status.set("error", session ? json::Value(nullptr) : json::Value(session.error().message()));
  api_status.set("latencyMs", static_cast<std::uint64_t>(latency));
  api_status.set("reachable", session.has_value());
  api_status.set("url", config.api_url);

  json::Value cpu = json::Value::object();
  cpu.set("cores", sysinfo::cores());
  cpu.set("usagePercent",
          std::isfinite(usage) ? json::Value(sysinfo::one_decimal(usage)) : json::Value(nullptr));

  json::Value host = json::Value::object();
  host.set("hostname", nullable(sysinfo::hostname()));
  host.set("kernel", nullable(sysinfo::kernel_release()));
  host.set("os", nullable(sysinfo::os_version()));
  host.set("uptimeSeconds", sysinfo::uptime_seconds());

  json::Value mem = json::Value::object();
  const std::uint64_t swap_used =
      memory.swap_total_bytes > memory.swap_free_bytes ? memory.swap_total_bytes - memory.swap_free_bytes : 0;
  mem.set("swapUsedBytes", swap_used);
  mem.set("totalBytes", memory.total_bytes);
  mem.set("usedBytes", memory.used_bytes);
  mem.set("usedPercent", memory.total_bytes == 0
                             ? json::Value(0)
                             : json::Value(std::round(static_cast<double>(memory.used_bytes) /
                                                      static_cast<double>(memory.total_bytes) * 1000.0) /
                                           10.0));

  json::Value status = json::Value::object();
  status.set("agentVersion", app.shell->package().version);
  status.set("api", std::move(api_status));
  status.set("cpu", std::move(cpu));
  status.set("host", std::move(host));
  status.set("memory", std::move(mem));
  return json::write(status, json::Style::Pretty);
}

Reply test_print(const App& app, const DeviceCommand& c) {
  const AppConfig config = current_config();
  std::vector<zarvo_core::models::PrinterConfig> targets;
  const std::string wanted = trimmed(c.payload.value_or(""));
  if (!wanted.empty()) {
    for (const auto& p : config.printers)
      if (p.id == wanted) {
        targets.push_back(p.clone());
        break;
      }
    if (targets.empty())
      return std::unexpected(fmt::format("no printer with id `{}` is configured on this till", wanted));
  } else {
    for (const auto& p : config.printers)
      if (p.active) targets.push_back(p.clone());
    if (targets.empty()) return std::unexpected(std::string("this till has no active printers configured"));
  }

  json::Value results = json::Value::array();
  for (const auto& p : targets) {
    std::optional<std::string> error;
    if (auto transport = zarvo_core::transport::open(p.endpoint); !transport) {
      error = transport.error().message();
    } else {
      auto sent = zarvo_core::transport::deliver(
          **transport, p.endpoint, zarvo_core::transport::DeliveryContext{"test", "remote-test", "", p.id},
          zarvo_core::printers::selftest::test_ticket(p), *app.state->last_delivery);
      if (!sent) error = sent.error().message();
    }
    if (error)
      logs::warn(kTarget, "test print failed", {{"printer", p.id}, {"error", *error}});
    else
      logs::info(kTarget, "test print sent", {{"printer", p.id}});
    json::Value r = json::Value::object();
    r.set("active", p.active);
    r.set("error", nullable(error));
    r.set("id", p.id);
    r.set("ok", !error.has_value());
    r.set("station", p.collection_name);
    r.set("target", zarvo_core::models::Endpoint::describe(p.endpoint));
    results.push(std::move(r));
  }
  return json::write(results, json::Style::Pretty);
}

Reply reload_config(const App& app) {
  auto slot = app.state->agent.lock();
  if (!slot) return std::unexpected(std::string(kPoisonedLockText));
  // A configuration that cannot start must not take a running agent down with it.
  auto config = app.state->config.reload();
  if (!config) return std::unexpected(config.error());
  if (auto blocking = AppConfig::blocking_problems(*config); !blocking.empty())
    return std::unexpected(agent_control::problem_texts(blocking));
  if (**slot) agent_control::stop_in(**slot);
  if (auto r = agent_control::launch_agent(*app.shell, **slot, app.state->config, app.launcher,
                                           app.state->last_delivery);
      !r)
    return std::unexpected(r.error());
  return std::string("config reloaded, agent restarted");
}

Reply set_api_key(const App& app, const DeviceCommand& c) {
  const std::string key = trimmed(c.payload.value_or(""));
  if (key.empty()) return std::unexpected(std::string("no key supplied"));
  auto config = app.state->config.reload();
  if (!config) return std::unexpected(fmt::format("cannot read config: {}", config.error()));
  if (key == config->api_key) return std::string("that key is already in use; nothing changed");
  auto session = api::auth::authenticate(api::auth::Credentials::create(config->api_url, key));
  if (!session)
    return std::unexpected(fmt::format("that key was rejected, so the old one is still in place: {}",
                                       session.error().message()));
  config->api_key = key;
  if (auto r = app.state->config.save(*config); !r)
    return std::unexpected(fmt::format("the key works but could not be saved: {}", r.error()));
  logs::info(kTarget, "device key rotated by a remote command", {{"branch", session->branch}});
  return fmt::format("key replaced and verified against branch {}", session->branch);
}

template <class T>
Reply done(const std::expected<T, std::string>& r, std::string text) {
  if (!r) return std::unexpected(r.error());
  return text;
}

}  // namespace

std::expected<std::string, std::string> run(const App& app, const DeviceCommand& c) {
  using enum DeviceCommandType;
  switch (c.type) {
    case TailLogs:
      return tail_logs(c);
    case SpoolerStatus:
      return spooler_status();
    case DiscoverPrinters:
      return discover_printers();
    case TestConnection:
      return test_connection();
    case GetConfig:
      return get_config();
    case SystemStatus:
      return system_status(app);
    case TestPrint:
      return test_print(app, c);
    case StartAgent:
      return done(agent_control::start_agent(*app.shell, *app.state, app.launcher), "agent started");
    case StopAgent:
      return done(agent_control::stop_agent(*app.state), "agent stopped");
    case RestartAgent:
      detail::schedule_restart(app, c.id);
      return std::string("restarting in 2 seconds");
    case ReloadConfig:
      return reload_config(app);
    case ClearQueue: {
      auto n = queue_commands::queue_clear();
      if (!n) return std::unexpected(n.error());
      return fmt::format("{} ticket(s) discarded", *n);
    }
    case ClearCache:
      return done(webcache::purge_app(*app.shell), "web cache cleared");
    case SetApiKey:
      return set_api_key(app, c);
  }
  return std::unexpected(std::string("unknown device command"));
}

}  // namespace zarvo_pos::remote
