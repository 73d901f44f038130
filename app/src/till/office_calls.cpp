/*
 * Makes one blocking back-office call per function and turns a failure into text a page can show.
 * The functions that take an address and a key pass them on untouched, while test_admin_connection
 * reads the saved configuration and trims it. Nothing is kept here between calls: a session is
 * dropped once the branch, the device id or the identity has been taken from it.
 */
#include "till/office_calls.hpp"

#include <fmt/format.h>

#include "api/auth.hpp"
#include "api/control.hpp"
#include "base/text.hpp"
#include "common/log_targets.hpp"
#include "json/write.hpp"
#include "logs/log.hpp"
#include "till/config.hpp"

namespace zarvo_pos::backoffice_commands {

namespace {
using namespace zarvo_core;
std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }
}  // namespace

Result<std::string> test_connection(const std::string& api_url, const std::string& api_key) {
  auto session = api::auth::authenticate(api::auth::Credentials::create(api_url, api_key));
  if (!session) return std::unexpected(session.error().message());
  return session->branch;
}

Result<std::string> test_admin_connection(ConfigStore& store, const std::string& app_version) {
  auto config = config_commands::load_config(store);
  if (!config) return std::unexpected(config.error());
  // Trimming comes before the checks below, so an address made of spaces alone counts as missing.
  const auto credentials = api::control::ControlCredentials::create(
      trimmed(config->admin_url), trimmed(config->api_key), trimmed(config->admin_key), app_version);
  if (!credentials.is_configured()) {
    // Names the first gap only: with the address and the device key both blank, the operator reads
    // about the address now and about the key on the next try. The last text is left for the case
    // where both are present.
    const std::string_view reason = credentials.api_url.empty() ? "no admin address is configured"
                                    : credentials.key.empty()   ? "this till has no device key"
                                                                : "no admin key is configured";
    return std::unexpected(fmt::format("{} — the control channel stays closed.", reason));
  }
  auto session = api::control::authenticate(credentials);
  if (!session)
    return std::unexpected(fmt::format("{} — {}", credentials.api_url, session.error().message()));
  return session->device_id;
}

Result<api::catalog::Catalog> load_catalog(const std::string& api_url, const std::string& api_key) {
  auto catalog = api::catalog::fetch(api::auth::Credentials::create(api_url, api_key));
  if (!catalog) return std::unexpected(catalog.error().message());
  return std::move(*catalog);
}

Result<api::protocol::DeviceIdentity> look_up_identity(const std::string& api_url,
                                                       const std::string& api_key) {
  auto session = api::auth::authenticate(api::auth::Credentials::create(api_url, api_key));
  if (!session) return std::unexpected(session.error().message());
  // A sign-in that succeeds can still fail here, when its token yields no identity; either way the
  // caller gets the error's text.
  auto identity = api::protocol::identity_from_token(session->token);
  if (!identity) return std::unexpected(identity.error().message());
  return std::move(*identity);
}

std::string ThisDevice::to_json() const {
  json::Object printers{{"active", json::Value(active)}, {"total", json::Value(total)}};
  // A till without an identity still gets the `device` key, with a default Value in it.
  json::Object out{{"device", device ? device->to_value() : json::Value()},
                   {"onboarded", json::Value(onboarded)},
                   {"printers", json::Value(std::move(printers))},
                   {"version", json::Value(version)}};
  return json::write(json::Value(std::move(out)));
}

}  // namespace zarvo_pos::backoffice_commands
