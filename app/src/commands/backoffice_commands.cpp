#include "commands/backoffice_commands.hpp"

#include <fmt/format.h>

#include "api/auth.hpp"
#include "api/control.hpp"
#include "till/config.hpp"
#include "common/log_targets.hpp"
#include "logs/log.hpp"
#include "base/text.hpp"
#include "json/write.hpp"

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

Result<std::string> test_admin_connection(ConfigStore& store) {
  auto config = config_commands::load_config(store);
  if (!config) return std::unexpected(config.error());
  const auto credentials = api::control::ControlCredentials::create(
      trimmed(config->admin_url), trimmed(config->api_key), trimmed(config->admin_key));
  if (!credentials.is_configured()) {
    const std::string_view reason = credentials.api_url.empty() ? "no admin address is configured"
                                    : credentials.key.empty()   ? "this till has no device key"
                                                                : "no admin key is configured";
    return std::unexpected(fmt::format("{} — the control channel stays closed.", reason));
  }
  auto session = api::control::authenticate(credentials);
  if (!session) return std::unexpected(fmt::format("{} — {}", credentials.api_url, session.error().message()));
  return session->device_id;
}

Result<api::catalog::Catalog> load_catalog(const std::string& api_url, const std::string& api_key) {
  auto catalog = api::catalog::fetch(api::auth::Credentials::create(api_url, api_key));
  if (!catalog) return std::unexpected(catalog.error().message());
  return std::move(*catalog);
}

Result<api::protocol::DeviceIdentity> look_up_identity(const std::string& api_url, const std::string& api_key) {
  auto session = api::auth::authenticate(api::auth::Credentials::create(api_url, api_key));
  if (!session) return std::unexpected(session.error().message());
  auto identity = api::protocol::identity_from_token(session->token);
  if (!identity) return std::unexpected(identity.error().message());
  return std::move(*identity);
}

std::string ThisDevice::to_json() const {
  json::Object printers{{"active", json::Value(active)}, {"total", json::Value(total)}};
  json::Object out{{"device", device ? device->to_value() : json::Value()},
                   {"onboarded", json::Value(onboarded)},
                   {"printers", json::Value(std::move(printers))},
                   {"version", json::Value(version)}};
  return json::write(json::Value(std::move(out)));
}

}  // namespace zarvo_pos::backoffice_commands

namespace zarvo_pos::commands {

namespace bc = backoffice_commands;
namespace json = zarvo_core::json;

Outcome test_connection(Context& c, const Args& a) {
  ZARVO_ARG(api_url, a.required<std::string>("apiUrl"));
  ZARVO_ARG(api_key, a.required<std::string>("apiKey"));
  return c.blocking([&]() -> Outcome {
    auto branch = bc::test_connection(api_url, api_key);
    if (!branch) return std::unexpected(branch.error());
    return json::write(json::Value(*branch));
  });
}

Outcome test_admin_connection(Context& c, const Args&) {
  // The configuration is read on the pool too: nothing of this command holds a task thread.
  return c.blocking([&c]() -> Outcome {
    auto device = bc::test_admin_connection(c.state.config);
    if (!device) return std::unexpected(device.error());
    return json::write(json::Value(*device));
  });
}

Outcome load_catalog(Context& c, const Args&) {
  auto config = config_commands::load_config(c.state.config);
  if (!config) return std::unexpected(config.error());
  if (zarvo_core::text::trim_white_space(config->api_key).empty())
    return std::unexpected(std::string("Set the API key on the Settings tab first."));
  return c.blocking([&]() -> Outcome {
    auto catalog = bc::load_catalog(config->api_url, config->api_key);
    if (!catalog) return std::unexpected(catalog.error());
    return catalog->serialize();
  });
}

Outcome this_device(Context& c, const Args&) {
  using zarvo_core::api::protocol::DeviceIdentity;
  auto config = config_commands::load_config(c.state.config);
  if (!config) return std::unexpected(config.error());
  const std::string key(zarvo_core::text::trim_white_space(config->api_key));

  bc::ThisDevice reply;
  {
    auto cache = c.state.device_cache.lock();
    if (!cache) return std::unexpected(fail(cache.error()));
    if (const auto& held = **cache; held && held->api_key == key && held->identity) reply.device = *held->identity;
  }
  if (!reply.device && !key.empty()) {
    // Looked up without the cache lock: two misses at once both ask, and the last to finish
    // leaves its pair.
    bc::Result<DeviceIdentity> found = std::unexpected(std::string());
    Outcome ran = c.blocking([&]() -> Outcome {
      found = bc::look_up_identity(config->api_url, key);
      return ok_null();
    });
    if (!ran) return ran;
    if (found) {
      reply.device = *found;
      if (auto cache = c.state.device_cache.lock())
        **cache = DeviceCache{key, std::make_shared<const DeviceIdentity>(std::move(*found))};
    } else {
      zarvo_core::logs::warn(targets::kLib, "could not look up which device this is", {{"error", found.error()}});
    }
  }
  reply.onboarded = config->onboarded;
  reply.total = config->printers.size();
  for (const auto& p : config->printers) reply.active += p.active ? 1 : 0;
  reply.version = config_commands::app_version(c.shell);
  return reply.to_json();
}

}  // namespace zarvo_pos::commands
