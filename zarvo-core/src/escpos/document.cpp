#include "escpos/document.hpp"

#include <string>

#include "base/text.hpp"
#include "escpos/commands.hpp"

namespace zarvo_core::escpos {

Document::Document(models::PaperWidth paper, codepage::Codepage cp, std::optional<std::uint8_t> table)
    : columns(paper == models::PaperWidth::Mm80 ? 48 : 32), codepage(cp) {
  bytes.reserve(1024);
  raw(commands::kInit);
  raw(commands::select_table(table.value_or(codepage::default_table(cp))));
}

Document::Document(const models::PrinterConfig& station)
    : Document(station.paper_width, station.codepage, station.codepage_table) {}

void Document::text(std::string_view utf8) { codepage::encode_into(codepage, utf8, bytes, unencodable); }

void Document::bold_line(std::string_view utf8) {
  raw(commands::kBoldOn);
  text(utf8);
  raw(commands::kBoldOff);
  bytes.push_back(commands::kLineFeed);
}

void Document::separator(char32_t c) {
  // Integer division rounds down: 48 columns give 64 characters, 32 give 42.
  const std::size_t n = columns * 4 / 3;
  raw(commands::kFontB);
  if (c >= 0x20 && c < 0x7F) {
    bytes.insert(bytes.end(), n, static_cast<std::uint8_t>(c));
  } else {
    std::string rule;
    for (std::size_t i = 0; i < n; ++i) text::append_utf8(rule, c);
    text(rule);
  }
  raw(commands::kFontA);
  raw(commands::kCrLf);
}

}  // namespace zarvo_core::escpos
