// One configured printer: a station.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"
#include "models/endpoint.hpp"
#include "models/printer_settings.hpp"

namespace zarvo_core::models {

using escpos::codepage::Codepage;
using escpos::raster::RasterCommand;

struct PrinterConfig : json::Record<PrinterConfig> {
  std::string id;
  Endpoint endpoint;
  std::string channel_id;
  std::string channel_name;
  std::vector<std::string> collection_ids;
  std::string collection_name;
  bool multiple = false;
  PrinterType type = PrinterType::Receipt;
  bool with_price = false;
  bool with_sound = false;
  bool active = false;
  bool receives_receipts = false;
  FontSize font_size = FontSize::Normal;
  ReceiptLabelLanguage language = ReceiptLabelLanguage::Mongolian;
  PaperWidth paper_width = PaperWidth::Mm80;
  Dpi dpi = Dpi::D203;
  Codepage codepage = Codepage::Mongolian;
  // One byte, so 0 to 255. Empty means that no table was chosen, which is different from table 0.
  std::optional<std::uint8_t> codepage_table;
  bool raster = false;
  RasterCommand raster_command = RasterCommand::GsV0;
  Density density = Density::Printer;
  TicketGap ticket_gap = TicketGap::Normal;
  bool mark_additions = false;

  PrinterConfig clone() const { return *this; }

  void serialize(json::Writer& w) const;

  // Compares every member, and a new member joins in by itself, unlike in read and serialize,
  // where it has to be added by hand.
  friend bool operator==(const PrinterConfig&, const PrinterConfig&) = default;
};

// On failure the error is returned and out is left as it was.
json::Result<void> read(json::Node n, PrinterConfig& out);

// `collectionIds`: one id as a string ("" for none) or a list of strings.
json::Result<void> one_or_many(json::Node n, std::vector<std::string>& out);

// The enumeration readers used alone (the test-print commands take a paper width or a resolution).
std::expected<PaperWidth, std::string> read_paper_width(const json::Value& value);
std::expected<Dpi, std::string> read_dpi(const json::Value& value);

}  // namespace zarvo_core::models
