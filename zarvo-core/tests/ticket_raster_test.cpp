/*
 * Checks raster tickets from the size table up to the finished printer job. The helpers build a
 * station and an order; tests then either draw onto a canvas with draw_preview or render a whole
 * job and decode its bytes back into command tokens and bitmaps. Expected pictures come from
 * geometry, from a second canvas drawn by hand, or from a golden file. The last tests cover
 * render_configured, which picks between the raster and the text path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "escpos/raster/fonts.hpp"
#include "logs/capture.hpp"
#include "printers/ticket.hpp"
#include "support/builders.hpp"
#include "support/raster_decode.hpp"
#include "support/sandbox.hpp"

namespace zarvo_core::printers::ticket {
namespace {

namespace raster = escpos::raster;
using models::Density;
using models::Dpi;
using models::FontSize;
using models::Order;
using models::OrderItem;
using models::PaperWidth;
using models::PrinterConfig;
using models::PrinterType;
using models::TicketGap;
using zarvo_test::Bitmap;
using zarvo_test::picture;

// Fixes the local zone for each test, so printed times do not depend on the machine. POSIX zone
// strings count westward, so "ULAT-8" is UTC+8 and 06:30Z reads as 14:30.
class RasterTicket : public ::testing::Test {
 protected:
  zarvo_test::ScopedTimeZone tz_{"ULAT-8"};
};

PrinterConfig station(PaperWidth paper = PaperWidth::Mm80, Dpi dpi = Dpi::D203) {
  auto s = zarvo_test::station("grill");
  s.type = PrinterType::Normal;
  s.raster = true;
  s.paper_width = paper;
  s.dpi = dpi;
  return s;
}

OrderItem item(std::string name, int qty, std::vector<std::string> options = {}) {
  auto i = zarvo_test::item(std::move(name), qty);
  i.price = 12500;
  i.options = std::move(options);
  return i;
}

// The number A00123456 is the one the number line test expects to see as "#3456".
Order order_of(std::vector<OrderItem> items) {
  auto o = zarvo_test::order("ord-1", "A00123456", std::move(items), "2024-01-05T06:30:00Z");
  o.table_name = "12";
  return o;
}

const Order kOrder = order_of({item("Өндөгтэй хуушуур", 2, {"Халуун"}), item("Сүүтэй цай", 1)});

// A failed decode is recorded but does not stop the test; the empty job returned instead lets the
// caller's own check on the image count stop it.
zarvo_test::DecodedJob decode(const std::vector<std::uint8_t>& bytes) {
  auto job = zarvo_test::decode_escpos(bytes);
  EXPECT_TRUE(job) << job.error();
  return job ? *job : zarvo_test::DecodedJob{};
}

// Uses the pixel size raster_sizes gives for the station, so text measured or drawn here can be
// compared dot for dot with the ticket.
raster::TextRenderer renderer_for(const PrinterConfig& s) {
  return raster::TextRenderer(raster::FontSource::load().value(), raster::FontSource::load_fallbacks(),
                              raster_sizes(s).px);
}

// Rows whose dots run exactly from x = 4 to x = width - 5.
std::vector<std::uint32_t> separator_rows(const Bitmap& b) {
  std::vector<std::uint32_t> rows;
  for (std::uint32_t y = 0; y < b.height; ++y) {
    bool rule = true;
    // Every dot has to match, margins included. At width 576 the dots 4 to 571 must be black, 568
    // in all, which is the usable width. Writing x + 5 <= width avoids an unsigned underflow on a
    // very narrow bitmap.
    for (std::uint32_t x = 0; x < b.width && rule; ++x) rule = b.at(x, y) == (x >= 4 && x + 5 <= b.width);
    if (rule) rows.push_back(y);
  }
  return rows;
}

TEST(RasterSizes, FollowThePaperTheResolutionAndTheFontSize) {
  struct Case {
    PaperWidth paper;
    Dpi dpi;
    FontSize font;
    std::uint32_t canvas;
    std::size_t layout;
    std::uint32_t line;
    std::uint32_t usable;
  };
  // In each row the usable width is the canvas less a 4-dot margin on both sides, as in 576 - 8 =
  // 568. A larger font leaves the canvas alone but gives fewer characters to a line and taller
  // lines: 48 and 30 become 39 and 37.
  const Case cases[] = {
      {PaperWidth::Mm80, Dpi::D203, FontSize::Normal, 576, 48, 30, 568},
      {PaperWidth::Mm80, Dpi::D203, FontSize::Large, 576, 39, 37, 568},
      {PaperWidth::Mm80, Dpi::D180, FontSize::Normal, 512, 48, 30, 504},
      {PaperWidth::Mm58, Dpi::D180, FontSize::Normal, 344, 36, 27, 336},
      {PaperWidth::Mm58, Dpi::D203, FontSize::Large, 384, 29, 33, 376},
  };
  for (const auto& c : cases) {
    PrinterConfig s = station(c.paper, c.dpi);
    s.font_size = c.font;
    const RasterSizes got = raster_sizes(s);
    EXPECT_EQ(got.canvas_width, c.canvas);
    EXPECT_EQ(got.layout_width, c.layout);
    EXPECT_EQ(got.line_height, c.line);
    EXPECT_EQ(got.usable_width, c.usable);
  }
}

TEST_F(RasterTicket, JobIsInitDensityLeftImageFeedsCut) {
  PrinterConfig s = station();
  const auto plain = render_raster(kOrder, s, kOrder.items, std::nullopt).value();
  // ESC @ (1B 40) resets the printer and ESC a 0 (1B 61 00) aligns left. With the station's own
  // density no command stands between them.
  EXPECT_EQ(std::vector<std::uint8_t>(plain.begin(), plain.begin() + 5),
            (std::vector<std::uint8_t>{0x1B, 0x40, 0x1B, 0x61, 0x00}));
  auto job = decode(plain);
  EXPECT_EQ(job.tokens,
            (std::vector<std::string>{"ESC @", "ESC a 0", "IMAGE", "LF", "LF", "LF", "GS V A 0"}));
  ASSERT_EQ(job.images.size(), 1u);
  // A copy, because job is assigned again below and this bitmap is compared with the second one.
  const Bitmap normal_gap = job.images[0].bitmap;
  EXPECT_EQ(normal_gap.width, 576u);
  // The normal gap ends the picture with 16 white rows, besides the three line feeds after it.
  EXPECT_EQ(normal_gap.crop_rows(normal_gap.height - 16, 16).black(), 0u);

  s.density = Density::Dark;
  s.ticket_gap = TicketGap::Short;
  s.raster_command = raster::RasterCommand::EscStar;
  job = decode(render_raster(kOrder, s, kOrder.items, std::nullopt).value());
  // Dark density adds the two commands after the reset, and the short gap drops the line feeds.
  // ESC 3 24 sets the line spacing for the ESC * bands and ESC 2 puts the default back after them.
  EXPECT_EQ(job.tokens, (std::vector<std::string>{"ESC @", "ESC 7 7 120 2", "GS ( K 49 2", "ESC a 0",
                                                  "ESC 3 24", "IMAGE", "ESC 2", "GS V A 0"}));
  // The separate ESC * bands have to decode as one image for the comparison to work.
  ASSERT_EQ(job.images.size(), 1u);
  // The same picture without the 16 closing rows (ESC * pads the last band with white).
  EXPECT_EQ(job.images[0].bitmap.crop_rows(0, normal_gap.height - 16),
            normal_gap.crop_rows(0, normal_gap.height - 16));
}

TEST_F(RasterTicket, SeparatorsAreOneDotRulesBetweenWhiteRows) {
  for (auto paper : {PaperWidth::Mm80, PaperWidth::Mm58}) {
    const PrinterConfig s = station(paper, Dpi::D180);
    raster::Canvas canvas(raster_sizes(s).canvas_width);
    draw_preview(canvas, kOrder, s, kOrder.items, renderer_for(s));
    const Bitmap b = picture(canvas);
    const auto rules = separator_rows(b);
    // An ordinary text row does not fill the usable width without a break, so only the two
    // separators are expected to match.
    ASSERT_EQ(rules.size(), 2u);
    for (std::uint32_t y : rules) {
      EXPECT_EQ(b.crop_rows(y - 4, 4).black(), 0u);
      EXPECT_EQ(b.crop_rows(y + 1, 4).black(), 0u);
    }
    // The page ends with the closing blank lines and the 16-row gap.
    EXPECT_EQ(b.height, rules[1] + 5 + 2 * raster_sizes(s).line_height + 16);
  }
}

TEST_F(RasterTicket, NumberLineIsCentredOn80mmAndLeftOn58mm) {
  for (auto paper : {PaperWidth::Mm80, PaperWidth::Mm58}) {
    const PrinterConfig s = station(paper);
    const auto r = renderer_for(s);
    raster::Canvas ticket(raster_sizes(s).canvas_width);
    draw_preview(ticket, kOrder, s, kOrder.items, r);

    const std::uint32_t usable = raster_sizes(s).usable_width;
    // Centring happens inside the usable width, and the left margin is added afterwards. A number
    // 120 dots wide on 80 mm paper would start at (568 - 120) / 2 + 4 = 228.
    const std::size_t x = paper == PaperWidth::Mm80 ? (usable - r.measure("#3456")) / 2 + 4 : 4;
    raster::Canvas alone(ticket.width());
    // Gives the reference canvas the same 4 rows above the number as the ticket has, so that both
    // crops start at row 4.
    alone.feed(4);
    r.draw_line_at(alone, "#3456", x, 4, true);
    const std::uint32_t line = raster_sizes(s).line_height;
    EXPECT_EQ(picture(ticket).crop_rows(4, line), picture(alone).crop_rows(4, line));
    if (paper == PaperWidth::Mm80) {
      // Guards the comparison itself: with an x near the margin, a left-aligned number could pass
      // as centred.
      EXPECT_GT(x, 200u);
    }
  }
}

// A Mongolian ticket on 58 mm paper with prices and a Chinese dish, kept as a PBM to look at.
TEST_F(RasterTicket, MongolianTicketMatchesItsGolden) {
  PrinterConfig s = station(PaperWidth::Mm58);
  s.with_price = true;
  Order o = order_of({item("Өндөгтэй хуушуур", 2, {"Халуун ногоогүй"}), item("Бууз 宫保鸡丁", 10)});
  o.items[1].comment = "Үүдэнд хүргэнэ";
  o.waiter = "Болд";
  const auto job = decode(render_raster(o, s, o.items, std::nullopt).value());
  ASSERT_EQ(job.images.size(), 1u);
  const Bitmap got = job.images[0].bitmap;
  const auto golden = zarvo_test::fixture("raster/ticket_mn_58.pbm");
  // With the variable set, the file is rewritten before it is read, so the test compares the
  // picture with itself. Look at the new image before keeping it.
  if (std::getenv("ZARVO_UPDATE_GOLDEN")) zarvo_test::write_file(golden, got.to_pbm());
  auto want = Bitmap::from_pbm(zarvo_test::read_file(golden));
  ASSERT_TRUE(want) << "missing golden " << golden;
  EXPECT_EQ(got, *want);
}

TEST_F(RasterTicket, RenderConfiguredChoosesRasterForKitchenStationsOnly) {
  PrinterConfig s = station();
  // The raster path draws the letters as dots, so the code page plays no part and unencodable
  // stays empty.
  s.codepage = escpos::codepage::Codepage::Pc437;  // cannot print Mongolian as text
  const Rendered r = render_configured(kOrder, s, kOrder.items, 1, 1);
  EXPECT_EQ(r.bytes, render_raster(kOrder, s, kOrder.items, std::nullopt).value());
  EXPECT_TRUE(r.unencodable.empty());

  for (auto type : {PrinterType::Label, PrinterType::LabelWithCode}) {
    // The raster flag stays on, so it is the type alone that sends labels down the text path,
    // where the Cyrillic letters are reported as unencodable.
    s.type = type;
    const Rendered label = render_configured(kOrder, s, kOrder.items, 1, 2);
    EXPECT_EQ(label.bytes, render(kOrder, s, kOrder.items, 1, 2).bytes);
    EXPECT_FALSE(label.unencodable.empty());
  }
}

TEST_F(RasterTicket, FallsBackToTextWhenTheImageCannotBeMade) {
  PrinterConfig s = station();
  s.id = "bar";
  std::vector<OrderItem> many;
  for (int k = 0; k < 300; ++k) many.push_back(item("Цай " + std::to_string(k), 1));
  const Order big = order_of(many);

  // Called directly first, to get the exact error text that the log event is compared with below.
  auto refused = render_raster(big, s, big.items, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::StartsWith("image is "));

  // Starts after the direct call, so the single event counted comes from render_configured.
  logs::Capture cap;
  const Rendered r = render_configured(big, s, big.items, 1, 1);
  EXPECT_EQ(r.bytes, render(big, s, big.items, 1, 1).bytes);
  auto ev = cap.find("raster unavailable, using text");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].level, logs::Level::Error);
  EXPECT_EQ(ev[0].target, "zarvo_core::printers::ticket");
  EXPECT_EQ(ev[0].field("error"), refused.error());
  EXPECT_EQ(ev[0].field("config"), "bar");

  // A font path given by the caller is the only one tried: the message lists no other place. The
  // small order rules out the size limit as the cause.
  auto no_font = render_raster(kOrder, s, kOrder.items, "/nonexistent/font.ttf");
  ASSERT_FALSE(no_font);
  EXPECT_EQ(no_font.error(), "no usable font for raster printing. Tried: /nonexistent/font.ttf (not found)");
}

}  // namespace
}  // namespace zarvo_core::printers::ticket
