// The device token: the till's API key turned into a token for the branch's print orders. Also
// the one back-office request exchange (a GraphQL POST over HTTPS) and the GraphQL error check,
// which every back-office request shares.
#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "json/value.hpp"

namespace zarvo_core::api::auth {

// What a device-token request needs.
struct Credentials {
  std::string api_url;        // the back office's GraphQL address (configuration apiUrl)
  std::string api_key;        // the till's API key (configuration apiKey)
  std::string authorization;  // the back-office access value; a secret, never logged

  // The access value is the build-time one (ZARVO_ACCESS_KEY).
  static Credentials create(std::string api_url, std::string api_key);
};

struct DeviceSession {
  std::string token;   // exactly as the back office returned it, never empty; a secret
  std::string branch;  // the token's "branch" claim, possibly empty
  friend bool operator==(const DeviceSession&, const DeviceSession&) = default;
};

// Asks the back office for a device token. Blocks for up to 15 s; keeps nothing between calls.
std::expected<DeviceSession, ApiError> authenticate(const Credentials& credentials);

// The second half of authenticate: the GraphQL error check, then data.getDeviceToken.token and
// its branch. `secrets` are kept out of error texts taken from the response.
std::expected<DeviceSession, ApiError> token_from_response(const json::Value& response,
                                                           std::span<const std::string> secrets = {});

// The back-office request exchange: POSTs `body` as compact JSON (members in key order at every
// level) with `Authorization` exactly as given, TLS verified against the system store, no
// redirects, 15 s for the whole request. Maps the outcome onto ApiError: no response → Network;
// 401/403 → Unauthorized; other statuses of 400 and above → Server "HTTP {}: {}"; a body that
// is no JSON → Protocol "unreadable {what} response: {}"; a body over 16 MiB → Network "response
// too large". Plain http:// is refused unless the host is this machine, since the request
// carries a key or a token. The authorization value and `secrets` never appear in the texts of
// its errors.
std::expected<json::Value, ApiError> post(std::string_view url, std::string_view authorization,
                                          const json::Value& body, std::string_view what,
                                          std::span<const std::string> secrets = {});

// A non-null "errors" member: Unauthorized when its compact text (members in key order) names
// "Unauthorized" or "Forbidden", else Server with that text. Nothing when the response passes.
std::optional<ApiError> check_graphql_errors(const json::Value& response,
                                             std::span<const std::string> secrets = {});

inline constexpr std::size_t kResponseLimit = 16u << 20;

// While one is alive on a thread, the back-office requests made on that thread give up as soon
// as `keep_going` reads false (Network "request abandoned: stopping"), so a stream that is asked
// to stop never waits for a token request to time out.
class AbortScope {
 public:
  explicit AbortScope(const std::atomic<bool>& keep_going);
  ~AbortScope();
  AbortScope(const AbortScope&) = delete;
  AbortScope& operator=(const AbortScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

}  // namespace zarvo_core::api::auth
