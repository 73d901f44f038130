// TrueType text on a raster page: parsed fonts, the search for the primary font, the two
// built-in CJK fallbacks, and the line drawer that takes each character from the first font
// that has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "escpos/raster.hpp"

namespace zarvo_core::escpos::raster {

// The bytes of a font file: read from disk (owned) or built into the program (borrowed).
struct FontBytes {
  std::vector<std::uint8_t> owned;
  std::span<const std::uint8_t> bytes;

  static std::shared_ptr<const FontBytes> own(std::vector<std::uint8_t> data);
  static std::shared_ptr<const FontBytes> borrow(std::span<const std::uint8_t> data);
};

// One glyph at a pixel size, as the rasteriser gives it: left bearing, bottom offset (y up from
// the baseline), bitmap size, advance, and coverage 0-255 per pixel, top row first.
struct GlyphImage {
  int xmin = 0;
  int ymin = 0;
  int width = 0;
  int height = 0;
  float advance = 0;
  std::vector<std::uint8_t> coverage;
};

// A parsed font used by one thread at a time (a renderer owns one for its primary font, and opens
// one per fallback it needs).
class Font {
 public:
  // Parses face `face_index` of the bytes; the error text is the parser's.
  static std::expected<Font, std::string> parse(std::shared_ptr<const FontBytes> data, long face_index = 0);

  Font(Font&&) noexcept;
  Font& operator=(Font&&) noexcept;
  ~Font();

  // Glyph index of a character; 0 (the missing-glyph shape) when the font lacks it.
  std::uint32_t glyph_index(char32_t c) const;
  bool has_char(char32_t c) const { return glyph_index(c) != 0; }
  // The glyph unhinted at a fractional em size in pixels; nullopt when the rasteriser fails.
  std::optional<GlyphImage> render(std::uint32_t glyph, float px);
  std::string family() const;
  std::string style() const;

 private:
  friend class SharedFont;
  struct Impl;
  explicit Font(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A parsed font shared read-only between threads: its bytes and its character map, taken once.
// Each renderer that draws with it opens a Font of its own over the same bytes.
class SharedFont {
 public:
  static std::expected<std::shared_ptr<const SharedFont>, std::string> parse(
      std::shared_ptr<const FontBytes> data, long face_index = 0);

  std::uint32_t glyph_index(char32_t c) const;
  bool has_char(char32_t c) const { return glyph_index(c) != 0; }
  std::expected<Font, std::string> open() const { return Font::parse(data_, face_index_); }
  // A face for one renderer's sole use: an idle one handed back earlier, or a new one. Opening a
  // face of a large CJK font costs milliseconds, so renderers return theirs when done.
  std::expected<Font, std::string> checkout() const;
  void give_back(Font face) const;
  const std::string& family() const { return family_; }
  const std::string& style() const { return style_; }

 private:
  SharedFont() = default;
  std::shared_ptr<const FontBytes> data_;
  long face_index_ = 0;
  std::string family_;
  std::string style_;
  std::vector<std::uint16_t> bmp_;                          // glyph per BMP character
  std::vector<std::pair<char32_t, std::uint32_t>> astral_;  // sorted, beyond the BMP
  mutable std::mutex idle_mu_;
  mutable std::vector<Font> idle_;
};

// A font built into the program: a collection and the family of the face to take from it.
struct BundledFont {
  std::span<const std::uint8_t> bytes;
  std::string_view family;
};

struct FontSource {
  // Where the primary font is looked for when no path is given, in order.
  static std::span<const std::string_view> candidates();

  // The primary font: the given file, or the first candidate that reads, parses and has the
  // Mongolian letter Ө. Read and parsed anew on every call.
  static std::expected<Font, std::string> load(std::optional<std::string_view> path = std::nullopt);
  static std::expected<Font, std::string> load_from(std::span<const std::string_view> paths);

  // The built-in fallbacks that parsed, Chinese first, then Korean. Each is parsed once per
  // process; a failure is logged once and not retried.
  static std::vector<std::shared_ptr<const SharedFont>> load_fallbacks();

  // Noto Sans CJK SC Thin and Noto Sans CJK KR Thin, two faces of one collection in the program.
  static BundledFont bundled_cjk();
  static BundledFont bundled_kr();
  // Parses the face of a collection whose family name is `family`.
  static std::expected<std::shared_ptr<const SharedFont>, std::string> parse_bundled(const BundledFont& font);
};

// Sets the dots of one glyph whose coverage exceeds 75, with the pen at `pen` and the baseline
// at row `baseline`; with bold, each dot also one column to the right. Only rows and columns
// already on the page are drawn.
void place_glyph(Canvas& canvas, const GlyphImage& glyph, float pen, long baseline, bool bold);

// Draws single lines of text with a primary font, taking characters it lacks from the fallbacks.
// Used by one thread at a time.
class TextRenderer {
 public:
  TextRenderer(Font font, std::vector<std::shared_ptr<const SharedFont>> fallbacks, float px);
  TextRenderer(TextRenderer&&) noexcept = default;
  TextRenderer& operator=(TextRenderer&&) = delete;
  ~TextRenderer();

  float px() const { return px_; }
  // ceil(px × 1.25)
  std::uint32_t line_height() const;

  // Draws `text` with its top at row y, making the page at least y + line height tall, and
  // returns the line height. Nothing outside the page is drawn.
  std::uint32_t draw_line_at(Canvas& canvas, std::string_view text, std::size_t x, std::size_t y,
                             bool bold) const;
  // Width of the text in dots: the advances summed, rounded up.
  std::uint32_t measure(std::string_view text) const;
  // The advance of one character in dots, unrounded (0 when its glyph cannot be drawn).
  float advance(char32_t c) const;
  // Which font draws the character: 0 for the primary font, k for fallback k - 1.
  std::size_t font_for(char32_t c) const;

 private:
  const GlyphImage* glyph_for(char32_t c) const;

  mutable Font font_;
  std::vector<std::shared_ptr<const SharedFont>> fallbacks_;
  float px_;
  // Faces over the fallbacks, opened when a character first needs one.
  mutable std::vector<std::optional<std::expected<Font, std::string>>> fallback_faces_;
  mutable std::unordered_map<std::uint64_t, std::optional<GlyphImage>> glyphs_;
};

}  // namespace zarvo_core::escpos::raster
