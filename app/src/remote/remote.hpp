// The remote control channel: the back office's device commands for this till arrive over a
// realtime subscription of their own ("onDeviceCommand" for the till's device id), each runs on a
// thread of its own, and its outcome goes back as a command report. The channel is opened once
// (at start-up, or by ensure_control_channel after an activation) and runs until the process ends.
//
// Only commands addressed to this till's device id run; a record naming another device, or none,
// is dropped with a warning and not reported.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_control.hpp"
#include "api/stream.hpp"
#include "api/subscription.hpp"
#include "common/log_targets.hpp"
#include "json/read.hpp"
#include "shell/shell.hpp"
#include "state/state.hpp"

namespace zarvo_pos::remote {

inline constexpr std::string_view kTarget = targets::kRemote;

enum class DeviceCommandType {
  TailLogs,
  SpoolerStatus,
  DiscoverPrinters,
  TestConnection,
  GetConfig,
  SystemStatus,
  TestPrint,
  StartAgent,
  StopAgent,
  RestartAgent,
  ReloadConfig,
  ClearQueue,
  ClearCache,
  SetApiKey,
};

}  // namespace zarvo_pos::remote

namespace zarvo_core::json {
template <>
struct EnumNames<zarvo_pos::remote::DeviceCommandType> {
  static constexpr std::array<std::string_view, 14> names{
      "TailLogs",     "SpoolerStatus", "DiscoverPrinters", "TestConnection", "GetConfig",
      "SystemStatus", "TestPrint",     "StartAgent",       "StopAgent",      "RestartAgent",
      "ReloadConfig", "ClearQueue",    "ClearCache",       "SetApiKey"};
};
}  // namespace zarvo_core::json

namespace zarvo_pos::remote {

std::string_view name_of(DeviceCommandType type);

struct DeviceCommand {
  std::string id;
  DeviceCommandType type = DeviceCommandType::TailLogs;
  std::optional<std::string> payload;

  static std::expected<DeviceCommand, std::string> from_value(const zarvo_core::json::Value& value);
  static zarvo_core::json::Result<void> deserialize(zarvo_core::json::Node n, DeviceCommand& out);
};

inline constexpr zarvo_core::api::subscription::StreamSpec kDeviceCommands{
    "subscription onDeviceCommand($deviceId: ID!){ onDeviceCommand(deviceId: $deviceId){ id deviceId type "
    "payload "
    "issuedAt issuedBy } }",
    "onDeviceCommand", /*frames_loggable=*/false};

// What the channel and its commands reach of the application. The shell and the state live as
// long as the process (command threads are never joined); tests keep them until every command
// they sent has been reported.
struct App {
  shell::Shell* shell = nullptr;
  AppState* state = nullptr;
  agent_control::Launcher launcher;
  // Ways to shorten the channel's timings in tests.
  zarvo_core::api::subscription::StreamOptions stream_options{};
  std::chrono::milliseconds restart_delay{2000};
  // How long a RestartAgent waits for its own report before restarting anyway.
  std::chrono::milliseconds report_wait{5000};
};

// The channel's authenticator: a control token for the admin address it was opened with and the
// keys config.json holds at each authentication.
class ControlAuthenticator final : public zarvo_core::api::stream::Authenticator {
 public:
  ControlAuthenticator(std::string admin_url, std::string version)
      : admin_url_(std::move(admin_url)), version_(std::move(version)) {}
  std::string api_url() const override { return admin_url_; }
  std::expected<zarvo_core::api::stream::StreamSession, zarvo_core::api::ApiError> authenticate() override;

 private:
  std::string admin_url_;
  std::string version_;  // the application's, announced with every token request
};

// The channel's sink: every record becomes a command thread. It learns the till's device id from
// the subscription's acknowledgement and runs only commands addressed to it.
class CommandSink final : public zarvo_core::api::stream::StreamSink {
 public:
  CommandSink(App app, std::string admin_url) : app_(std::move(app)), admin_url_(std::move(admin_url)) {}
  std::expected<void, zarvo_core::api::ApiError> item(const zarvo_core::json::Value& record) override;
  void connected(const std::string& scope) override;
  void disconnected(const std::string& reason) override;
  void degraded(const std::string& reason, std::uint32_t attempts) override;

 private:
  App app_;
  std::string admin_url_;
  std::string device_id_;  // only the stream's thread touches it
};

// Opens the channel when config.json configures remote control; none otherwise.
std::optional<zarvo_core::api::subscription::Stream> start(const App& app);

// Logs, runs and logs the outcome of one command.
std::expected<std::string, std::string> execute(const App& app, const DeviceCommand& command);
// What one command does; its reply text or error text.
std::expected<std::string, std::string> run(const App& app, const DeviceCommand& command);

// The named command: opens the channel unless one is stored; true when this call opened it.
std::expected<bool, std::string> ensure_control_channel(const App& app);

namespace detail {
// Which command reports have been sent (successfully or not), for a restart that waits for its own.
class ReportGate {
 public:
  void mark_sent(const std::string& id);
  // True once `id` was marked, false at the deadline.
  bool wait_sent(const std::string& id, std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> sent_;
};
ReportGate& reports();

// The RestartAgent thread: after the restart delay and once the command's report went out (or
// report_wait after the command arrived), the single-instance name is released and the process
// replaced. False when the thread could not start.
bool schedule_restart(const App& app, const std::string& command_id);
}  // namespace detail

}  // namespace zarvo_pos::remote
