// The customer receipt: the bill the guest takes away. It is always a raster image drawn with a
// TrueType font, so its Mongolian labels print on any printer; the point of sale sends the
// amounts as ready-made text, and only the items table is computed here.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "escpos/raster.hpp"
#include "escpos/raster/fonts.hpp"
#include "models/order.hpp"
#include "models/printer.hpp"
#include "printers/receipt/data.hpp"
#include "printers/receipt/format.hpp"

namespace zarvo_core::printers::receipt {

using escpos::raster::Canvas;
using escpos::raster::TextRenderer;
using Bytes = std::vector<std::uint8_t>;

// The whole print job: ESC @, the receipt, three line feeds and the cut, then the second copy
// (headed "ХУУЛБАР", without the VAT block) when the options ask for one. Fails, printing
// nothing, when no font can be loaded, a QR code cannot be drawn or the image is too tall.
// `font_path` is for tests only: callers that serve outside requests pass none.
std::expected<Bytes, std::string> render(const models::Order& order, const ReceiptConfig& options,
                                         const ReceiptExtras& data, bool dpi_203, bool use_esc_star,
                                         std::optional<std::string_view> font_path = std::nullopt);

// The body text size in pixels: fontSize × 2.2 kept within 22..52, scaled from 203 dpi. A font
// size that is not a number gives the smallest text, as 0 does.
float body_px(float font_size, bool dpi_203);

// The same with the station's settings as they are stored: 203 dpi when `dpi` is "203", ESC *
// when `command` is "escStar".
std::expected<Bytes, std::string> render(const models::Order& order, const ReceiptConfig& options,
                                         const ReceiptExtras& data, models::Dpi dpi,
                                         escpos::raster::RasterCommand command);

// One copy on the canvas. Only a QR code can fail it.
std::expected<void, std::string> draw(Canvas& canvas, const TextRenderer& body, const TextRenderer& heading,
                                      const models::Order& order, const ReceiptConfig& options,
                                      const ReceiptExtras& data, bool second_copy);

// A bold label at x = 8 and its value beside it, wrapped under the label; nothing for an empty value.
void detail(Canvas& canvas, const TextRenderer& body, std::uint32_t width, std::string_view label,
            std::string_view value);
// The same with the value in bold too.
void detail_emphasis(Canvas& canvas, const TextRenderer& body, std::uint32_t width, std::string_view label,
                     std::string_view value);

// One line of the items table: name at x = 8, quantity centred on its column, price and amount
// flush right to their edges.
void row(Canvas& canvas, const TextRenderer& renderer, std::uint32_t qty_centre, std::uint32_t price_edge,
         std::uint32_t amount_edge, std::string_view name, std::string_view qty, std::string_view price,
         std::string_view amount, bool bold);

// Lines of at most `width` dots, broken at spaces; a word wider than a line is broken between
// characters.
std::vector<std::string> wrap(const TextRenderer& renderer, std::string_view text, std::uint32_t width);

// One row with every third dot set from x = 8 to the right margin.
void dotted_rule(Canvas& canvas);

// The employee's balance block at the top of the receipt.
struct Employee {
  std::string code;
  std::string first_balance;
  std::string last_balance;
};

// From the three employee fields, or else from the note when it holds a JSON object with
// "code", "firstBalance" and "lastBalance"; none when neither gives anything.
std::optional<Employee> employee(const ReceiptExtras& data);

}  // namespace zarvo_core::printers::receipt
