// Standard Base64 (RFC 4648 alphabet with "+" and "/"), strict and canonical: padding is
// required, nothing but the alphabet may appear (no line breaks inside), and the unused bits of
// the last group must be zero, so every byte string has exactly one accepted spelling.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo_core::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// The error text names what was wrong and where ("invalid character '#' at offset 12").
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

// The URL-safe alphabet ("-" and "_" in place of "+" and "/") without padding, as JSON Web
// Tokens spell their segments. Just as strict: "=" is refused, so is a length that leaves a lone
// character (4n + 1), and the unused bits of the last group must be zero.
std::expected<std::vector<std::uint8_t>, std::string> decode_url_unpadded(std::string_view text);

}  // namespace zarvo_core::base64
