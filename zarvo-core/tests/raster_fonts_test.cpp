/*
 * Checks how text becomes dots: finding a usable font, choosing a font for each character, and
 * placing glyphs on a Canvas. FontSource supplies a primary font and shared fallbacks,
 * TextRenderer combines them at one pixel size, and drawn lines are compared as Bitmaps through
 * picture(). Expected pictures are often built a second way, by drawing pieces or setting dots by
 * hand. The tests need the DejaVu fonts at the two fixed paths, and the golden test also needs its
 * stored picture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/text.hpp"
#include "escpos/raster/fonts.hpp"
#include "logs/capture.hpp"
#include "support/raster_decode.hpp"
#include "support/sandbox.hpp"

namespace raster = zarvo_core::escpos::raster;
namespace logs = zarvo_core::logs;
using raster::Canvas;
using raster::FontSource;
using raster::SharedFont;
using raster::TextRenderer;
using zarvo_test::Bitmap;
using zarvo_test::picture;

namespace {

constexpr std::string_view kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::string_view kDejaVuMath = "/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf";

raster::Font dejavu() { return FontSource::load(kDejaVu).value(); }

// Goes straight to SharedFont::parse, because FontSource refuses a font without Ө and the math
// font would not get through. The bytes are copied into a vector of their own, so the font does
// not depend on the temporary string.
std::shared_ptr<const SharedFont> shared_file(std::string_view path) {
  return SharedFont::parse(raster::FontBytes::own([&] {
           const std::string s = zarvo_test::read_file(std::string(path));
           return std::vector<std::uint8_t>(s.begin(), s.end());
         }()))
      .value();
}

TextRenderer standard(float px = 24.0f) { return TextRenderer(dejavu(), FontSource::load_fallbacks(), px); }

TEST(FontSource, FindsTheSystemFontAndLogsWhichOne) {
  logs::Capture cap;
  auto font = FontSource::load();
  ASSERT_TRUE(font) << font.error();
  EXPECT_TRUE(font->has_char(U'Ө'));
  auto ev = cap.find("raster font loaded");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].level, logs::Level::Info);
  EXPECT_EQ(ev[0].target, "zarvo_core::escpos::raster");
  EXPECT_EQ(ev[0].field("path"), std::string(kDejaVu));
  // The list's length and this position are pinned: adding or moving a candidate means changing
  // the numbers here.
  ASSERT_EQ(FontSource::candidates().size(), 16u);
  EXPECT_EQ(FontSource::candidates()[9], kDejaVu);
}

TEST(FontSource, NamesWhyEachCandidateFailed) {
  zarvo_test::TempDir dir;
  // The file exists and has content, so its failure comes from parsing and not from a missing or
  // empty file.
  zarvo_test::write_file(dir / "notes.txt", std::string(4096, 'x'));
  const std::string text_file = (dir / "notes.txt").string();
  const std::string folder = dir.path().string();

  auto missing = FontSource::load("/nonexistent/font.ttf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no usable font for raster printing. Tried: /nonexistent/font.ttf (not found)");

  // DejaVu Math parses but has no Ө: skipped even though it is a good font.
  const std::string_view list[] = {"/nonexistent/font.ttf", folder, text_file, kDejaVuMath};
  auto none = FontSource::load_from(list);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no usable font for raster printing. Tried: /nonexistent/font.ttf (not found), " +
                              folder + " (not found), " + text_file + " (unknown file format), " +
                              std::string(kDejaVuMath) + " (no Mongolian glyphs)");

  // A refused candidate does not stop the search: the math font is passed over and the font logged
  // as loaded is the one after it.
  const std::string_view later[] = {kDejaVuMath, kDejaVu};
  logs::Capture cap;
  EXPECT_TRUE(FontSource::load_from(later));
  EXPECT_EQ(cap.find("raster font loaded").at(0).field("path"), std::string(kDejaVu));
}

TEST(FontSource, BuiltInFallbacksAreChineseThenKoreanParsedOnce) {
  logs::Capture cap;
  auto first = FontSource::load_fallbacks();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]->family(), "Noto Sans CJK SC");
  EXPECT_EQ(first[1]->family(), "Noto Sans CJK KR");
  EXPECT_EQ(first[0]->style(), "Thin");
  auto again = FontSource::load_fallbacks();
  // Comparing addresses, not names, shows that the second call hands out the same parsed fonts.
  EXPECT_EQ(again[0].get(), first[0].get());
  EXPECT_EQ(again[1].get(), first[1].get());
  EXPECT_EQ(cap.count("bundled CJK font failed to parse"), 0u);

  auto bad = FontSource::parse_bundled({FontSource::bundled_cjk().bytes.first(1000), "Noto Sans CJK SC"});
  EXPECT_FALSE(bad);
}

TEST(TextRenderer, ChoosesThePrimaryThenTheFirstFallbackThatHasTheCharacter) {
  const TextRenderer r = standard();
  // The result is an index: 0 is the primary font and n is the nth fallback, so 1 means
  // fallbacks[0].
  EXPECT_EQ(r.font_for(U'A'), 0u);
  EXPECT_EQ(r.font_for(U'Ө'), 0u);
  EXPECT_EQ(r.font_for(U'ү'), 0u);
  EXPECT_EQ(r.font_for(U'中'), 1u);
  EXPECT_EQ(r.font_for(U'한'), 1u);          // the Chinese face of the collection has Hangul too
  EXPECT_EQ(r.font_for(U'\U0010FFFD'), 0u);  // nobody has it: the primary's missing glyph

  // List order decides between fallbacks that both have a character.
  auto fallbacks = FontSource::load_fallbacks();
  auto math = shared_file(kDejaVuMath);
  ASSERT_TRUE(math->has_char(U'\U0001D400'));
  ASSERT_FALSE(dejavu().has_char(U'\U0001D400'));
  // The fallbacks are now math, Korean and Chinese, numbered 1, 2 and 3. Both CJK faces have 한 and
  // 中, so 2 wins just by coming first.
  const TextRenderer ordered(dejavu(), {math, fallbacks[1], fallbacks[0]}, 24.0f);
  EXPECT_EQ(ordered.font_for(U'\U0001D400'), 1u);
  EXPECT_EQ(ordered.font_for(U'한'), 2u);
  EXPECT_EQ(ordered.font_for(U'中'), 2u);
  EXPECT_EQ(ordered.font_for(U'Ж'), 0u);
}

// Draws one character with a renderer whose only font is `font`, at the pen position the mixed
// line gives it.
void draw_alone(Canvas& c, raster::Font font, char32_t ch, float pen, float px) {
  std::string utf8;
  zarvo_core::text::append_utf8(utf8, ch);
  // With no fallbacks the given font has to draw the character itself. The pen is rounded here
  // because draw_line_at takes a whole column, while a line advances in fractions.
  TextRenderer(std::move(font), {}, px).draw_line_at(c, utf8, std::size_t(std::lround(pen)), 0, false);
}

TEST(TextRenderer, MixedLineDrawsEachScriptFromItsFont) {
  const float px = 24.0f;
  const TextRenderer r = standard(px);
  const std::string line = "Aж Өү 中骨 한";
  const std::u32string cs = U"Aж Өү 中骨 한";
  Canvas mixed(576);
  EXPECT_EQ(r.draw_line_at(mixed, line, 10, 0, false), 30u);

  auto fallbacks = FontSource::load_fallbacks();
  Canvas pieces(576);
  // The pen stays a float and is rounded only for drawing. Rounding each advance would let the
  // error add up and shift later characters away from where the mixed line puts them.
  float pen = 10;
  for (char32_t ch : cs) {
    const bool cjk = ch == U'中' || ch == U'骨' || ch == U'한';
    EXPECT_EQ(r.font_for(ch), cjk ? 1u : 0u);
    draw_alone(pieces, cjk ? fallbacks[0]->open().value() : dejavu(), ch, pen, px);
    pen += r.advance(ch);
  }
  EXPECT_EQ(picture(mixed), picture(pieces));
  EXPECT_EQ(r.measure(line), std::uint32_t(std::ceil(pen - 10)));

  // The Korean face draws 骨 differently from the Chinese one: the choice is visible.
  Canvas sc(64), kr(64);
  draw_alone(sc, fallbacks[0]->open().value(), U'骨', 0, px);
  draw_alone(kr, fallbacks[1]->open().value(), U'骨', 0, px);
  EXPECT_NE(picture(sc), picture(kr));
}

TEST(TextRenderer, MissingCharactersDrawThePrimaryMissingGlyph) {
  const TextRenderer r = standard();
  Canvas a(100), b(100), blank(100);
  r.draw_line_at(a, "\xF4\x8F\xBF\xBD", 0, 0, false);  // U+10FFFD
  r.draw_line_at(b, "\xF4\x8F\xBF\xBE", 0, 0, false);  // U+10FFFE
  r.draw_line_at(blank, "", 0, 0, false);
  // Without this check two empty pictures would also compare equal on the next line.
  EXPECT_GT(picture(a).black(), 0u);
  EXPECT_EQ(picture(a), picture(b));
  Canvas invalid(100), replacement(100);
  r.draw_line_at(invalid, "\xFF", 0, 0, false);  // not UTF-8: drawn as U+FFFD
  r.draw_line_at(replacement, "\xEF\xBF\xBD", 0, 0, false);
  EXPECT_EQ(picture(invalid), picture(replacement));
  EXPECT_EQ(picture(blank).black(), 0u);
  EXPECT_EQ(blank.height(), 30u);
  EXPECT_EQ(r.measure(""), 0u);
}

TEST(TextRenderer, LineHeightAndBaselineFollowTheSize) {
  struct Case {
    float px;
    std::uint32_t height;
  };
  // Heights are px × 1.25 rounded up: 21.333334 gives 26.67, so 27, and 26.074074 gives 32.59, so
  // 33.
  for (auto c : {Case{24.0f, 30}, Case{21.333334f, 27}, Case{29.333334f, 37}, Case{26.074074f, 33}}) {
    const TextRenderer r(dejavu(), {}, c.px);
    Canvas canvas(576);
    // The page has 5 rows and the line is drawn at row 3, so at 24 px it must grow to 3 + 30 = 33
    // rows, not to 5 + 30.
    canvas.feed(5);
    EXPECT_EQ(r.draw_line_at(canvas, "H", 0, 3, false), c.height);
    EXPECT_EQ(canvas.height(), 3 + c.height);
    // "H" sits on the baseline: its lowest dot is the row just above y + round(px × 0.8).
    std::size_t lowest = 0;
    for (std::size_t y = 0; y < canvas.height(); ++y)
      for (std::uint32_t x = 0; x < 40; ++x)
        if (canvas.dot(x, y)) lowest = y;
    // At 24 px the baseline offset is round(19.2) = 19, so the lowest dot is in row 3 + 19 - 1 =
    // 21.
    EXPECT_EQ(lowest, 3 + std::size_t(std::lround(c.px * 0.8f)) - 1) << c.px;
  }
}

TEST(PlaceGlyph, ThresholdBoldAndClipping) {
  raster::GlyphImage g;
  g.width = 4;
  g.height = 2;
  g.xmin = 1;
  g.ymin = 0;
  // 75 and 76 lie on either side of the cut-off: 75 stays white and 76 turns black, which is about
  // 30% of full coverage.
  g.coverage = {75, 76, 255, 0,  //
                0,  0,  0,   200};
  Canvas c(8);
  c.feed(4);
  raster::place_glyph(c, g, 0.5f, 3, false);  // round(0.5) = 1: columns start at 2, rows 1 and 2
  Bitmap expect(8, 4);
  expect.set(3, 1);
  expect.set(4, 1);
  expect.set(5, 2);
  EXPECT_EQ(picture(c), expect);

  Canvas bold(8);
  bold.feed(4);
  raster::place_glyph(bold, g, 0.5f, 3, true);
  // Bold repeats each black dot one column to the right: row 1 goes from 3, 4 to 3, 4, 5 and row 2
  // from 5 to 5, 6.
  expect.set(5, 1);
  expect.set(6, 2);
  EXPECT_EQ(picture(bold), expect);

  // Clipped at every edge, and the page does not grow: the glyph's second row falls below the
  // page; a dot left of it vanishes while its bold twin at column 0 stays.
  Canvas edge(4);
  edge.feed(1);
  raster::place_glyph(edge, g, -3.0f, 2, true);  // columns -1, 0 (+ bold 0, 1)
  raster::place_glyph(edge, g, 1.0f, 2, true);   // columns 3, 4 (+ bold 4, 5)
  EXPECT_EQ(edge.height(), 1u);
  Bitmap e(4, 1);
  e.set(0, 0);
  e.set(1, 0);
  e.set(3, 0);
  EXPECT_EQ(picture(edge), e);
}

TEST(TextRenderer, BoldWidensEveryDotByOneColumn) {
  const TextRenderer r = standard();
  Canvas plain(200), bold(200);
  r.draw_line_at(plain, "Өндөгтэй", 0, 0, false);
  r.draw_line_at(bold, "Өндөгтэй", 0, 0, true);
  // Dots are read from one copy and written to the other. With a single bitmap the scan would meet
  // each new dot again at the next column and smear it to the right edge.
  Bitmap widened = picture(plain);
  const Bitmap p = picture(plain);
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x)
      if (p.at(x, y)) widened.set(x + 1, y);
  EXPECT_EQ(picture(bold), widened);
}

TEST(TextRenderer, RenderersShareTheFallbacksAcrossThreads) {
  const std::string line = "Өндөгтэй хуушуур 中文 한국어 骨";
  Canvas reference(576);
  standard().draw_line_at(reference, line, 4, 0, true);
  // Sized before any thread starts: each thread writes its own element by reference, so the vector
  // must not grow and no lock is needed.
  std::vector<Bitmap> results(8);
  std::vector<std::thread> threads;
  for (auto& out : results)
    threads.emplace_back([&] {
      const TextRenderer r = standard();
      Canvas c(576);
      // Every pass draws over the same place, and drawing only adds black dots, so five passes
      // must equal the single reference draw.
      for (int k = 0; k < 5; ++k) r.draw_line_at(c, line, 4, 0, true);
      out = picture(c);
    });
  for (auto& t : threads) t.join();
  for (const auto& b : results) EXPECT_EQ(b, picture(reference));
}

// A mixed-script line as the printer gets it, kept as a small PBM to look at.
TEST(TextRenderer, MixedScriptLineMatchesItsGolden) {
  const TextRenderer r = standard();
  Canvas c(576);
  // Starting each line at the current height puts it directly below the last one: 4 + 30 + 30 + 4
  // makes a page of 68 rows.
  c.feed(4);
  r.draw_line_at(c, "Өндөгтэй хуушуур ×2 — 中文 한국어", 4, c.height(), false);
  r.draw_line_at(c, "Ширээ: 12  Зөөгч: Болд", 4, c.height(), true);
  c.feed(4);
  // The picture goes through the printer commands and back, so the golden covers the encoding too.
  // GS v 0 keeps the exact height, where ESC * would pad 68 rows to 72.
  auto job = zarvo_test::decode_escpos(c.try_to_escpos_with(false).value());
  ASSERT_TRUE(job);
  const Bitmap got = job->images.at(0).bitmap;
  const auto golden = zarvo_test::fixture("raster/mixed_line.pbm");
  if (std::getenv("ZARVO_UPDATE_GOLDEN")) zarvo_test::write_file(golden, got.to_pbm());
  auto want = Bitmap::from_pbm(zarvo_test::read_file(golden));
  ASSERT_TRUE(want) << "missing golden " << golden;
  EXPECT_EQ(got, *want);
}

}  // namespace
