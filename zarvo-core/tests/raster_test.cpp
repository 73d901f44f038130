/*
 * Checks the black-and-white page and its printer encodings down to single dots and bytes. A
 * Canvas is filled through feed, set, draw_bitmap or draw_qr and turned into ESC/POS bytes with GS
 * v 0 or ESC *; the bytes are then decoded and compared with picture() of the same canvas. Small
 * pages are also pinned byte by byte, so a mistake shared by encoder and decoder would still show.
 * Whole jobs from bitmap_to_escpos and QR codes read back by zbar complete the path.
 */
#include "escpos/raster.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/base64.hpp"
#include "models/printer.hpp"
#include "support/raster_decode.hpp"
#include "support/sandbox.hpp"

namespace raster = zarvo_core::escpos::raster;
using raster::Bytes;
using raster::Canvas;
using zarvo_test::Bitmap;
using zarvo_test::picture;

namespace {

// The rows are fed first because set() drops dots below the page. A seed gives the same picture on
// every platform, as the C++ standard fixes the output of mt19937; about one dot in three is
// black.
Canvas random_canvas(std::uint32_t width, std::size_t rows, unsigned seed) {
  Canvas c(width);
  c.feed(rows);
  std::mt19937 rng(seed);
  for (std::size_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      if (rng() % 3 == 0) c.set(x, y);
  return c;
}

// Uses EXPECT because ASSERT cannot leave a function that returns a value. A failed decode
// therefore yields an empty job, and callers must check the number of images before indexing.
zarvo_test::DecodedJob decode(const Bytes& bytes) {
  auto job = zarvo_test::decode_escpos(bytes);
  EXPECT_TRUE(job) << job.error();
  return job ? *job : zarvo_test::DecodedJob{};
}

// Does no bounds check: from + n must stay within b, so tests assert the total size first.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from + n));
}

// Rows take whole bytes, so 20 dots need (20 + 7) / 8 = 3 bytes, and two such rows make 6 bytes
// before encoding.
std::string bitmap_base64(std::uint32_t width, std::size_t rows, std::uint8_t fill) {
  return zarvo_core::base64::encode(std::vector<std::uint8_t>((width + 7) / 8 * rows, fill));
}

TEST(CanvasWidth, FollowsPaperAndResolution) {
  using zarvo_core::models::Dpi;
  using zarvo_core::models::PaperWidth;
  // These are printable dots, not the full paper: 576 dots at 203 dpi are about 72 mm of an 80 mm
  // roll.
  EXPECT_EQ(raster::canvas_width(PaperWidth::Mm80, Dpi::D203), 576u);
  EXPECT_EQ(raster::canvas_width(PaperWidth::Mm58, Dpi::D203), 384u);
  EXPECT_EQ(raster::canvas_width(PaperWidth::Mm80, Dpi::D180), 512u);
  EXPECT_EQ(raster::canvas_width(PaperWidth::Mm58, Dpi::D180), 344u);
}

TEST(Canvas, GrowsOnlyDownwardsWithWhiteRows) {
  Canvas c(16);
  EXPECT_EQ(c.height(), 0u);
  c.feed(3);
  c.set(5, 2);
  // reserve_rows takes a total height, not an amount to add: 2 is below the present 3 and changes
  // nothing, while 5 adds two rows.
  c.reserve_rows(2);
  EXPECT_EQ(c.height(), 3u);
  c.reserve_rows(5);
  EXPECT_EQ(c.height(), 5u);
  EXPECT_TRUE(c.dot(5, 2));
  EXPECT_EQ(picture(c).black(), 1u);
  c.set(16, 0);  // off the page: dropped
  c.set(0, 5);
  EXPECT_EQ(picture(c).black(), 1u);
}

TEST(Canvas, StopsStoringRowsPastTheLimitButKeepsTheTrueHeight) {
  Canvas c(576);
  // The height goes on counting after storage stops, so the refusal can report the real size:
  // 1,000,000 × 25.4 / 203 is about 125,123 mm.
  c.feed(1'000'000);
  EXPECT_EQ(c.height(), 1'000'000u);
  EXPECT_EQ(c.stored_rows(), raster::kMaxRows);
  c.set(3, 999'999);  // nothing to draw on, nothing allocated
  EXPECT_FALSE(c.dot(3, 999'999));
  auto r = c.try_to_escpos_with(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "image is 1000000 dots tall (~125123mm of paper); refusing to print — this is almost certainly a "
            "layout "
            "bug");
  c.feed(SIZE_MAX);  // saturates instead of wrapping to a short page
  EXPECT_EQ(c.height(), SIZE_MAX);
}

TEST(Encode, GsV0SendsBandsOf24RowsThatDecodeToTheCanvas) {
  const Canvas c = random_canvas(576, 25, 1);
  const Bytes out = c.try_to_escpos_with(false).value();
  // 25 rows make a band of 24 and a band of 1. Each has an 8-byte header and 576 / 8 = 72 bytes a
  // row: 8 + 1728 + 8 + 72 = 1816.
  ASSERT_EQ(out.size(), 8 + 24 * 72 + 8 + 72u);
  // After the four command bytes come two little-endian numbers: bytes per row, 0x0048 = 72, and
  // rows, 0x0018 = 24.
  EXPECT_EQ(slice(out, 0, 8), (Bytes{0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x18, 0x00}));
  EXPECT_EQ(slice(out, 8 + 24 * 72, 8), (Bytes{0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x01, 0x00}));
  auto job = decode(out);
  ASSERT_EQ(job.images.size(), 1u);
  EXPECT_EQ(job.images[0].bands, 2u);
  EXPECT_EQ(job.images[0].bitmap, picture(c));
}

TEST(Encode, GsV0PadsTheLastByteOfARowWithWhite) {
  Canvas c(13);
  c.feed(2);
  for (std::uint32_t x = 0; x < 13; ++x) c.set(x, 1);
  const Bytes out = c.try_to_escpos_with(false).value();
  // 13 dots take two bytes: FF holds the first eight, and F8 is 11111 followed by three white
  // padding bits.
  EXPECT_EQ(out, (Bytes{0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xF8}));
}

TEST(Encode, EscStarSendsColumnsOfThreeBytesPerBand) {
  Canvas c(576);
  c.feed(25);
  for (std::uint32_t x = 0; x < 576; x += 2) c.set(x, 24);  // the second band's only row
  c.set(0, 0);
  c.set(1, 23);
  const Bytes out = c.try_to_escpos_with(true).value();
  // A band is 5 header bytes, 576 columns of 3 bytes, and the line feed that moves the paper on.
  const std::size_t band = 5 + 1728 + 1;
  ASSERT_EQ(out.size(), 3 + 2 * band + 2);
  // Line spacing is set to 24 dots so that each line feed moves exactly one band. ESC 2 restores
  // the default at the end, or later text would keep this spacing.
  EXPECT_EQ(slice(out, 0, 3), (Bytes{0x1B, 0x33, 0x18}));
  EXPECT_EQ(slice(out, 3, 5), (Bytes{0x1B, 0x2A, 0x21, 0x40, 0x02}));
  // A column's three bytes run from top to bottom, highest bit first: row 0 gives 80 00 00 in
  // column 0, and row 23 gives 00 00 01 in column 1.
  EXPECT_EQ(slice(out, 3 + 5, 6), (Bytes{0x80, 0x00, 0x00, 0x00, 0x00, 0x01}));  // columns 0 and 1
  EXPECT_EQ(out[3 + band - 1], 0x0A);
  EXPECT_EQ(slice(out, 3 + band, 5), (Bytes{0x1B, 0x2A, 0x21, 0x40, 0x02}));
  EXPECT_EQ(slice(out, 3 + band + 5, 6), (Bytes{0x80, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(slice(out, out.size() - 3, 3), (Bytes{0x0A, 0x1B, 0x32}));

  const Canvas r = random_canvas(200, 50, 2);
  auto job = decode(r.try_to_escpos_with(true).value());
  EXPECT_EQ((std::vector<std::string>{"ESC 3 24", "IMAGE", "ESC 2"}), job.tokens);
  ASSERT_EQ(job.images.size(), 1u);
  EXPECT_EQ(job.images[0].bands, 3u);
  EXPECT_EQ(job.images[0].bitmap.crop_rows(0, 50), picture(r));
  // ESC * sends whole bands: 50 rows take three bands of 24, which is 72, so the last 22 must be
  // white.
  EXPECT_EQ(job.images[0].bitmap.crop_rows(50, 22).black(), 0u);
}

TEST(Encode, EmptyPageIsNoBytesAndTheRowLimitHoldsInBothModes) {
  for (bool esc_star : {false, true}) {
    EXPECT_TRUE(Canvas(576).try_to_escpos_with(esc_star).value().empty());
    Canvas c(8);
    c.feed(8000);
    EXPECT_TRUE(c.try_to_escpos_with(esc_star));
    c.feed(1);
    auto r = c.try_to_escpos_with(esc_star);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "image is 8001 dots tall (~1001mm of paper); refusing to print — this is almost certainly a "
              "layout bug");
  }
}

TEST(DrawBitmap, PlacesMostSignificantBitLeftAndClipsAtTheRightEdge) {
  Canvas one(8);
  EXPECT_EQ(one.draw_bitmap(zarvo_core::base64::encode(std::string_view("\x80\x7F\xFF")), 1, 0).value(), 3u);
  // With a width of 1 just the top bit of each byte counts: 80 and FF are black, 7F is white
  // although its other seven bits are set.
  EXPECT_EQ(picture(one).black(), 2u);
  EXPECT_TRUE(one.dot(0, 0));
  EXPECT_FALSE(one.dot(0, 1));
  EXPECT_TRUE(one.dot(0, 2));

  Canvas c(16);
  c.feed(1);
  // 20 dots wide, rows of 3 bytes, all black, drawn at x = 4: columns 4..15 only.
  EXPECT_EQ(c.draw_bitmap("\n" + bitmap_base64(20, 2, 0xFF) + "\r\n", 20, 4).value(), 2u);
  EXPECT_EQ(c.height(), 3u);
  for (std::uint32_t x = 0; x < 16; ++x) EXPECT_EQ(c.dot(x, 1), x >= 4) << x;
  EXPECT_EQ(picture(c).black(), 24u);  // padding bits past the width are ignored

  // Beyond the page: no dots, but the rows are taken.
  EXPECT_EQ(c.draw_bitmap(bitmap_base64(8, 4, 0xFF), 8, 16).value(), 4u);
  EXPECT_EQ(c.height(), 7u);
  EXPECT_EQ(picture(c).black(), 24u);
}

TEST(BitmapToEscpos, WrapsTheImageAsAWholeJob) {
  const std::string data = bitmap_base64(16, 30, 0xAA);
  auto plain = raster::bitmap_to_escpos(data, 16, false, false).value();
  EXPECT_EQ(plain.second, 30u);
  auto job = decode(plain.first);
  EXPECT_EQ((std::vector<std::string>{"ESC @", "IMAGE", "LF", "LF", "LF"}), job.tokens);
  ASSERT_EQ(job.images.size(), 1u);
  EXPECT_FALSE(job.images[0].esc_star);
  EXPECT_EQ(job.images[0].bitmap.black(), 8u * 30);

  auto cut = raster::bitmap_to_escpos(data, 16, true, true).value();
  job = decode(cut.first);
  EXPECT_EQ((std::vector<std::string>{"ESC @", "ESC 3 24", "IMAGE", "ESC 2", "LF", "LF", "LF", "GS V A 0"}),
            job.tokens);
  EXPECT_TRUE(job.images[0].esc_star);
  // ESC * pads the 30 rows to 48, hence the crop. 0xAA is every other dot, so 8 of 16 in each row.
  EXPECT_EQ(job.images[0].bitmap.crop_rows(0, 30).black(), 8u * 30);
}

TEST(BitmapToEscpos, RefusesBadImagesWithTheirMessages) {
  struct Case {
    std::string data;
    std::uint32_t width;
    std::string error;
  };
  const std::string ok = bitmap_base64(8, 2, 0xFF);
  // In "//8=" the last digit carries two spare zero bits, while "//9=" sets one of them and is
  // refused. White space is trimmed from the ends but not accepted in the middle, as the error at
  // offset 4 shows.
  const Case cases[] = {
      {ok, 0, "width 0 is not a usable dot width"},
      {ok, 4097, "width 4097 is not a usable dot width"},
      {"//8", 8, "data is not valid base64: length 3 is not a multiple of 4 (padding is required)"},
      {"//8=\n//8=", 8, "data is not valid base64: invalid character byte 0x0A at offset 4"},
      {"//9=", 8, "data is not valid base64: non-zero trailing bits at offset 2"},
      {"", 8, "image is empty"},
      {" \n\t\u3000", 8, "image is empty"},
      {bitmap_base64(8, 5, 0), 16, "image data is 5 bytes, not a whole number of 2-byte rows for width 16"},
      {bitmap_base64(8, 8001, 0), 8,
       "image is 8001 dots tall (~1001mm of paper); refusing to print — this is almost certainly a layout "
       "bug"},
  };
  for (const auto& c : cases) {
    auto r = raster::bitmap_to_escpos(c.data, c.width, true, false);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(raster::bitmap_to_escpos(bitmap_base64(4096, 1, 0), 4096, true, true));
  EXPECT_TRUE(raster::bitmap_to_escpos(bitmap_base64(8, 8000, 0), 8, true, true));
}

TEST(DrawQr, SizesTheSymbolWithItsQuietZoneAndRefusesWhatDoesNotFit) {
  Canvas c(384);
  EXPECT_EQ(c.draw_qr("", 5).error(), "no data to encode");
  // Byte mode at level M: 287 bytes are version 12 (65 modules), 288 need version 13 (69).
  EXPECT_EQ(c.draw_qr(std::string(287, 'a'), 5).value(), 365u);
  // 65 modules plus 4 white ones on each side are 73, times 5 dots is 365. Version 13 needs (69 +
  // 8) × 5 = 385, one dot more than the paper.
  EXPECT_EQ(c.height(), 365u);
  auto wide = c.draw_qr(std::string(288, 'a'), 5);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), "QR needs 385 dots at 5x (including quiet zone) but the paper is 384 wide");
  // A refused code must leave the page as it was, so the height has not moved.
  EXPECT_EQ(c.height(), 365u);
  auto big = c.draw_qr(std::string(3000, 'a'), 1);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().starts_with("cannot encode QR: ")) << big.error();

  Canvas exact(29 * 2);  // version 1 is 21 modules: 29 with the quiet zone
  EXPECT_EQ(exact.draw_qr("1", 2).value(), 58u);
  Canvas narrow(57);
  EXPECT_FALSE(narrow.draw_qr("1", 2));

  Canvas none(100);
  EXPECT_EQ(none.draw_qr("anything", 0).value(), 0u);
  EXPECT_EQ(none.height(), 0u);
}

TEST(DrawQr, KeepsTheQuietZoneWhiteAndCentresUnlessPlaced) {
  Canvas c(100);
  c.feed(3);
  const std::size_t size = c.draw_qr("12345", 2).value();  // version 1: 58 dots
  ASSERT_EQ(size, 58u);
  const Bitmap b = picture(c);
  const std::uint32_t left = (100 - 58) / 2;
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < b.width; ++x) {
      // The quiet zone is 4 modules × 2 dots = 8, so the 42 dots of the symbol itself span offsets
      // 8 to 49, counted from left across and from the 3 fed rows down.
      const bool inside = y >= 3 + 8 && y < 3 + 50 && x >= left + 8 && x < left + 50;
      if (!inside) {
        EXPECT_FALSE(b.at(x, y)) << x << "," << y;
      }
    }
  // The finder pattern's corner module is dark.
  EXPECT_TRUE(b.at(left + 8, 3 + 8));

  Canvas placed(100);
  placed.draw_qr("12345", 2, 90);  // runs off the right edge: cut, not wrapped
  // The quiet zone ends at 90 + 8 = 98, which leaves room for two columns of the symbol. A write
  // that wrapped would put the third one in column 0.
  EXPECT_TRUE(placed.dot(98, 8));
  EXPECT_FALSE(placed.dot(0, 8));
}

TEST(DrawQr, ZbarReadsEveryCodeBackInBothCommands) {
  const std::string texts[] = {
      "0123456789012345",
      "ZARVO-42 $%*+-./:",
      "https://zarvo.invalid/delivery?code=AB12&x=1",
      "Өндөгтэй хуушуур, 2 ширхэг",
      std::string("bytes\0with a NUL", 16),
  };
  for (std::uint32_t width : {384u, 576u}) {
    for (bool esc_star : {false, true}) {
      for (const auto& t : texts) {
        if (t.find('\0') != std::string::npos) continue;  // zbar prints it as text; checked below
        Canvas c(width);
        c.feed(10);
        ASSERT_TRUE(c.draw_qr(t, width == 384 ? 3 : 5)) << t;
        c.feed(10);
        auto job = decode(c.try_to_escpos_with(esc_star).value());
        ASSERT_EQ(job.images.size(), 1u);
        EXPECT_EQ(zarvo_test::read_qr_codes(job.images[0].bitmap), std::vector<std::string>{t})
            << t << " width " << width << (esc_star ? " ESC *" : " GS v 0");
      }
    }
  }
  // A NUL does not cut the data short.
  Canvas c(384);
  ASSERT_TRUE(c.draw_qr(texts[4], 4));
  auto codes = zarvo_test::read_qr_codes(picture(c));
  ASSERT_EQ(codes.size(), 1u);
  // The length is what counts: 16 bytes went in, and stopping at the NUL would leave 5.
  EXPECT_EQ(codes[0].size(), 16u);
}

}  // namespace
