// Kitchen tickets and labels. A kitchen ticket is laid out once as TicketBlocks, then drawn as
// text here or as an image by the raster path; labels are always text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "escpos/document.hpp"
#include "escpos/raster.hpp"
#include "models/order.hpp"
#include "models/printer.hpp"

namespace zarvo_core::escpos::raster {
class TextRenderer;
}

namespace zarvo_core::printers::ticket {

struct Segment {
  std::string text;
  float fraction = 0;  // where the piece starts, as a share of the line width (0 = left edge)
  friend bool operator==(const Segment&, const Segment&) = default;
};

struct TicketLine {
  std::vector<Segment> segments;
  bool bold = false;
  std::uint8_t align = 0;  // ESC a values: 0 left, 1 centre, 2 right
  friend bool operator==(const TicketLine&, const TicketLine&) = default;
};

struct Separator {  // a rule of "-" across the paper
  friend bool operator==(const Separator&, const Separator&) = default;
};

struct Blank {  // empty lines
  std::size_t count = 1;
  friend bool operator==(const Blank&, const Blank&) = default;
};

using TicketBlock = std::variant<TicketLine, Separator, Blank>;

// Where the quantity and price columns start (shares of the width) and how wide names wrap.
struct Columns {
  float qty = 0;
  float price = 0;
  std::size_t name_width = 1;
};

// A finished ticket: its bytes, cut included, and the characters printed as "?".
struct Rendered {
  std::vector<std::uint8_t> bytes;
  std::vector<char32_t> unencodable;
};

// The kitchen ticket's layout for a line width in characters.
std::vector<TicketBlock> layout_in(const models::Order& order, const models::PrinterConfig& station,
                                   std::span<const models::OrderItem> items, std::size_t width);

// Ticket `part` of `parts` (counting from 1) for the station's type, as a text document.
escpos::Document render(const models::Order& order, const models::PrinterConfig& station,
                        std::span<const models::OrderItem> items, std::size_t part, std::size_t parts);

// The ticket as the station prints it: as an image for a kitchen station with raster on, as
// text when that fails (logged) and for every other station. Label types always print as text.
Rendered render_configured(const models::Order& order, const models::PrinterConfig& station,
                           std::span<const models::OrderItem> items, std::size_t part, std::size_t parts);

// Sizes of a raster kitchen ticket for a station: page width in dots, font size in pixels, the
// layout width in characters, the line height and the usable width (page less the margins).
struct RasterSizes {
  std::uint32_t canvas_width = 0;
  float px = 0;
  std::size_t layout_width = 0;
  std::uint32_t line_height = 0;
  std::uint32_t usable_width = 0;
};
RasterSizes raster_sizes(const models::PrinterConfig& station);

// The kitchen ticket as a raster image job, drawn with the system font (or the given file) and
// the built-in fallbacks; an error text when no font is usable or the image is refused.
std::expected<std::vector<std::uint8_t>, std::string> render_raster(
    const models::Order& order, const models::PrinterConfig& station,
    std::span<const models::OrderItem> items, std::optional<std::string_view> font_path);

// Draws the kitchen ticket's layout onto the canvas, below what is there.
void draw_preview(escpos::raster::Canvas& canvas, const models::Order& order,
                  const models::PrinterConfig& station, std::span<const models::OrderItem> items,
                  const escpos::raster::TextRenderer& renderer);

// One item of a label: quantity and name, then " + " each option and the comment, each cut at
// `width` characters without regard to words.
void label_item(escpos::Document& doc, const models::OrderItem& item, std::size_t width);

Columns columns(const models::PrinterConfig& station, std::span<const models::OrderItem> items,
                std::size_t width);

// Pieces of `width` characters; line breaks in the text are ordinary characters.
std::vector<std::string> wrap_chars(std::string_view text, std::size_t width);

// 1,234.50 — two decimals, "," between thousands, "-" only when something negative remains.
// Kept apart from receipt::money on purpose: this one rounds to whole cents in one step and
// saturates at 2^64 cents; the receipt's rounds to cents, then splits units from cents, and
// saturates at 2^64 units. Each one's printed figures (and golden files) depend on its rule.
std::string format_money(double amount);

// "2024-01-05T14:30:00Z" with '.' gives "2024.01.05 14:30"; a text not of that shape is kept.
std::string reshape_date(std::string_view text, char separator);

// An RFC 3339 date and time in the machine's local time zone as "%Y.%m.%d %H:%M", or none when
// the text is not one.
std::optional<std::string> local_date(std::string_view rfc3339);

// The banner of a cancellation and the label of an order type, in the station's language.
std::string_view cancelled_banner(models::ReceiptLabelLanguage language);
std::string order_type_label(std::string_view type, models::ReceiptLabelLanguage language);

}  // namespace zarvo_core::printers::ticket
