// Small pieces of URL handling that the back-office link needs, kept textual on purpose: the
// addresses are configuration values, and the rules that derive the realtime address from them
// work on their spelling (no lower-casing, no normalisation).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo_core::url {

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" becomes "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view bytes);

// Form decoding of one query name or value: "+" reads as a space and "%XX" as its byte; a "%"
// without two hexadecimal digits stays as it is. The result may hold any bytes.
std::string form_decode(std::string_view text);

// The parts of an authority ("user@host:port", "[::1]:8443", "example.com").
struct Authority {
  std::string host;  // without user part, port or IPv6 brackets
  std::optional<std::uint16_t> port;
  bool ipv6 = false;
};
// Nothing when the port is not a number from 1 to 65535 or the brackets do not close.
std::optional<Authority> split_authority(std::string_view authority);

// Whether a host name is this machine by its spelling alone (no lookup): "localhost" and names
// under ".localhost", 127.0.0.0/8 in dotted form, and "::1".
bool is_loopback_host(std::string_view host);

}  // namespace zarvo_core::url
