// The one error of everything that talks to the back office: the GraphQL requests, the realtime
// protocol and the streams. Its message is what callers show, log and report.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarvo_core::api {

class ApiError {
 public:
  enum class Kind : std::uint8_t { Config, Protocol, Network, Unauthorized, Server };

  static ApiError config(std::string message) { return {Kind::Config, std::move(message)}; }
  static ApiError protocol(std::string message) { return {Kind::Protocol, std::move(message)}; }
  static ApiError network(std::string message) { return {Kind::Network, std::move(message)}; }
  static ApiError unauthorized() { return {Kind::Unauthorized, {}}; }
  static ApiError server(std::string message) { return {Kind::Server, std::move(message)}; }

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  // The carried message (empty for Unauthorized, which carries nothing).
  const std::string& detail() const { return detail_; }

  // "api configuration: …", "protocol: …", "network: …",
  // "unauthorized — the device token was rejected", "server returned errors: …".
  std::string message() const;
  std::string to_string() const { return message(); }

  friend bool operator==(const ApiError&, const ApiError&) = default;

 private:
  ApiError(Kind k, std::string m) : kind_(k), detail_(std::move(m)) {}
  Kind kind_;
  std::string detail_;
};

// Text that came from a server, made fit for a log line or an error: the secrets of the exchange
// it came from (keys, tokens) become "[redacted]" (a server may echo the variables it was sent),
// and a body longer than 2,000 characters is cut there and ends in "…".
inline constexpr std::size_t kServerTextLimit = 2000;
std::string server_text(std::string_view text, std::span<const std::string> secrets);

}  // namespace zarvo_core::api
