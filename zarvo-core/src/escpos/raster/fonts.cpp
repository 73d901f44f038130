#include "escpos/raster/fonts.hpp"

#include <fmt/format.h>
#include <ft2build.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/fsutil.hpp"
#include "base/text.hpp"
#include "logs/log.hpp"
#include FT_FREETYPE_H

namespace zarvo_core::escpos::raster {
namespace {

constexpr std::string_view kTarget = logs::targets::kEscposRaster;
// Fonts larger than this are not fonts we can use; it also bounds what a wrong path can cost.
constexpr std::size_t kMaxFontFile = 64u << 20;

// FreeType's own texts for its error codes (FT_Error_String is not built into Debian's library).
std::string ft_error_text(FT_Error err) {
#undef FTERRORS_H_
// With these macros defined, the FreeType error header expands into a switch whose cases return
// the message. Undefining its guard lets it be included again here; a code it does not list falls
// through to the numeric text.
#define FT_ERRORDEF(e, v, s) \
  case v:                    \
    return s;
#define FT_ERROR_START_LIST switch (err) {
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
  return fmt::format("FreeType error {}", err);
}

// Tried in this order, and the first usable font wins. Paths of other systems simply fail to open
// and are passed over.
constexpr std::array<std::string_view, 16> kCandidates{
    "C:\\Windows\\Fonts\\tahoma.ttf",
    "C:\\Windows\\Fonts\\verdana.ttf",
    "C:\\Windows\\Fonts\\arial.ttf",
    "C:\\Windows\\Fonts\\segoeui.ttf",
    "/System/Library/Fonts/Supplemental/Verdana.ttf",
    "/System/Library/Fonts/Supplemental/Tahoma.ttf",
    "/System/Library/Fonts/SFNSMono.ttf",
    "/System/Library/Fonts/WebFonts/Verdana.ttf",
    "/System/Library/Fonts/WebFonts/Arial.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/system/fonts/Roboto-Regular.ttf",
    "/system/fonts/NotoSans-Regular.ttf",
    "/system/fonts/DroidSans.ttf",
    "/system/fonts/NotoSerif-Regular.ttf",
};

// This one letter stands as the test for Mongolian support: Cyrillic as used for Russian does not
// include it, so a font may have Cyrillic and still fail.
constexpr char32_t kMongolianOe = 0x04E8;  // Ө

}  // namespace

// ---- FontBytes ----

std::shared_ptr<const FontBytes> FontBytes::own(std::vector<std::uint8_t> data) {
  // The view is taken after the move, when the vector already sits in its final heap object.
  auto f = std::make_shared<FontBytes>();
  f->owned = std::move(data);
  f->bytes = f->owned;
  return f;
}

// Copies nothing, so the memory must outlive the result and the fonts parsed from it. The embedded
// collection lasts as long as the program.
std::shared_ptr<const FontBytes> FontBytes::borrow(std::span<const std::uint8_t> data) {
  auto f = std::make_shared<FontBytes>();
  f->bytes = data;
  return f;
}

// ---- Font ----

// Each Font has a library instance of its own, so that fonts of different threads never share
// FreeType state.
struct Font::Impl {
  // FreeType reads the font from this memory for as long as the face is open and makes no copy, so
  // the reference must be held here.
  std::shared_ptr<const FontBytes> data;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The size last set on the face; -1 means none yet, so the first render sets one.
  float size_px = -1;

