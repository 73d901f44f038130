/*
 * Turns the HTTP settings to and from JSON and decides which page origins are admitted. Text and
 * parsed values both end in the one read, and serialize writes the same keys it looks for, so a
 * new setting has to be added in both places. The origin check uses origin_host on the request's
 * origin and on the listed entries alike.
 */
#include "http/config.hpp"

namespace zarvo_core::http {

json::Result<void> read(json::Node n, HttpConfig& out) {
  using json::field;
  using json::Required;
  HttpConfig c;
  c.token.reset();
  const json::Field fields[] = {
      field("enabled", c.enabled, Required),
      field("port", c.port, Required),
      field("allowedOrigins", c.allowed_origins, Required),
      field("token", c.token),
      field("allowRaw", c.allow_raw, Required),
  };
  // The fields are bound to the local copy, so a failed read returns before the caller's settings
  // are touched.
  if (auto r = json::read_struct(n, {"HttpConfig", 0, false}, fields); !r) return r;
  out = std::move(c);
  return {};
}

std::expected<HttpConfig, std::string> HttpConfig::deserialize(std::string_view text) {
  return json::read_text<HttpConfig>(text, [](json::Node n, HttpConfig& c) { return read(n, c); });
}

std::expected<HttpConfig, std::string> HttpConfig::from_value(const json::Value& value) {
  return json::read_value<HttpConfig>(value, [](json::Node n, HttpConfig& c) { return read(n, c); });
}

void HttpConfig::serialize(json::Writer& w) const {
  w.begin_object()
      .field("enabled", enabled)
      .key("port")
      .uinteger(port)
      .field("allowedOrigins", allowed_origins)
      .field("token", token)
      .field("allowRaw", allow_raw)
      .end_object();
}

std::optional<std::string_view> origin_host(std::string_view origin) {
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view rest = origin.substr(sep + 3);
  const auto colon = rest.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = rest.substr(colon + 1);
    // A bare "[::1]" also contains a last colon, but what follows it is "1]", not all digits, so
    // the host is kept whole.
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos) return rest.substr(0, colon);
  }
  return rest;
}

bool HttpConfig::allows_origin(std::optional<std::string_view> origin) const {
  if (!origin) return true;
  const auto host = origin_host(*origin);
  if (host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]" || host->ends_with(".localhost")))
    return true;
  const auto scheme = [](std::string_view o) { return o.substr(0, o.find("://")); };
  for (std::string_view entry : allowed_origins) {
    while (entry.ends_with('/')) entry.remove_suffix(1);
    if (*origin == entry) return true;
    // The port of a listed entry is dropped too: an entry for host till on port 3000 admits till
    // on 8080, but not under another scheme.
    if (host && entry.find("://") != std::string_view::npos && scheme(*origin) == scheme(entry) &&
        origin_host(entry) == host)
      return true;
  }
  return false;
}

}  // namespace zarvo_core::http
