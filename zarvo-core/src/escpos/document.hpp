// The ESC/POS buffer of a text ticket, with the characters its code page could not print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "escpos/codepage.hpp"
#include "models/printer.hpp"

namespace zarvo_core::escpos {

struct Document {
  std::vector<std::uint8_t> bytes;
  std::vector<char32_t> unencodable;  // printed as "?"; each once, in the order first met
  std::size_t columns = 48;           // font A at normal size: 48 on 80 mm paper, 32 on 58 mm
  codepage::Codepage codepage = codepage::Codepage::Mongolian;

  // Starts with ESC @ and ESC t n; n is `table` when set, else the code page's own number. The
  // characters are always encoded by `cp`, whatever table the printer is told to use.
  Document(models::PaperWidth paper, codepage::Codepage cp, std::optional<std::uint8_t> table);
  explicit Document(const models::PrinterConfig& station);

  // Encoded text, no line feed.
  void text(std::string_view utf8);
  // ESC E 1, text, ESC E 0, line feed.
  void bold_line(std::string_view utf8);
  // A rule in the small font B, which fits columns * 4 / 3 characters; ends with CR LF.
  void separator(char32_t c);

  void raw(std::span<const std::uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void line_feeds(std::size_t n) { bytes.insert(bytes.end(), n, 0x0A); }
};

}  // namespace zarvo_core::escpos
