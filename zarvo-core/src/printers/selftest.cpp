/*
 * Builds ready-to-send ESC/POS byte streams for the setup pages and returns them; nothing here
 * talks to a printer. The station page goes through escpos::Document when it is text and through a
 * Canvas when it is an image, and both take their details from station_rows. The code page, sweep
 * and raster command pages are assembled in a Page, whose chained calls append to one byte vector
 * that is moved out after the cut. Byte order matters throughout, because a table, bold or
 * alignment command affects only what follows it.
 */
#include "printers/selftest.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "escpos/codepage.hpp"
#include "escpos/document.hpp"
#include "escpos/raster.hpp"
#include "escpos/raster/fonts.hpp"
#include "printers/receipt.hpp"

namespace zarvo_core::printers::selftest {

namespace {

using escpos::codepage::Codepage;
using escpos::raster::Canvas;
using escpos::raster::FontSource;
using escpos::raster::TextRenderer;

// The first four letters are the ones Mongolian adds to the Russian alphabet, so a table that is
// right for Russian alone still shows up as wrong.
constexpr std::string_view kMongolianSample = "Ө ө Ү ү / Өндөгтэй хуушуур";
constexpr std::string_view kCjkSample = "加利福尼亚 / 東京 / 한국어";
constexpr float kPx = 24.0f;

// A page of fixed texts: ASCII and Cyrillic only, so one code page table encodes them all.
struct Page {
  Bytes bytes;
  // Characters in a full-width rule: 48 on 80mm paper, 32 otherwise.
  std::size_t rule_width;

