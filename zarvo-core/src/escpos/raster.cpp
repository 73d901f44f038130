#include "escpos/raster.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <qrcodegen/qrcodegen.hpp>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "models/printer.hpp"

namespace zarvo_core::escpos::raster {
namespace {

constexpr std::uint32_t kMaxBitmapWidth = 4096;

// Stops at the largest size_t instead of wrapping, so a huge request gives a page that is too
// tall, not one that looks short.
std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

void append_gs_v0(const Canvas& c, Bytes& out) {
  const std::size_t bpr = (std::size_t(c.width()) + 7) / 8;
  for (std::size_t top = 0; top < c.height(); top += 24) {
    const std::size_t band = std::min<std::size_t>(24, c.height() - top);
    const std::uint8_t header[8] = {
        0x1D, 0x76, 0x30, 0x00, std::uint8_t(bpr & 0xFF), std::uint8_t((bpr >> 8) & 0xFF), std::uint8_t(band),
        0x00};
    out.insert(out.end(), std::begin(header), std::end(header));
    for (std::size_t y = top; y < top + band; ++y) {
      const std::uint8_t* row = c.row(y).data();
      const std::size_t whole = c.width() / 8;
      for (std::size_t b = 0; b < whole; ++b) {
        // Eight dots of 0 or 1, one per byte, gathered into one byte with the first dot in the
        // most significant bit: each dot's product term lands on its own bit of the top byte.
        std::uint64_t eight;
        std::memcpy(&eight, row + b * 8, 8);
        if constexpr (std::endian::native == std::endian::big) eight = std::byteswap(eight);
        out.push_back(std::uint8_t((eight * 0x8040201008040201ull) >> 56));
      }
      if (whole < bpr) {
        std::uint8_t byte = 0;
        for (std::size_t k = 0; whole * 8 + k < c.width(); ++k)
          byte |= std::uint8_t(row[whole * 8 + k] << (7 - k));
        out.push_back(byte);
      }
    }
  }
}

// ESC * wants dots by column, three bytes from top to bottom for each, so the rows are turned into
// columns here.
void append_esc_star(const Canvas& c, Bytes& out) {
  // The command carries the column count in two bytes, hence the cap.
  const std::size_t columns = std::min<std::size_t>(c.width(), 65535);
  // ESC 3 24 sets the line spacing to the band height, so that the line feed after a band leads
  // straight into the next one.
  out.insert(out.end(), {0x1B, 0x33, 0x18});
  for (std::size_t top = 0; top < c.height(); top += 24) {
    out.insert(out.end(), {0x1B, 0x2A, 0x21, std::uint8_t(columns & 0xFF), std::uint8_t(columns >> 8)});
    const std::size_t start = out.size();
    // Zero filling leaves the missing rows of a short last band white.
    out.resize(start + columns * 3, 0);
    const std::size_t band_end = std::min<std::size_t>(top + 24, c.height());
    for (std::size_t y = top; y < band_end; ++y) {
      // Row 10 of a band falls in the second byte of its column (slice 1), at bit 0x20.
      const std::size_t slice = (y - top) / 8;
      const std::uint8_t bit = std::uint8_t(0x80 >> ((y - top) % 8));
      auto row = c.row(y);
      for (std::size_t x = 0; x < columns; ++x)
        if (row[x]) out[start + x * 3 + slice] |= bit;
    }
    out.push_back(0x0A);
  }
  // ESC 2 brings back the default line spacing for whatever is printed next.
  out.insert(out.end(), {0x1B, 0x32});
}

}  // namespace

std::string tall_image_message(std::size_t rows) {
  return fmt::format(
      "image is {} dots tall (~{}mm of paper); refusing to print — this is almost certainly a layout bug",
      rows, rows / 1015 * 127 + rows % 1015 * 127 / 1015);
}

std::uint32_t canvas_width(bool paper_80mm, bool dpi_203) {
  const float printable = paper_80mm ? 72.0f : 48.0f;
  const float dpi = dpi_203 ? 203.0f : 180.0f;
  // Rounds to the nearest whole byte of dots: 80 mm at 203 dpi is about 575.4 dots, or 71.9 bytes,
  // so 72 bytes and 576 dots.
  return std::uint32_t(std::round(dpi * printable / 25.4f * 0.125f)) * 8;
}

std::uint32_t canvas_width(models::PaperWidth paper, models::Dpi dpi) {
  return canvas_width(paper == models::PaperWidth::Mm80, dpi == models::Dpi::D203);
}

void Canvas::expect_rows(std::size_t rows) { dots_.reserve(std::min(rows, kMaxRows) * width_); }

void Canvas::feed(std::size_t n) { reserve_rows(saturating_add(height_, n)); }

// Growing from 7990 to 8100 rows sets the height to 8100 but stores only 8000.
void Canvas::reserve_rows(std::size_t total) {
  if (total <= height_) return;
  height_ = total;
  const std::size_t stored = std::min(total, kMaxRows);
  if (stored > stored_) {
    dots_.resize(stored * width_, 0);
    stored_ = stored;
  }
}

std::expected<std::size_t, std::string> Canvas::draw_bitmap(std::string_view base64, std::uint32_t width,
                                                            std::uint32_t x) {
  if (width < 1 || width > kMaxBitmapWidth)
    return std::unexpected(fmt::format("width {} is not a usable dot width", width));
  auto data = base64::decode(text::trim_white_space(base64));
  if (!data) return std::unexpected(fmt::format("data is not valid base64: {}", data.error()));
  if (data->empty()) return std::unexpected(std::string("image is empty"));
  const std::size_t bpr = (std::size_t(width) + 7) / 8;
  if (data->size() % bpr != 0)
    return std::unexpected(fmt::format(
        "image data is {} bytes, not a whole number of {}-byte rows for width {}", data->size(), bpr, width));
  const std::size_t rows = data->size() / bpr;
  if (rows > kMaxRows) return std::unexpected(tall_image_message(rows));

  const std::size_t top = height_;
  reserve_rows(saturating_add(top, rows));
  const std::size_t visible = x >= width_ ? 0 : std::min<std::size_t>(width, width_ - x);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* src = data->data() + r * bpr;
    for (std::size_t k = 0; k < visible; ++k)
      if (src[k / 8] & (0x80 >> (k % 8))) set(x + k, top + r);
  }
  return rows;
}

