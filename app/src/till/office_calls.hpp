// The till's calls to the back office for the set-up screens (page -> office): try an API key
// before saving it, try the saved control-channel credentials, fetch the branch's categories and
// sales channels, and tell a page which till it runs on. The requests block; the page's commands
// run them on the blocking pool. Keys and tokens are never logged, and a key never travels over
// plain http to another machine (the request exchange refuses it).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "api/catalog.hpp"
#include "api/protocol.hpp"
#include "state/config_store.hpp"

namespace zarvo_pos::backoffice_commands {

template <class T>
using Result = std::expected<T, std::string>;

// The branch the key's device token names (possibly empty). Address and key are used exactly as
// given: the operator is testing what they typed.
Result<std::string> test_connection(const std::string& api_url, const std::string& api_key);

// The id under which the back office knows this till, asked with the saved control-channel
// credentials (trimmed); the token request announces `app_version`, as the control channel's does.
Result<std::string> test_admin_connection(ConfigStore& store, const std::string& app_version);

// The branch's categories and sales channels, with the stored address and key as they are.
Result<zarvo_core::api::catalog::Catalog> load_catalog(const std::string& api_url,
                                                       const std::string& api_key);

// Who the device token of this key says the till is.
Result<zarvo_core::api::protocol::DeviceIdentity> look_up_identity(const std::string& api_url,
                                                                   const std::string& api_key);

// What `this_device` answers.
struct ThisDevice {
  std::optional<zarvo_core::api::protocol::DeviceIdentity> device;
  bool onboarded = false;
  std::size_t active = 0;
  std::size_t total = 0;
  std::string version;

  // {"device","onboarded","printers":{"active","total"},"version"}
  std::string to_json() const;
};

}  // namespace zarvo_pos::backoffice_commands
