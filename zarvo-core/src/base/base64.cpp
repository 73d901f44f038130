#include "base/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace zarvo_core::base64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table(std::string_view alphabet) {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
  return t;
}
constexpr auto kTable = make_table(kAlphabet);
constexpr auto kUrlTable = make_table(kUrlAlphabet);

std::string describe(unsigned char c) {
  if (c >= 0x21 && c < 0x7F) return fmt::format("'{}'", char(c));
  return fmt::format("byte 0x{:02X}", c);
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    if (rest == 2) v |= std::uint32_t(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
  // Characters are checked before the length, so a stray line break is named as such.
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      ++padding;
      continue;
    }
    if (kTable[c] == kInvalid)
      return std::unexpected(fmt::format("invalid character {} at offset {}", describe(c), i));
    if (padding > 0) return std::unexpected(fmt::format("padding before the end at offset {}", i - padding));
  }
  if (text.size() % 4 != 0)
    return std::unexpected(
        fmt::format("length {} is not a multiple of 4 (padding is required)", text.size()));
  if (padding > 2) return std::unexpected(fmt::format("invalid padding at offset {}", text.size() - padding));

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t pad = last ? padding : 0;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k)
      v = (v << 6) | (k < 4 - pad ? kTable[static_cast<unsigned char>(text[i + k])] : 0u);
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0))
      return std::unexpected(fmt::format("non-zero trailing bits at offset {}", i + 3 - pad));
    out.push_back(std::uint8_t(v >> 16));
    if (pad < 2) out.push_back(std::uint8_t(v >> 8));
    if (pad < 1) out.push_back(std::uint8_t(v));
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_url_unpadded(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (kUrlTable[c] == kInvalid)
      return std::unexpected(fmt::format("invalid character {} at offset {}", describe(c), i));
  }
  const std::size_t rest = text.size() % 4;
  if (rest == 1)
    return std::unexpected(fmt::format("length {} leaves a lone character at the end", text.size()));

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 6) | kUrlTable[static_cast<unsigned char>(text[i + k])];
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
  }
  if (rest > 0) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < rest; ++k) v = (v << 6) | kUrlTable[static_cast<unsigned char>(text[i + k])];
    // Two characters carry one byte (4 spare bits), three carry two (2 spare bits).
    const unsigned spare = rest == 2 ? 4 : 2;
    if ((v & ((1u << spare) - 1)) != 0)
      return std::unexpected(fmt::format("non-zero trailing bits at offset {}", text.size() - 1));
    v >>= spare;
    if (rest == 3) out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
  }
  return out;
}

}  // namespace zarvo_core::base64
