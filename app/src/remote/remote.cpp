#include "remote/remote.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "api/control.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/thread_name.hpp"
#include "config/app_config.hpp"
#include "json/fields.hpp"
#include "logs/log.hpp"
#include "state/config_store.hpp"

namespace zarvo_pos::remote {

namespace json = zarvo_core::json;
namespace logs = zarvo_core::logs;
namespace api = zarvo_core::api;
using zarvo_core::config::AppConfig;

std::string_view name_of(DeviceCommandType type) { return json::name_of(type); }

namespace {
constexpr auto kCommandFields = json::fields<DeviceCommand>(
    {"DeviceCommand", 0, false}, json::field<&DeviceCommand::id>("id", json::Required),
    json::field<&DeviceCommand::type>("type", json::Required),
    json::field<&DeviceCommand::payload>("payload"));
}  // namespace

json::Result<void> DeviceCommand::deserialize(json::Node n, DeviceCommand& out) {
  return kCommandFields.read(n, out);
}

std::expected<DeviceCommand, std::string> DeviceCommand::from_value(const json::Value& value) {
  return json::read_value<DeviceCommand>(value, &DeviceCommand::deserialize);
}

using detail::reports;

namespace {

// Read afresh: keys changed by the operator or by SetApiKey take effect at the next authentication.
AppConfig current_config() { return ConfigStore::read_file_or_defaults(); }

std::string trimmed(std::string_view s) { return std::string(zarvo_core::text::trim_white_space(s)); }

// The keys as config.json holds them now, for the address the channel was opened with; the
// token request announces the application's plain package version.
api::control::ControlCredentials credentials_now(const std::string& admin_url, const std::string& version) {
  const AppConfig config = current_config();
  return api::control::ControlCredentials::create(admin_url, config.api_key, config.admin_key, version);
}

void command_thread(const App& app, const DeviceCommand& command, const std::string& admin_url) {
  auto outcome = execute(app, command);
  const auto& output = outcome ? *outcome : outcome.error();
  if (auto r = api::control::report(credentials_now(admin_url, app.shell->package().version), command.id,
                                    outcome.has_value(), output);
      !r)
    logs::warn(kTarget, "could not report the result", {{"id", command.id}, {"error", r.error().message()}});
  reports().mark_sent(command.id);
}

}  // namespace

void detail::ReportGate::mark_sent(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    sent_.push_back(id);
    // Only a restart ever waits, and it comes within seconds: a short memory is enough.
    if (sent_.size() > 64) sent_.erase(sent_.begin());
  }
  cv_.notify_all();
}

bool detail::ReportGate::wait_sent(const std::string& id, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline,
                        [&] { return std::find(sent_.begin(), sent_.end(), id) != sent_.end(); });
}

detail::ReportGate& detail::reports() {
  // Never destroyed: command threads are detached and may still mark their report while the
  // process runs its exit.
  static auto& gate = *new ReportGate();
  return gate;
}

bool detail::schedule_restart(const App& app, const std::string& command_id) {
  const auto began = std::chrono::steady_clock::now();
  try {
    std::thread([app, command_id, began] {
      std::this_thread::sleep_for(app.restart_delay);
      // The back office should learn that the restart was accepted before the process goes.
      if (!reports().wait_sent(command_id, began + app.report_wait))
        logs::warn(kTarget, "restarting before the command's report was sent", {{"id", command_id}});
      logs::info(kTarget, "restarting on a remote command");
      if (auto r = app.shell->release_single_instance(); !r)
        logs::warn(kTarget, "could not release the single-instance name", {{"error", r.error()}});
      if (auto r = app.shell->restart(); !r)
        logs::error(kTarget, "could not restart", {{"error", r.error()}});
    }).detach();
  } catch (const std::system_error& e) {
    logs::error(kTarget, "cannot start the restart thread", {{"error", e.what()}});
    return false;
  }
  return true;
}

std::expected<api::stream::StreamSession, api::ApiError> ControlAuthenticator::authenticate() {
  return api::control::DeviceControlAuthenticator(credentials_now(admin_url_, version_)).authenticate();
}

std::expected<void, api::ApiError> CommandSink::item(const json::Value& record) {
  auto command = api::stream::decode<DeviceCommand>(record, "device command");
  if (!command) return std::unexpected(command.error());

  // Another till's command (or one that names none) never runs here: the subscription is keyed
  // by device id, but a back office that mixed them up must not steer the wrong till.
  const json::Value* target = record.is_object() ? record.find("deviceId") : nullptr;
  const bool ours = target && target->is_string() && !device_id_.empty() && target->as_string() == device_id_;
  if (!ours) {
    logs::warn(kTarget, "ignoring a device command for another device",
               {{"id", command->id}, {"kind", name_of(command->type)}});
    return {};
  }

  try {
    std::thread([app = app_, command = std::move(*command), admin_url = admin_url_] {
      zarvo_core::name_this_thread("zarvo-command");
      command_thread(app, command, admin_url);
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(
        api::ApiError::network(fmt::format("cannot spawn a command thread: {}", e.what())));
  }
  return {};
}

void CommandSink::connected(const std::string& scope) {
  device_id_ = scope;
  logs::info(kTarget, "listening for control commands", {{"device", scope}});
}

void CommandSink::disconnected(const std::string& reason) {
  logs::warn(kTarget, "control channel dropped", {{"reason", reason}});
}

void CommandSink::degraded(const std::string& reason, std::uint32_t attempts) {
  logs::warn(kTarget, "control channel degraded", {{"reason", reason}, {"attempts", attempts}});
}

std::optional<api::subscription::Stream> start(const App& app) {
  const AppConfig config = app.state->config.current_or_defaults();
  const auto credentials = api::control::ControlCredentials::create(
      trimmed(config.admin_url), trimmed(config.api_key), trimmed(config.admin_key));
  if (!credentials.is_configured()) {
    logs::info(kTarget, "remote control is not configured; not opening the control channel");
    return std::nullopt;
  }
  logs::info(kTarget, "opening the control channel", {{"url", credentials.api_url}});
  return api::subscription::Stream::start(
      std::make_unique<ControlAuthenticator>(credentials.api_url, app.shell->package().version),
      kDeviceCommands, std::make_unique<CommandSink>(app, credentials.api_url), "zarvo-control",
      app.stream_options);
}

std::expected<std::string, std::string> execute(const App& app, const DeviceCommand& command) {
  const auto kind = name_of(command.type);
  logs::info(kTarget, "remote command received", {{"id", command.id}, {"kind", kind}});
  auto outcome = run(app, command);
  if (!outcome)
    logs::warn(kTarget, "remote command failed",
               {{"id", command.id}, {"kind", kind}, {"error", outcome.error()}});
  else
    logs::info(kTarget, "remote command done", {{"id", command.id}, {"kind", kind}});
  return outcome;
}

std::expected<bool, std::string> ensure_control_channel(const App& app) {
  auto slot = app.state->control_channel.lock();
  if (!slot) return std::unexpected(std::string(kPoisonedLockText));
  if (**slot) return false;
  auto stream = start(app);
  // A stream whose thread could not start would block every later attempt while doing nothing.
  if (!stream || !stream->handle) return false;
  **slot = std::make_shared<api::subscription::Stream>(std::move(*stream));
  return true;
}

}  // namespace zarvo_pos::remote
