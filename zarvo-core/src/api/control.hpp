// What the remote control channel needs from the back office's admin service: the control token
// (which also tells the till its device id and announces the application's version) and the
// report of a device command's result. Every request is the one back-office request exchange of
// api/auth.hpp; nothing here logs.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/auth.hpp"
#include "api/error.hpp"
#include "api/stream.hpp"
#include "json/value.hpp"

namespace zarvo_core::api::control {

struct ControlCredentials {
  std::string api_url;        // the admin GraphQL address (configuration adminUrl)
  std::string key;            // the till's API key, sent as the variable "key"; a secret
  std::string authorization;  // the admin key, the token request's Authorization; a secret
  // The application's plain package version, announced with the token request; none: the
  // request goes without it.
  std::optional<std::string> app_version = std::nullopt;

  // Copies the texts unchanged; callers trim them where they want them trimmed.
  static ControlCredentials create(std::string api_url, std::string key, std::string admin_key,
                                   std::optional<std::string> app_version = std::nullopt);
  // All three are non-blank.
  bool is_configured() const;
};

struct ControlSession {
  std::string token;      // as returned, the empty string included; a secret
  std::string device_id;  // as returned
  friend bool operator==(const ControlSession&, const ControlSession&) = default;
};

// {"operationName":"getDeviceControlToken","query":…,"variables":{["appVersion":…,]"key":…}}
json::Value token_request(std::string_view key, std::optional<std::string_view> version);

// The back-office request exchange, with "unreadable admin response: {}" for a body that is no
// JSON, and its GraphQL error check.
std::expected<json::Value, ApiError> post(std::string_view url, std::string_view authorization,
                                          const json::Value& body, std::span<const std::string> secrets = {});
std::optional<ApiError> check_graphql_errors(const json::Value& response,
                                             std::span<const std::string> secrets = {});

std::expected<ControlSession, ApiError> session_from_response(const json::Value& response,
                                                              std::span<const std::string> secrets = {});

// A control token for the credentials, announcing their app_version when they carry one. A back
// office that does not know the version argument is asked once more without it.
std::expected<ControlSession, ApiError> authenticate(const ControlCredentials& credentials);
// The same with the version given by the caller.
std::expected<ControlSession, ApiError> authenticate(const ControlCredentials& credentials,
                                                     std::optional<std::string_view> version);

// Reports a device command's outcome, on a control token of its own. `output` is always sent as
// a string, also when empty.
std::expected<void, ApiError> report(const ControlCredentials& credentials, std::string_view command_id,
                                     bool ok, std::string_view output);

// The control token in the form a realtime stream asks for: the token, the device id as the
// scope, and {"deviceId": id} as the subscription's variables.
class DeviceControlAuthenticator final : public stream::Authenticator {
 public:
  explicit DeviceControlAuthenticator(ControlCredentials credentials)
      : credentials_(std::move(credentials)) {}
  std::string api_url() const override { return credentials_.api_url; }
  std::expected<stream::StreamSession, ApiError> authenticate() override;

 private:
  ControlCredentials credentials_;
};

}  // namespace zarvo_core::api::control