  // The face belongs to the library and must go first. Either may still be null when parsing
  // stopped early.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the class, because destroying the unique_ptr needs the complete Impl.
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;
Font::~Font() = default;

std::expected<Font, std::string> Font::parse(std::shared_ptr<const FontBytes> data, long face_index) {
  auto impl = std::make_unique<Impl>();
  impl->data = std::move(data);
  if (FT_Error err = FT_Init_FreeType(&impl->library)) return std::unexpected(ft_error_text(err));
  const auto& bytes = impl->data->bytes;
  if (FT_Error err =
          FT_New_Memory_Face(impl->library, bytes.data(), FT_Long(bytes.size()), face_index, &impl->face))
    return std::unexpected(ft_error_text(err));
  // The full Unicode map, so characters beyond the BMP are found too.
  if (FT_Select_Charmap(impl->face, FT_ENCODING_UNICODE) != 0)
    return std::unexpected(std::string("font has no Unicode character map"));
  return Font(std::move(impl));
}

// FreeType answers 0 for a character the map lacks, and glyph 0 is the font's missing-glyph shape.
std::uint32_t Font::glyph_index(char32_t c) const { return FT_Get_Char_Index(impl_->face, FT_ULong(c)); }

std::string Font::family() const { return impl_->face->family_name ? impl_->face->family_name : ""; }
std::string Font::style() const { return impl_->face->style_name ? impl_->face->style_name : ""; }

// Gives nothing if the size or the glyph cannot be loaded. A glyph that loads but cannot be turned
// into grey coverage still returns its advance, so the text after it keeps its place.
std::optional<GlyphImage> Font::render(std::uint32_t glyph, float px) {
  FT_Face face = impl_->face;
  if (px != impl_->size_px) {
    // 26.6 fixed point: sizes keep their fraction to 1/64 pixel.
    const auto size = FT_F26Dot6(std::lround(std::clamp(px, 0.0f, 4096.0f) * 64.0f));
    // At 72 dpi one point is one pixel, so px can be passed as a point size: 20.5 px becomes 1312
    // units of 1/64.
    if (FT_Set_Char_Size(face, 0, size, 72, 72) != 0) return std::nullopt;
    impl_->size_px = px;
  }
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return std::nullopt;
  FT_GlyphSlot slot = face->glyph;
  GlyphImage out;
  // The unhinted advance in 16.16 fixed point: 786432 is 12 pixels. Keeping the fraction stops
  // rounding errors from adding up along a line.
  out.advance = float(slot->linearHoriAdvance) / 65536.0f;
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return out;
  const FT_Bitmap& bm = slot->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return out;
  out.xmin = slot->bitmap_left;
  out.width = int(bm.width);
  out.height = int(bm.rows);
  // bitmap_top counts up from the baseline to the top edge, so this is the bottom edge: top 5 and
  // height 7 give -2, two rows below the baseline.
  out.ymin = slot->bitmap_top - out.height;
  out.coverage.resize(std::size_t(out.width) * std::size_t(out.height));
  for (int j = 0; j < out.height; ++j) {
    // Source rows are pitch bytes apart, which may be more than the width; the copy packs them
    // without padding.
    const unsigned char* src = bm.buffer + std::ptrdiff_t(j) * bm.pitch;
    std::copy_n(src, out.width, out.coverage.begin() + std::ptrdiff_t(j) * out.width);
  }
  return out;
}

// ---- SharedFont ----

std::expected<std::shared_ptr<const SharedFont>, std::string> SharedFont::parse(
    std::shared_ptr<const FontBytes> data, long face_index) {
  auto font = Font::parse(data, face_index);
  if (!font) return std::unexpected(font.error());
  std::shared_ptr<SharedFont> shared(new SharedFont());
  shared->data_ = std::move(data);
  shared->face_index_ = face_index;
  shared->family_ = font->family();
  shared->style_ = font->style();
  // The whole character map, taken once, so that choosing a font needs no face at all.
  shared->bmp_.assign(0x10000, 0);
  FT_Face face = font->impl_->face;
  FT_UInt gid = 0;
  for (FT_ULong c = FT_Get_First_Char(face, &gid); gid != 0; c = FT_Get_Next_Char(face, c, &gid)) {
    if (c < 0x10000)
      shared->bmp_[c] = std::uint16_t(gid);
    else
      shared->astral_.emplace_back(char32_t(c), std::uint32_t(gid));
  }
  std::sort(shared->astral_.begin(), shared->astral_.end());
  return std::shared_ptr<const SharedFont>(std::move(shared));
}

// Characters below 0x10000 index a flat table; the rest are searched for. Returns 0 if the font
// lacks the character. The data does not change after parsing, so no lock is needed.
std::uint32_t SharedFont::glyph_index(char32_t c) const {
  if (c < 0x10000) return bmp_[c];
  auto it = std::lower_bound(astral_.begin(), astral_.end(), std::pair<char32_t, std::uint32_t>(c, 0));
  return it != astral_.end() && it->first == c ? it->second : 0;
}

std::expected<Font, std::string> SharedFont::checkout() const {
  {
    std::lock_guard lock(idle_mu_);
    if (!idle_.empty()) {
      Font f = std::move(idle_.back());
      idle_.pop_back();
      return f;
    }
  }
  // The lock is already released here, so opening a face does not hold up other threads at the
  // idle list.
  return open();
}

void SharedFont::give_back(Font face) const {
  // Enough idle faces for every printer worker to render at once; more are closed.
  constexpr std::size_t kMaxIdle = 16;
  // A face beyond the limit is closed when the parameter is destroyed. A kept face retains its
  // last size, which does no harm because render compares sizes before drawing.
  std::lock_guard lock(idle_mu_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(face));
}

// ---- FontSource ----

std::span<const std::string_view> FontSource::candidates() { return kCandidates; }

// A given path is tried alone: if it fails, the built-in candidates are not used in its place.
std::expected<Font, std::string> FontSource::load(std::optional<std::string_view> path) {
  if (path) {
    const std::array<std::string_view, 1> one{*path};
    return load_from(one);
  }
  return load_from(kCandidates);
}

std::expected<Font, std::string> FontSource::load_from(std::span<const std::string_view> paths) {
  std::vector<std::string> notes;
  for (std::string_view p : paths) {
    const std::string path(p);
    auto data = fsutil::read_all_bytes(path, fsutil::Links::Follow, kMaxFontFile);
    if (!data) {
      notes.push_back(fmt::format("{} (not found)", path));
      continue;
    }
    auto font = Font::parse(FontBytes::own(std::move(*data)));
    if (!font) {
      notes.push_back(fmt::format("{} ({})", path, font.error()));
      continue;
    }
    if (!font->has_char(kMongolianOe)) {
      notes.push_back(fmt::format("{} (no Mongolian glyphs)", path));
      continue;
    }
    logs::info(kTarget, "raster font loaded", {{"path", path}});
    return std::move(*font);
  }
  return std::unexpected(
      fmt::format("no usable font for raster printing. Tried: {}", fmt::join(notes, ", ")));
}

std::expected<std::shared_ptr<const SharedFont>, std::string> FontSource::parse_bundled(
    const BundledFont& font) {
  auto bytes = FontBytes::borrow(font.bytes);
  FT_Library library = nullptr;
  if (FT_Error err = FT_Init_FreeType(&library)) return std::unexpected(ft_error_text(err));
  // Index -1 only asks how many faces the collection holds.
  FT_Face probe = nullptr;
  FT_Error err = FT_New_Memory_Face(library, font.bytes.data(), FT_Long(font.bytes.size()), -1, &probe);
  if (err) {
    FT_Done_FreeType(library);
    return std::unexpected(ft_error_text(err));
  }
  const long faces = probe->num_faces;
  FT_Done_Face(probe);
  long found = -1;
  for (long i = 0; i < faces && found < 0; ++i) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, font.bytes.data(), FT_Long(font.bytes.size()), i, &face) != 0) continue;
    if (face->family_name && face->family_name == font.family) found = i;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  if (found < 0)
    return std::unexpected(fmt::format("no face of the family {} in the collection", font.family));
  return SharedFont::parse(std::move(bytes), found);
}

