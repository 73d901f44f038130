// One request of the local print interface, from its head to its answer: the Host and origin
// checks, the bearer token, the body limit, the body and the routing table.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/server.hpp"
#include "http_config/config.hpp"
#include "logs/targets.hpp"

namespace zarvo_core::service {
class PrintService;
}

namespace zarvo_core::http {

inline constexpr std::string_view kTarget = logs::targets::kHttp;
inline constexpr std::size_t kMaxBody = 8 * 1024 * 1024;

struct Answer {
  unsigned status = 200;
  std::string body;  // JSON text, or empty for 204
};

// {"error": message}, compact.
std::string json_error(std::string_view message);

// Whether the Host header names this machine's loopback interface (localhost, 127.0.0.1, [::1]
// or a name under .localhost, any port). A page that got here by rebinding its own name to
// 127.0.0.1 sends its own name, and is refused. `count` is the number of Host headers; HTTP/1.0
// requests may leave it out.
bool host_allowed(std::optional<std::string_view> host, std::size_t count, unsigned version);

// Whether the Authorization value is "Bearer " followed by exactly `token`; the time taken
// depends only on the token's length.
bool bearer_matches(std::optional<std::string_view> authorization, std::string_view token);

// The routing table: the answer for a method, a path (without the query) and a body.
Answer route(std::string_view method, std::string_view path, std::string_view body, const HttpConfig& config,
             service::PrintService& service);

// Handles one request completely, answer included; the error is that of sending the answer.
std::expected<void, error::IoError> handle_request(Request& request, const HttpConfig& config,
                                                   service::PrintService& service);

}  // namespace zarvo_core::http
