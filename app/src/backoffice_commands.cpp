/*
 * Signs in to the back office with an address and key passed in by the caller, and hands back the
 * branch or the device's identity; it also writes the JSON describing this device. Each lookup
 * authenticates anew and stores nothing here.
 */
#include "backoffice_commands.hpp"

#include "api/auth.hpp"
#include "json/write.hpp"

namespace zarvo_pos::backoffice_commands {

namespace {
using namespace zarvo_core;
}  // namespace

Result<std::string> test_connection(const std::string& api_url, const std::string& api_key) {
  auto session = api::auth::authenticate(api::auth::Credentials::create(api_url, api_key));
  if (!session) return std::unexpected(session.error().message());
  return session->branch;
}

// Can fail twice, at the sign-in or when the identity is read out of the session's token; either
// way the caller gets the message text.
Result<api::protocol::DeviceIdentity> look_up_identity(const std::string& api_url, const std::string& api_key) {
  auto session = api::auth::authenticate(api::auth::Credentials::create(api_url, api_key));
  if (!session) return std::unexpected(session.error().message());
  auto identity = api::protocol::identity_from_token(session->token);
  if (!identity) return std::unexpected(identity.error().message());
  return std::move(*identity);
}

// "device" is written even when none is known, with a default json::Value in its place.
std::string ThisDevice::to_json() const {
  json::Object printers{{"active", json::Value(active)}, {"total", json::Value(total)}};
  json::Object out{{"device", device ? device->to_value() : json::Value()},
                   {"onboarded", json::Value(onboarded)},
                   {"printers", json::Value(std::move(printers))},
                   {"version", json::Value(version)}};
  return json::write(json::Value(std::move(out)));
}

}  // namespace zarvo_pos::backoffice_commands
