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

struct HttpConfig {
  bool enabled = false;
  std::uint16_t port = 5001;
  std::vector<std::string> allowed_origins{"http://localhost", "http://127.0.0.1"};
  std::optional<std::string> token;  // a secret: never logged
  bool allow_raw = false;

  static HttpConfig defaults() { return HttpConfig{}; }

  static std::expected<HttpConfig, std::string> deserialize(std::string_view text);
  static std::expected<HttpConfig, std::string> deserialize(const json::ParsedValue auto& value) { return from_value(value); }
  static std::expected<HttpConfig, std::string> from_value(const json::Value& value);
  void serialize(json::Writer& w) const;

  friend bool operator==(const HttpConfig&, const HttpConfig&) = default;
};

json::Result<void> read(json::Node n, HttpConfig& out);

}  // namespace zarvo_core::http