std::expected<std::size_t, std::string> Canvas::draw_qr(std::string_view text, std::uint32_t module,
                                                        std::optional<std::uint32_t> x) {
  if (text.empty()) return std::unexpected(std::string("no data to encode"));
  std::optional<qrcodegen::QrCode> qr;
  try {
    // One segment in the densest mode the whole text allows. The library's own text helpers take
    // C strings, which would cut the text at a NUL byte.
    const bool numeric = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    constexpr std::string_view kAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    const bool alnum =
        std::all_of(text.begin(), text.end(), [&](char c) { return kAlnum.find(c) != kAlnum.npos; });
    const std::string owned(text);
    std::vector<qrcodegen::QrSegment> segs;
    if (numeric)
      segs.push_back(qrcodegen::QrSegment::makeNumeric(owned.c_str()));
    else if (alnum)
      segs.push_back(qrcodegen::QrSegment::makeAlphanumeric(owned.c_str()));
    else
      segs.push_back(qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(owned.begin(), owned.end())));
    // Level M exactly: the library would otherwise raise the level when the version has room.
    qr.emplace(qrcodegen::QrCode::encodeSegments(segs, qrcodegen::QrCode::Ecc::MEDIUM,
                                                 qrcodegen::QrCode::MIN_VERSION,
                                                 qrcodegen::QrCode::MAX_VERSION, -1, false));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("cannot encode QR: {}", e.what()));
  }
  const std::size_t n = std::size_t(qr->getSize());
  const std::size_t m = module;
  const std::size_t size = m * (n + 8);
  if (size > width_)
    return std::unexpected(fmt::format(
        "QR needs {} dots at {}x (including quiet zone) but the paper is {} wide", size, m, width_));
  const std::size_t left = x ? *x : (width_ - size) / 2;
  const std::size_t top = height_;
  reserve_rows(saturating_add(top, size));
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b < n; ++b) {
      if (!qr->getModule(int(b), int(a))) continue;
      const std::size_t y0 = top + 4 * m + a * m;
      const std::size_t x0 = left + 4 * m + b * m;
      for (std::size_t dy = 0; dy < m; ++dy)
        for (std::size_t dx = 0; dx < m; ++dx) set(x0 + dx, y0 + dy);
    }
  return size;
}

std::expected<Bytes, std::string> Canvas::try_to_escpos_with(bool use_esc_star) const {
  Bytes out;
  if (auto r = append_escpos(use_esc_star, out); !r) return std::unexpected(r.error());
  return out;
}

// On failure nothing has been added to out, so the caller's earlier bytes stay as they were.
std::expected<void, std::string> Canvas::append_escpos(bool use_esc_star, Bytes& out) const {
  if (height_ > kMaxRows) return std::unexpected(tall_image_message(height_));
  if (height_ == 0) return {};
  if (use_esc_star) {
    const std::size_t bands = (height_ + 23) / 24;
    // The 5 bytes set and restore the line spacing; a band adds a 5-byte header and a line feed to
    // its column data.
    out.reserve(out.size() + 5 + bands * (6 + std::size_t(std::min<std::uint32_t>(width_, 65535)) * 3));
    append_esc_star(*this, out);
  } else {
    const std::size_t bands = (height_ + 23) / 24;
    out.reserve(out.size() + bands * 8 + height_ * ((std::size_t(width_) + 7) / 8));
    append_gs_v0(*this, out);
  }
  return {};
}

std::expected<std::pair<Bytes, std::size_t>, std::string> bitmap_to_escpos(std::string_view base64,
                                                                           std::uint32_t width, bool cut,
                                                                           bool use_esc_star) {
  // The page is exactly as wide as the bitmap. Its constructor allocates no rows, so draw_bitmap
  // can still refuse a bad width before memory is taken.
  Canvas canvas(width);
  auto rows = canvas.draw_bitmap(base64, width, 0);
  if (!rows) return std::unexpected(rows.error());
  Bytes out{0x1B, 0x40};
  if (auto r = canvas.append_escpos(use_esc_star, out); !r) return std::unexpected(r.error());
  out.insert(out.end(), {0x0A, 0x0A, 0x0A});
  if (cut) out.insert(out.end(), {0x1D, 0x56, 0x41, 0x00});
  return std::pair{std::move(out), *rows};
}

}  // namespace zarvo_core::escpos::raster
