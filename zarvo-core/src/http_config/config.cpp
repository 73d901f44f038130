#include "http_config/config.hpp"

#include "json/fields.hpp"

namespace zarvo_core::http {

namespace {

using json::field;
using json::Required;

// Only the array form is refused: the settings are always an object in config.json.
constexpr auto kFields = json::fields<HttpConfig>(
    {"HttpConfig", 0, false}, field<&HttpConfig::enabled>("enabled", Required),
    field<&HttpConfig::port>("port", Required),
    field<&HttpConfig::allowed_origins>("allowedOrigins", Required), field<&HttpConfig::token>("token"),
    field<&HttpConfig::allow_raw>("allowRaw", Required));

}  // namespace

json::Result<void> read(json::Node n, HttpConfig& out) { return kFields.read(n, out); }

void HttpConfig::serialize(json::Writer& w) const { kFields.write(w, *this); }

std::optional<std::string_view> origin_host(std::string_view origin) {
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view rest = origin.substr(sep + 3);
  const auto colon = rest.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = rest.substr(colon + 1);
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos)
      return rest.substr(0, colon);
  }
  return rest;
}

bool HttpConfig::allows_origin(std::optional<std::string_view> origin) const {
  if (!origin) return true;
  const auto host = origin_host(*origin);
  if (host &&
      (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]" || host->ends_with(".localhost")))
    return true;
  const auto scheme = [](std::string_view o) { return o.substr(0, o.find("://")); };
  for (std::string_view entry : allowed_origins) {
    while (entry.ends_with('/')) entry.remove_suffix(1);
    if (*origin == entry) return true;
    if (host && entry.find("://") != std::string_view::npos && scheme(*origin) == scheme(entry) &&
        origin_host(entry) == host)
      return true;
  }
  return false;
}

}  // namespace zarvo_core::http
