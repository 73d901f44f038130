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

}  // namespace zarvo_core::http
