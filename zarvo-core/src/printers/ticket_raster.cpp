// Kitchen tickets as images: the same layout as the text ticket, drawn with a TrueType font, for
// printers whose character tables cannot show Mongolian.
#include <algorithm>
#include <cmath>
#include <limits>

#include "escpos/commands.hpp"
#include "escpos/raster/fonts.hpp"
#include "printers/ticket.hpp"

namespace zarvo_core::printers::ticket {

namespace raster = escpos::raster;
using models::Order;
using models::OrderItem;
using models::PrinterConfig;

namespace {

// Blank dots kept at the left and at the right edge; the x positions in draw_preview are worked
// out without it and get it added last.
constexpr std::size_t kMargin = 4;

// fraction × width rounded half away from zero; negative places count as the left edge.
std::size_t dot_place(float fraction, std::uint32_t width) {
  const float at = std::round(fraction * float(width));
  // The negated test also catches NaN, which fails every comparison, so neither it nor a negative
  // value reaches the cast to size_t.
  if (!(at > 0)) return 0;
  return at >= float(width) ? width : std::size_t(at);
}

std::size_t room(std::uint32_t usable, std::uint32_t measured) {
  // Text wider than the page would wrap the unsigned subtraction to a huge offset; with 0 it
  // starts at the left margin.
  return measured > usable ? 0 : usable - measured;
}

std::size_t saturating_mul(std::size_t a, std::size_t b) {
  // The division tests for overflow before multiplying, so a huge blank count gives the largest
  // size_t rather than a small wrapped product.
  return b != 0 && a > std::numeric_limits<std::size_t>::max() / b ? std::numeric_limits<std::size_t>::max()
                                                                   : a * b;
}

}  // namespace

RasterSizes raster_sizes(const PrinterConfig& station) {
  const bool wide = station.paper_width == models::PaperWidth::Mm80;
  RasterSizes s;
  s.canvas_width = raster::canvas_width(station.paper_width, station.dpi);
  s.px = wide ? 24.0f : 21.333334f;
  if (station.font_size == models::FontSize::Large) s.px = s.px * 22.0f / 18.0f;
  // The pixel size loses its fraction before the division: 1152 / 24 = 48 characters on 80 mm, 768
  // / 21 = 36 otherwise. Large on 80 mm is 29.33 px, so 1152 / 29 = 39.
  s.layout_width = (wide ? 1152u : 768u) / std::size_t(s.px);
  s.line_height = std::uint32_t(std::ceil(s.px * 1.25f));
  s.usable_width = s.canvas_width > 2 * kMargin ? s.canvas_width - 2 * kMargin : 0;
  return s;
}

void draw_preview(raster::Canvas& canvas, const Order& order, const PrinterConfig& station,
                  std::span<const OrderItem> items, const raster::TextRenderer& renderer) {
  const RasterSizes sizes = raster_sizes(station);
  const std::uint32_t usable = sizes.usable_width;
  const std::vector<TicketBlock> blocks = layout_in(order, station, items, sizes.layout_width);
  const std::size_t line_rows = renderer.line_height();
  // This sum mirrors the feeds of the drawing loop: 4 rows on top, 4 + 1 + 4 = 9 for a separator,
  // 16 at the end unless the gap is Short. Change both together.
  std::size_t expected = canvas.height() + 4 + (station.ticket_gap != models::TicketGap::Short ? 16 : 0);
  for (const TicketBlock& block : blocks) {
    if (std::holds_alternative<TicketLine>(block)) expected += line_rows;
    if (std::holds_alternative<Separator>(block)) expected += 9;
    if (const auto* blank = std::get_if<Blank>(&block)) expected += saturating_mul(blank->count, line_rows);
  }
  canvas.expect_rows(expected);

  canvas.feed(4);
  for (const TicketBlock& block : blocks) {
    if (const auto* line = std::get_if<TicketLine>(&block)) {
      // Read once before anything is drawn, so that all segments of the line share the same top
      // row.
      const std::size_t y = canvas.height();
      if (line->align == 1 && line->segments.size() == 1) {
        const std::string& t = line->segments[0].text;
        // With 568 usable dots and text 200 wide, x is (568 - 200) / 2 + 4 = 188.
        renderer.draw_line_at(canvas, t, room(usable, renderer.measure(t)) / 2 + kMargin, y, line->bold);
      } else {
        // Every segment starts at its column, pulled left only as far as it must to stay on the
        // page; right alignment has no meaning for positioned segments.
        for (const Segment& seg : line->segments) {
          // A piece at 0.75 of 568 dots wants 426, but if it is 200 wide it is pulled back to 368.
          const std::size_t x =
              std::min(dot_place(seg.fraction, usable), room(usable, renderer.measure(seg.text)));
          renderer.draw_line_at(canvas, seg.text, x + kMargin, y, line->bold);
        }
      }
    } else if (std::holds_alternative<Separator>(block)) {
      canvas.feed(4);
      const std::size_t y = canvas.height();
      canvas.feed(1);
      // At width 9 the rule is the single dot at 4; a smaller width would leave no dot between the
      // margins and, below 5, wrap the subtraction.
      if (canvas.width() >= 9)
        for (std::size_t x = kMargin; x <= std::size_t(canvas.width()) - 5; ++x) canvas.set(x, y);
      canvas.feed(4);
    } else if (const auto* blank = std::get_if<Blank>(&block)) {
      canvas.feed(saturating_mul(blank->count, line_rows));
    }
  }
  if (station.ticket_gap != models::TicketGap::Short) canvas.feed(16);
}

std::expected<std::vector<std::uint8_t>, std::string> render_raster(
    const Order& order, const PrinterConfig& station, std::span<const OrderItem> items,
    std::optional<std::string_view> font_path) {
  auto font = raster::FontSource::load(font_path);
  if (!font) return std::unexpected(font.error());
  const RasterSizes sizes = raster_sizes(station);
  const raster::TextRenderer renderer(std::move(*font), raster::FontSource::load_fallbacks(), sizes.px);
  raster::Canvas canvas(sizes.canvas_width);
  draw_preview(canvas, order, station, items, renderer);
  // A page past the row limit is refused below; it is not worth sizing a buffer for.
  if (canvas.height() > raster::kMaxRows) return std::unexpected(raster::tall_image_message(canvas.height()));

  std::vector<std::uint8_t> out;
  // One bit a dot, plus some room for the commands around the image.
  out.reserve(canvas.height() * sizes.canvas_width / 8 + 64);
  out.insert(out.end(), escpos::commands::kInit.begin(), escpos::commands::kInit.end());
  const auto density = escpos::commands::density_prelude(station.density);
  out.insert(out.end(), density.begin(), density.end());
  // Centring is already drawn into the dots, so the printer itself is set to the left.
  const auto left = escpos::commands::justify(0);
  out.insert(out.end(), left.begin(), left.end());
  if (auto r = canvas.append_escpos(station.raster_command == raster::RasterCommand::EscStar, out); !r)
    return std::unexpected(r.error());
  if (station.ticket_gap != models::TicketGap::Short) out.insert(out.end(), 3, escpos::commands::kLineFeed);
  out.insert(out.end(), escpos::commands::kCut.begin(), escpos::commands::kCut.end());
  return out;
}

}  // namespace zarvo_core::printers::ticket