  explicit Page(bool paper_80mm) : rule_width(paper_80mm ? 48 : 32) { bytes.reserve(1024); }
  Page& raw(std::initializer_list<std::uint8_t> b) {
    bytes.insert(bytes.end(), b);
    return *this;
  }
  Page& append(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  Page& text(std::string_view s, Codepage cp = Codepage::Mongolian) {
    escpos::codepage::encode_into(cp, s, bytes, scratch);
    return *this;
  }
  Page& line(std::string_view s) { return text(s).lf(); }
  Page& lf(std::size_t n = 1) {
    bytes.insert(bytes.end(), n, 0x0A);
    return *this;
  }
  Page& rule() {
    bytes.insert(bytes.end(), rule_width, '-');
    return *this;
  }
  // ESC t n selects the printer's character table. It does not re-encode anything: bytes already
  // appended keep the table that was active before them.
  Page& table(std::uint8_t n) { return raw({0x1B, 0x74, n}); }
  // ESC @, then the heading centred in bold.
  Page& heading(std::string_view title) {
    // ESC @ clears whatever mode an earlier job left behind. The title's line feed must come
    // before ESC a 0, since alignment takes effect only at the start of a line.
    raw({0x1B, 0x40, 0x1B, 0x61, 0x01, 0x1B, 0x45, 0x01});
    line(title);
    return raw({0x1B, 0x45, 0x00, 0x1B, 0x61, 0x00});
  }
  // GS V 65 0 feeds the paper to the cutter and then cuts, with no extra feed, so the last printed
  // line is not cut through.
  Page& cut() { return raw({0x1D, 0x56, 0x41, 0x00}); }

  std::vector<char32_t> scratch;
};

struct Row {
  std::string_view label;
  std::string value;
};

// Shared by the text and the image page, so both report the same settings in the same order.
std::vector<Row> station_rows(const models::PrinterConfig& station) {
  return {{"Station", station.collection_name},
          {"Target", station.endpoint.describe()},
          {"Codepage", codepage_label(station)},
          {"Paper", station.paper_width == models::PaperWidth::Mm80 ? "80mm" : "58mm"}};
}

std::expected<Bytes, std::string> raster_test_page(const models::PrinterConfig& station,
                                                   std::optional<std::string_view> font_path) {
  // Without a primary font there is no page at all; the error goes back to the caller.
  auto font = FontSource::load(font_path);
  if (!font) return std::unexpected(font.error());
  const TextRenderer r(std::move(*font), FontSource::load_fallbacks(), kPx);
  Canvas canvas(escpos::raster::canvas_width(station.paper_width, station.dpi));
  // Draws at the current bottom of the canvas, so the calls below must stay in reading order. The
  // feeds between them make the vertical gaps.
  auto line = [&](std::string_view s, bool bold) { r.draw_line_at(canvas, s, 8, canvas.height(), bold); };
  canvas.feed(6);
  line("Zarvo test print", true);
  canvas.feed(6);
  receipt::dotted_rule(canvas);
  canvas.feed(6);
  for (const auto& row : station_rows(station)) line(fmt::format("{}: {}", row.label, row.value), false);
  canvas.feed(6);
  receipt::dotted_rule(canvas);
  canvas.feed(6);
  line(kMongolianSample, false);
  line(kCjkSample, false);
  canvas.feed(24);

  Bytes out{0x1B, 0x40, 0x1B, 0x61, 0x00};
  // Uses the raster command the station is configured with, so the page also tests that setting.
  // On failure the partly filled buffer is dropped.
  if (auto r2 = canvas.append_escpos(station.raster_command == models::RasterCommand::EscStar, out); !r2)
    return std::unexpected(r2.error());
  out.insert(out.end(), {0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x41, 0x00});
  return out;
}

}  // namespace

std::string codepage_label(const models::PrinterConfig& station) {
  const std::string_view label = escpos::codepage::label(station.codepage);
  // Tests for presence, not value: an explicit table 0 is still shown, as "@ 0".
  if (!station.codepage_table) return std::string(label);
  return fmt::format("{} @ {}", label, *station.codepage_table);
}

Bytes test_ticket(const models::PrinterConfig& station) {
  escpos::Document doc(station);
  doc.raw(std::initializer_list<std::uint8_t>{0x1B, 0x61, 0x01});
  doc.bold_line("Zarvo test print");
  doc.raw(std::initializer_list<std::uint8_t>{0x1B, 0x61, 0x00});
  doc.separator(U'-');
  for (const auto& row : station_rows(station)) {
    doc.text(text::columns(row.label, row.value, doc.columns));
    doc.line_feeds(1);
  }
  doc.separator(U'-');
  doc.text(kMongolianSample);
  // The first feed ends the sample line and the other three leave blank paper before the cut.
  doc.line_feeds(4);
  doc.raw(std::initializer_list<std::uint8_t>{0x1D, 0x56, 0x41, 0x00});
  // A member is not moved implicitly on return, so without std::move the whole buffer would be
  // copied.
  return std::move(doc.bytes);
}

std::expected<Bytes, std::string> test_ticket_for(const models::PrinterConfig& station,
                                                  std::optional<std::string_view> font_path) {
  // A raster station never falls back to text here, unlike ticket::render_configured, so a font
  // problem reaches the caller instead of being hidden by a readable page.
  if (!station.raster) return test_ticket(station);
  return raster_test_page(station, font_path);
}

Bytes codepage_test(bool paper_80mm) {
  Page p(paper_80mm);
  p.heading("Zarvo codepage test");
  p.rule().lf();
  p.line("Find the line that reads correctly,");
  p.text("then set that codepage for this printer.").lf(2);
  for (Codepage cp : {Codepage::Mongolian, Codepage::Pc866, Codepage::Pc437, Codepage::Pc850}) {
    p.raw({0x1B, 0x45, 0x01}).text(escpos::codepage::label(cp)).raw({0x1B, 0x45, 0x00}).lf();
    // The table must be selected before the sample's bytes. The name above it is sent under
    // whichever table was left active.
    p.table(escpos::codepage::default_table(cp));
    const auto sample = escpos::codepage::encode(cp, kMongolianSample);
    p.append(sample.bytes).lf();
    // PC437 and PC850 have no Cyrillic letters, the typical case for this note. Table 0 is
    // selected first so the note does not depend on the table under test.
    if (!sample.unencodable.empty()) {
      p.table(0);
      p.line(fmt::format("  (cannot encode {} character(s))", sample.unencodable.size()));
    }
    p.lf();
  }
  p.table(0);
  p.rule().lf(4);
  return std::move(p.cut().bytes);
}

Bytes codepage_test(models::PaperWidth paper) { return codepage_test(paper == models::PaperWidth::Mm80); }

Bytes codepage_sweep(bool paper_80mm, std::uint8_t first, std::uint8_t last) {
  // Encoded once because the bytes must stay identical on every row; only the table changes.
  // Number, gap and sample take 3 + 2 + 13 = 18 columns, which fits the 32 of narrow paper.
  const Bytes sample = escpos::codepage::encode(Codepage::Mongolian, "ӨөҮү Өндөгтэй").bytes;
  Page p(paper_80mm);
  p.heading("CHARACTER TABLE SWEEP");
  p.rule().lf();
  p.line("Find the line reading:");
  p.line("  O-o-U-u Ondogtei (in Cyrillic)");
  p.line("then set that number as the codepage.");
  p.rule().lf();
  // The counter is wider than the bounds on purpose: a std::uint8_t would wrap from 255 to 0 and
  // never end when last is 255. If first is above last, the page has no rows but is still
  // complete.
  for (unsigned n = first; n <= last; ++n) {
    // The row number prints under table 0 and only the sample under table n, so the number does
    // not change with the table being tried.
    p.table(0);
    p.text(fmt::format("{:>3}  ", n));
    p.table(static_cast<std::uint8_t>(n));
    p.append(sample).lf();
  }
  p.table(0);
  p.rule().lf(3);
  return std::move(p.cut().bytes);
}

Bytes codepage_sweep(models::PaperWidth paper, std::uint8_t first, std::uint8_t last) {
  return codepage_sweep(paper == models::PaperWidth::Mm80, first, last);
}

std::expected<Bytes, std::string> raster_command_test(bool paper_80mm, bool dpi_203,
                                                      std::optional<std::string_view> font_path) {
  auto font = FontSource::load(font_path);
  if (!font) return std::unexpected(font.error());
  // No fallback fonts are loaded: the only line drawn is the Mongolian sample.
  const TextRenderer r(std::move(*font), {}, kPx);
  Canvas canvas(escpos::raster::canvas_width(paper_80mm, dpi_203));
  canvas.feed(4);
  r.draw_line_at(canvas, kMongolianSample, 8, canvas.height(), false);
  canvas.feed(4);

  Page p(paper_80mm);
  p.heading("RASTER COMMAND TEST");
  p.rule().lf();
  p.line("Set the command whose block");
  p.line("prints as clean Mongolian text.");
  p.rule().lf();
  // The same canvas is sent twice, so any difference between the blocks comes from the command.
  // Each caption is plain text and stays readable even if the printer does not understand the
  // image after it.
  for (bool esc_star : {true, false}) {
    if (!esc_star) p.rule().lf();
    p.line(fmt::format("{}:", esc_star ? "ESC *" : "GS v 0"));
    if (auto image = canvas.append_escpos(esc_star, p.bytes); !image) return std::unexpected(image.error());
    p.lf();
  }
  p.rule().lf(3);
  return std::move(p.cut().bytes);
}

std::expected<Bytes, std::string> raster_command_test(models::PaperWidth paper, models::Dpi dpi,
                                                      std::optional<std::string_view> font_path) {
  // Every resolution other than D203 is passed on as "not 203".
  return raster_command_test(paper == models::PaperWidth::Mm80, dpi == models::Dpi::D203, font_path);
}

}  // namespace zarvo_core::printers::selftest
