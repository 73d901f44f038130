// Reads ESC/POS raster jobs back into pictures, independently of the encoder, so tests can look
// at what a printer would print: GS v 0 and ESC * bands become one-bit bitmaps (and PBM files),
// and every other command becomes a readable token ("ESC @", "LF", "GS V A 0").
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo_core::escpos::raster {
class Canvas;
}

namespace zarvo_test {

struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> dots;  // width × height, 1 = black

  Bitmap() = default;
  Bitmap(std::uint32_t w, std::uint32_t h) : width(w), height(h), dots(std::size_t(w) * h, 0) {}
  bool at(std::uint32_t x, std::uint32_t y) const {
    return x < width && y < height && dots[std::size_t(y) * width + x];
  }
  void set(std::uint32_t x, std::uint32_t y) {
    if (x < width && y < height) dots[std::size_t(y) * width + x] = 1;
  }
  std::size_t black() const;
  // The rows [top, top + rows) as a bitmap of their own.
  Bitmap crop_rows(std::uint32_t top, std::uint32_t rows) const;
  // Binary PBM (P4).
  std::string to_pbm() const;
  static std::optional<Bitmap> from_pbm(std::string_view pbm);
  friend bool operator==(const Bitmap&, const Bitmap&) = default;
};

// The canvas's stored dots as a bitmap, to compare with what was decoded.
Bitmap picture(const zarvo_core::escpos::raster::Canvas& canvas);

struct RasterImage {
  bool esc_star = false;  // else GS v 0
  std::size_t bands = 0;
  Bitmap bitmap;  // ESC * images are whole bands tall: rows past the picture come back white
};

struct DecodedJob {
  // Commands in order; each picture shows as "IMAGE" at its place.
  std::vector<std::string> tokens;
  std::vector<RasterImage> images;
};

std::expected<DecodedJob, std::string> decode_escpos(std::span<const std::uint8_t> bytes);

// The texts of the QR codes zbarimg finds in the picture, one per symbol.
std::vector<std::string> read_qr_codes(const Bitmap& bitmap);

}  // namespace zarvo_test
