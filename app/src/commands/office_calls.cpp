// Page -> office: the calls of the set-up screens that go to the back office (try an API key,
// try the control-channel credentials, fetch the branch's categories and sales channels, tell a
// page which till it runs on). The requests are the till's (till/office_calls) and block: they run
// on the blocking pool.
#include "till/office_calls.hpp"

#include <memory>
#include <string>

#include "base/text.hpp"
#include "commands/handlers.hpp"
#include "common/log_targets.hpp"
#include "json/write.hpp"
#include "logs/log.hpp"
#include "till/config.hpp"

namespace zarvo_pos::commands {

namespace bc = backoffice_commands;
namespace json = zarvo_core::json;

Outcome test_connection(Context& c, const Args& a) {
  ZARVO_ARG(api_url, a.required<std::string>("apiUrl"));
  ZARVO_ARG(api_key, a.required<std::string>("apiKey"));
  return c.blocking([&] { return answer(bc::test_connection(api_url, api_key)); });
}

Outcome test_admin_connection(Context& c, const Args&) {
  // The configuration is read on the pool too: nothing of this command holds a task thread.
  return c.blocking([&c] {
    return answer(bc::test_admin_connection(c.state.config, config_commands::app_version(c.shell)));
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
    if (const auto& held = **cache; held && held->api_key == key && held->identity)
      reply.device = *held->identity;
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
      zarvo_core::logs::warn(targets::kLib, "could not look up which device this is",
                             {{"error", found.error()}});
    }
  }
  reply.onboarded = config->onboarded;
  reply.total = config->printers.size();
  for (const auto& p : config->printers) reply.active += p.active ? 1 : 0;
  reply.version = config_commands::app_version(c.shell);
  return reply.to_json();
}

}  // namespace zarvo_pos::commands
