// Settings of the local HTTP print interface, stored as the `http` member of config.json.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"

namespace zarvo_core::http {

struct HttpConfig : json::Record<HttpConfig> {
  bool enabled = false;
  std::uint16_t port = 5001;
  std::vector<std::string> allowed_origins{"http://localhost", "http://127.0.0.1"};
  std::optional<std::string> token;  // a secret: never logged
  bool allow_raw = false;

  static HttpConfig defaults() { return HttpConfig{}; }

  // Whether a page of this origin may use the interface: no origin (not a browser), a loopback
  // host on any scheme and port, or an origin listed in `allowed_origins` (a listed scheme and
  // host admit any port).
  bool allows_origin(std::optional<std::string_view> origin) const;

  void serialize(json::Writer& w) const;

  friend bool operator==(const HttpConfig&, const HttpConfig&) = default;
};

json::Result<void> read(json::Node n, HttpConfig& out);

// The host of an origin as written, port dropped when it is all digits: "http://[::1]:8080" gives
// "[::1]". None without "://". Nothing is lower-cased and no path is removed.
std::optional<std::string_view> origin_host(std::string_view origin);

}  // namespace zarvo_core::http
