#include "escpos/codepage.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace zarvo_core::escpos::codepage {

namespace {

struct Mapping {
  char32_t c;
  std::uint8_t byte;
};

// Code page 850 has ¤ at CF; our "pc437" stations share the pc850 table, so both print it there.
constexpr Mapping kWestern[] = {{U'\u00A4', 0xCF}, {U'\u00B0', 0xF8}, {U'\u00B7', 0xFA}};

// Only what lies outside the two letter runs that byte_of computes.
constexpr Mapping kRussianExtra[] = {
    {U'\u0401', 0xF0}, {U'\u0451', 0xF1}, {U'\u00B0', 0xF8}, {U'\u2116', 0xFC}, {U'\u00A4', 0xFD}};

// Windows 1251 with the Mongolian letters in the places of Є є Ї ї.
constexpr Mapping kMongolianExtra[] = {{U'\u0401', 0xA8}, {U'\u0451', 0xB8}, {U'\u04E8', 0xAA},
                                       {U'\u04E9', 0xBA}, {U'\u04AE', 0xAF}, {U'\u04AF', 0xBF},
                                       {U'\u00AB', 0xAB}, {U'\u00BB', 0xBB}, {U'\u00B0', 0xB0},
                                       {U'\u2013', 0x96}, {U'\u2014', 0x97}, {U'\u2116', 0xB9}};

template <std::size_t N>
std::optional<std::uint8_t> find(const Mapping (&table)[N], char32_t c) {
  for (const Mapping& m : table)
    if (m.c == c) return m.byte;
  return std::nullopt;
}

}  // namespace

std::string_view label(Codepage cp) {
  switch (cp) {
    case Codepage::Pc437:
      return "PC437 (US)";
    case Codepage::Pc850:
      return "PC850 (Western)";
    case Codepage::Pc866:
      return "PC866 (Russian)";
    case Codepage::Mongolian:
      return "CP1251-MN (Mongolian)";
  }
  return "";
}

std::uint8_t default_table(Codepage cp) {
  switch (cp) {
    case Codepage::Pc437:
      return 0;
    case Codepage::Pc850:
      return 2;
    case Codepage::Pc866:
      return 17;
    case Codepage::Mongolian:
      return 46;
  }
  return 0;
}

namespace {

std::optional<std::uint8_t> byte_of(Codepage cp, char32_t c) {
  if (c < 0x20) {
    if (c == U'\t' || c == U'\n' || c == U'\r') return static_cast<std::uint8_t>(c);
    return std::nullopt;
  }
  if (c < 0x80) return static_cast<std::uint8_t>(c);
  switch (cp) {
    case Codepage::Pc437:
    case Codepage::Pc850:
      return find(kWestern, c);
    case Codepage::Pc866:
      if (c >= 0x0410 && c <= 0x043F) return static_cast<std::uint8_t>(0x80 + (c - 0x0410));
      if (c >= 0x0440 && c <= 0x044F) return static_cast<std::uint8_t>(0xE0 + (c - 0x0440));
      return find(kRussianExtra, c);
    case Codepage::Mongolian:
      if (c >= 0x0410 && c <= 0x044F) return static_cast<std::uint8_t>(0xC0 + (c - 0x0410));
      return find(kMongolianExtra, c);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> encode_char(Codepage cp, char32_t c) { return byte_of(cp, c); }

void encode_into(Codepage cp, std::string_view utf8, std::vector<std::uint8_t>& bytes,
                 std::vector<char32_t>& unencodable) {
  // At most one byte per input byte: size for that, write through a pointer, then cut back.
  const std::size_t start = bytes.size();
  bytes.resize(start + utf8.size());
  // Taken after the resize, which may move the buffer.
  std::uint8_t* out = bytes.data() + start;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 >= 0x20 && b0 < 0x80) {  // printable ASCII, most of every ticket
      *out++ = b0;
      ++i;
      continue;
    }
    // Also moves i past the character, however many bytes it took.
    const char32_t c = text::next(utf8, i);
    if (auto b = byte_of(cp, c)) {
      *out++ = *b;
    } else {
      *out++ = '?';
      // A linear search keeps the order of first meeting.
      if (std::find(unencodable.begin(), unencodable.end(), c) == unencodable.end()) unencodable.push_back(c);
    }
  }
  // Cuts the unused tail and keeps what the buffer held before. U+0414 followed by `a` is three
  // bytes in and two out, so one byte goes.
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
}

Encoded encode(Codepage cp, std::string_view text) {
  Encoded out;
  encode_into(cp, text, out.bytes, out.unencodable);
  return out;
}

}  // namespace zarvo_core::escpos::codepage
