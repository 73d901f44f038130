#include "api/control.hpp"

#include "base/text.hpp"

namespace zarvo_core::api::control {

namespace {

constexpr std::string_view kQueryWithVersion =
    "mutation getDeviceControlToken($key: String!, $appVersion: String) { getDeviceControlToken(key: $key, "
    "appVersion: $appVersion) { token deviceId } }";
constexpr std::string_view kQuery =
    "mutation getDeviceControlToken($key: String!) { getDeviceControlToken(key: $key) { token deviceId } }";
constexpr std::string_view kReportQuery =
    "mutation reportDeviceCommand($id: ID!, $ok: Boolean!, $output: String) { reportDeviceCommand(id: $id, "
    "ok: $ok, "
    "output: $output) { id deviceId ok output completedAt } }";

// Passes null through and treats a non-object as having no members, so lookups can be nested: with
// "data" missing, the inner call gives null and so does the outer one.
const json::Value* member(const json::Value* v, std::string_view key) {
  return v && v->is_object() ? v->find(key) : nullptr;
}

}  // namespace

ControlCredentials ControlCredentials::create(std::string api_url, std::string key, std::string admin_key,
                                              std::optional<std::string> app_version) {
  return ControlCredentials{std::move(api_url), std::move(key), std::move(admin_key), std::move(app_version)};
}

bool ControlCredentials::is_configured() const {
  return !text::is_blank(api_url) && !text::is_blank(key) && !text::is_blank(authorization);
}

json::Value token_request(std::string_view key, std::optional<std::string_view> version) {
  // Members in key order, as every request body the till builds.
  json::Value variables = json::Value::object();
  if (version) variables.set("appVersion", *version);
  variables.set("key", key);
  json::Value body = json::Value::object();
  body.set("operationName", "getDeviceControlToken");
  // The query must match the variables: the one with $appVersion goes with a version, even an
  // empty one, and the shorter one goes without.
  body.set("query", version ? kQueryWithVersion : kQuery);
  body.set("variables", std::move(variables));
  return body;
}

std::expected<json::Value, ApiError> post(std::string_view url, std::string_view authorization,
                                          const json::Value& body, std::span<const std::string> secrets) {
  return auth::post(url, authorization, body, "admin", secrets);
}

std::optional<ApiError> check_graphql_errors(const json::Value& response,
                                             std::span<const std::string> secrets) {
  return auth::check_graphql_errors(response, secrets);
}

std::expected<ControlSession, ApiError> session_from_response(const json::Value& response,
                                                              std::span<const std::string> secrets) {
  if (auto e = check_graphql_errors(response, secrets)) return std::unexpected(*e);
  const json::Value* got = member(member(&response, "data"), "getDeviceControlToken");
  if (!got) return std::unexpected(ApiError::protocol("response contained no control token"));
  const json::Value* token = member(got, "token");
  if (!token || !token->is_string())
    return std::unexpected(ApiError::protocol("control token response has no `token`"));
  const json::Value* device = member(got, "deviceId");
  if (!device || !device->is_string())
    return std::unexpected(ApiError::protocol("control token response has no `deviceId`"));
  return ControlSession{token->as_string(), device->as_string()};
}

std::expected<ControlSession, ApiError> authenticate(const ControlCredentials& credentials) {
  return authenticate(credentials, credentials.app_version);
}

std::expected<ControlSession, ApiError> authenticate(const ControlCredentials& credentials,
                                                     std::optional<std::string_view> version) {
  if (!credentials.is_configured())
    return std::unexpected(ApiError::config("remote control is not configured"));
  const std::string key(text::trim_white_space(credentials.key));
  const std::string secrets[] = {key, credentials.key};
  auto attempt = [&](std::optional<std::string_view> v) -> std::expected<ControlSession, ApiError> {
    auto response = post(credentials.api_url, credentials.authorization, token_request(key, v), secrets);
    if (!response) return std::unexpected(response.error());
    return session_from_response(*response, secrets);
  };
  auto first = attempt(version);
  // An older back office refuses the argument it does not know; it still hands out tokens.
  if (version && !first && first.error().is(ApiError::Kind::Server) &&
      first.error().detail().find("appVersion") != std::string::npos)
    return attempt(std::nullopt);
  return first;
}

std::expected<void, ApiError> report(const ControlCredentials& credentials, std::string_view command_id,
                                     bool ok, std::string_view output) {
  auto session = authenticate(credentials);
  if (!session) return std::unexpected(session.error());
  json::Value variables = json::Value::object();
  variables.set("id", command_id);
  variables.set("ok", ok);
  variables.set("output", output);
  json::Value body = json::Value::object();
  body.set("operationName", "reportDeviceCommand");
  body.set("query", kReportQuery);
  body.set("variables", std::move(variables));
  const std::string secrets[] = {credentials.key, credentials.authorization};
  auto response = post(credentials.api_url, session->token, body, secrets);
  if (!response) return std::unexpected(response.error());
  if (auto e = check_graphql_errors(*response, secrets)) return std::unexpected(*e);
  return {};
}

std::expected<stream::StreamSession, ApiError> DeviceControlAuthenticator::authenticate() {
  // Qualified because the plain name would find this method and hide the free function.
  auto session = control::authenticate(credentials_);
  if (!session) return std::unexpected(session.error());
  json::Value variables = json::Value::object();
  variables.set("deviceId", session->device_id);
  return stream::StreamSession{std::move(session->token), session->device_id, std::move(variables)};
}

}  // namespace zarvo_core::api::control