namespace {
// A failure is logged and becomes null, so printing carries on without that fallback.
std::shared_ptr<const SharedFont> parse_or_log(const BundledFont& font, std::string_view failure) {
  auto f = FontSource::parse_bundled(font);
  if (f) return *f;
  logs::error(kTarget, failure, {{"error", f.error()}});
  return nullptr;
}
}  // namespace

std::vector<std::shared_ptr<const SharedFont>> FontSource::load_fallbacks() {
  // Function statics: parsed once, under the language's one-time initialisation guard.
  static const std::shared_ptr<const SharedFont> cjk =
      parse_or_log(bundled_cjk(), "bundled CJK font failed to parse");
  static const std::shared_ptr<const SharedFont> kr =
      parse_or_log(bundled_kr(), "bundled Korean font failed to parse");
  std::vector<std::shared_ptr<const SharedFont>> out;
  if (cjk) out.push_back(cjk);
  if (kr) out.push_back(kr);
  return out;
}

// ---- drawing ----

void place_glyph(Canvas& canvas, const GlyphImage& g, float pen, long baseline, bool bold) {
  const long left = std::lround(pen) + g.xmin;
  // Rows count downwards but glyph heights upwards: with baseline 100, ymin -2 and height 7 the
  // glyph covers rows 95 to 101.
  const long top = baseline - (long(g.ymin) + g.height);
  for (int j = 0; j < g.height; ++j) {
    const long row = top + j;
    // The sign is tested before the cast, which would turn a negative row into a huge one.
    if (row < 0 || std::size_t(row) >= canvas.height()) continue;
    const std::uint8_t* src = g.coverage.data() + std::ptrdiff_t(j) * g.width;
    for (int i = 0; i < g.width; ++i) {
      // Coverage runs from 0 to 255, so a dot turns black from 76 on, about 30 percent. A
      // threshold below half keeps thin strokes visible.
      if (src[i] <= 75) continue;
      const long col = left + i;
      if (col >= 0) canvas.set(std::size_t(col), std::size_t(row));
      // Bold repeats the dot one column to the right. The advance stays the same, so measure holds
      // for bold text too.
      if (bold && col + 1 >= 0) canvas.set(std::size_t(col + 1), std::size_t(row));
    }
  }
}

