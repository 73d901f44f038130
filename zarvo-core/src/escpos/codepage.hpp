// Code pages of text tickets: the one-byte character table a printer is set to with ESC t.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/printer_settings.hpp"

namespace zarvo_core::escpos::codepage {

inline constexpr std::array<Codepage, 4> kAll{Codepage::Pc437, Codepage::Pc850, Codepage::Pc866,
                                              Codepage::Mongolian};

// What the operator sees, e.g. "PC866 (Russian)".
std::string_view label(Codepage cp);

// The ESC t number sent when the station does not set one itself.
std::uint8_t default_table(Codepage cp);

// The byte of one character, or none. ASCII maps to itself, except the control characters other
// than tab, line feed and carriage return: a dish name must not be able to open the cash drawer,
// cut the paper or rewrite the printer's settings, so those have no byte and print as "?".
std::optional<std::uint8_t> encode_char(Codepage cp, char32_t c);

struct Encoded {
  std::vector<std::uint8_t> bytes;    // one byte per character
  std::vector<char32_t> unencodable;  // printed as "?"; each once, in the order first met
};

// Encodes UTF-8 text (malformed sequences count as U+FFFD, which no code page has).
Encoded encode(Codepage cp, std::string_view text);

// The same, appending to existing buffers; a character already in `unencodable` is not added again.
void encode_into(Codepage cp, std::string_view text, std::vector<std::uint8_t>& bytes,
                 std::vector<char32_t>& unencodable);

}  // namespace zarvo_core::escpos::codepage
