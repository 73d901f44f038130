// Raster images for ESC/POS printers: the one-bit page that tickets and receipts are drawn on,
// and its encoding as GS v 0 or ESC * bit images.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/printer_settings.hpp"

namespace zarvo_core::escpos::raster {

using Bytes = std::vector<std::uint8_t>;

// The tallest image we send. A taller one is almost always a layout fault, and it would run
// metres of paper.
inline constexpr std::size_t kMaxRows = 8000;

// "image is {} dots tall (~{}mm of paper); refusing to print — this is almost certainly a layout bug"
std::string tall_image_message(std::size_t rows);

// Printable width in dots for a paper and a resolution: 576 (80 mm, 203 dpi), 384 (58 mm, 203),
// 512 (80 mm, 180), 344 (58 mm, 180). Always a multiple of 8.
std::uint32_t canvas_width(models::PaperWidth paper, models::Dpi dpi);
std::uint32_t canvas_width(bool paper_80mm, bool dpi_203);

// A one-bit page that grows downwards. Its height counts every row asked for, but rows past
// kMaxRows are not stored (nothing can be drawn on them): such a page cannot be encoded anyway,
// and a runaway layout must not take the memory with it.
class Canvas {
 public:
  explicit Canvas(std::uint32_t width) : width_(width) {}

  std::uint32_t width() const { return width_; }
  // The number of rows, which is also the y of the next free row.
  std::size_t height() const { return height_; }
  std::size_t stored_rows() const { return stored_; }

  // Whether the dot is black; false outside the page.
  bool dot(std::size_t x, std::size_t y) const {
    return x < width_ && y < stored_ && dots_[y * width_ + x] != 0;
  }
  // Blackens a dot that lies on the page; dots outside it are dropped.
  void set(std::size_t x, std::size_t y) {
    if (x < width_ && y < stored_) dots_[y * width_ + x] = 1;
  }
  // One stored row, one byte per dot (0 white, 1 black).
  std::span<const std::uint8_t> row(std::size_t y) const {
    return std::span(dots_).subspan(y * width_, width_);
  }

  // Appends n white rows.
  void feed(std::size_t n);
  // Appends white rows until the page has at least `total` rows; never shrinks.
  void reserve_rows(std::size_t total);
  // Sizes the storage for a page expected to reach `rows` rows (at most the row limit), so that
  // growing to it copies nothing. The page itself does not change.
  void expect_rows(std::size_t rows);

  // Draws a one-bit bitmap (Base64, rows of ceil(width/8) bytes, most significant bit leftmost)
  // below everything drawn so far, with its left edge at x. Returns the number of rows drawn.
  std::expected<std::size_t, std::string> draw_bitmap(std::string_view base64, std::uint32_t width,
                                                      std::uint32_t x);

  // Draws `text` as a QR code (level M) below everything drawn so far, centred unless x is
  // given, with a quiet zone of four modules. Returns the symbol's height in dots.
  std::expected<std::size_t, std::string> draw_qr(std::string_view text, std::uint32_t module,
                                                  std::optional<std::uint32_t> x = std::nullopt);

  // The whole page as printer commands: GS v 0 bands, or ESC * bands when asked. An empty page
  // gives no bytes at all.
  std::expected<Bytes, std::string> try_to_escpos_with(bool use_esc_star) const;
  // Appends the encoding to `out` (which the caller may have sized already).
  std::expected<void, std::string> append_escpos(bool use_esc_star, Bytes& out) const;

 private:
  std::uint32_t width_;
  std::size_t height_ = 0;
  std::size_t stored_ = 0;  // rows that have storage: min(height, kMaxRows)
  std::vector<std::uint8_t> dots_;
};

// A one-bit bitmap from a point-of-sale page as a whole job: ESC @, the image, three line
// feeds and, when asked, the cut. Returns the bytes and the number of image rows.
std::expected<std::pair<Bytes, std::size_t>, std::string> bitmap_to_escpos(std::string_view base64,
                                                                           std::uint32_t width, bool cut,
                                                                           bool use_esc_star);

}  // namespace zarvo_core::escpos::raster