// The fallback slots start empty; glyph_for fills one when a character first needs that font.
TextRenderer::TextRenderer(Font font, std::vector<std::shared_ptr<const SharedFont>> fallbacks, float px)
    : font_(std::move(font)), fallbacks_(std::move(fallbacks)), px_(px), fallback_faces_(fallbacks_.size()) {}

TextRenderer::~TextRenderer() {
  for (std::size_t k = 0; k < fallback_faces_.size(); ++k)
    if (fallback_faces_[k] && fallback_faces_[k]->has_value())
      fallbacks_[k]->give_back(std::move(**fallback_faces_[k]));
}

std::uint32_t TextRenderer::line_height() const {
  // A size of 20 px gives lines of 25 rows.
  const float l = std::ceil(px_ * 1.25f);
  // Saturating: a NaN or negative size has no height, a huge one the largest.
  if (!(l > 0)) return 0;
  return l >= 4294967295.0f ? 4294967295u : std::uint32_t(l);
}

// Returns 0 for the main font and k + 1 for fallback k. It is also 0 when no font has the
// character, so the main font's missing-glyph shape is printed.
std::size_t TextRenderer::font_for(char32_t c) const {
  if (font_.has_char(c)) return 0;
  for (std::size_t k = 0; k < fallbacks_.size(); ++k)
    if (fallbacks_[k]->has_char(c)) return k + 1;
  return 0;
}

// Fills the glyph cache and the fallback slots without a lock although it is const, so one
// renderer must not be used by two threads at once. A failed checkout stays in its slot and is not
// repeated.
const GlyphImage* TextRenderer::glyph_for(char32_t c) const {
  std::size_t slot = font_for(c);
  std::uint32_t gid = 0;
  Font* face = &font_;
  if (slot == 0) {
    gid = font_.glyph_index(c);
  } else {
    auto& opened = fallback_faces_[slot - 1];
    if (!opened) {
      // Built in place from checkout's result: moving a temporary in trips a false g++ 12
      // -Wfree-nonheap-object warning in optimised builds.
      struct Checkout {
        const SharedFont& font;
        operator std::expected<Font, std::string>() const { return font.checkout(); }
      };
      opened.emplace(Checkout{*fallbacks_[slot - 1]});
    }
    if (opened->has_value()) {
      face = &**opened;
      gid = fallbacks_[slot - 1]->glyph_index(c);
    } else {
      slot = 0;  // the primary font's missing-glyph shape
    }
  }
  // Glyph indices repeat between fonts, so the font slot goes in the upper half: slot 1 with glyph
  // 5 gives 0x100000005.
  const std::uint64_t key = (std::uint64_t(slot) << 32) | gid;
  auto it = glyphs_.find(key);
  // A failed render is cached as an empty entry, so it is not attempted again for the same glyph.
  if (it == glyphs_.end()) it = glyphs_.emplace(key, face->render(gid, px_)).first;
  return it->second ? &*it->second : nullptr;
}

float TextRenderer::advance(char32_t c) const {
  const GlyphImage* g = glyph_for(c);
  return g ? g->advance : 0;
}

std::uint32_t TextRenderer::measure(std::string_view text) const {
  float width = 0;
  for (std::size_t i = 0; i < text.size();)
    if (const GlyphImage* g = glyph_for(text::next(text, i))) width += g->advance;
  const float w = std::ceil(width);
  if (!(w > 0)) return 0;
  return w >= 4294967295.0f ? 4294967295u : std::uint32_t(w);
}

std::uint32_t TextRenderer::draw_line_at(Canvas& canvas, std::string_view text, std::size_t x, std::size_t y,
                                         bool bold) const {
  const std::uint32_t height = line_height();
  canvas.reserve_rows(y > SIZE_MAX - height ? SIZE_MAX : y + height);
  // A page past the row limit can never be printed: keep counting its rows, skip the glyphs.
  if (canvas.height() > kMaxRows) return height;
  const long baseline = long(std::min<std::size_t>(y, LONG_MAX / 2)) + std::lround(px_ * 0.8f);
  float pen = float(x);
  for (std::size_t i = 0; i < text.size();) {
    const GlyphImage* g = glyph_for(text::next(text, i));
    if (!g) continue;
    place_glyph(canvas, *g, pen, baseline, bold);
    pen += g->advance;
  }
  return height;
}

}  // namespace zarvo_core::escpos::raster
