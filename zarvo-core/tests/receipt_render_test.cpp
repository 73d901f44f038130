// Customer receipts rendered whole and read back as pictures: the job's commands, the QR codes
// (read by zbarimg), the copies, the layout's columns, the size limits, the logo and a golden page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/base64.hpp"
#include "logs/capture.hpp"
#include "models/order.hpp"
#include "printers/receipt.hpp"
#include "support/builders.hpp"
#include "support/raster_decode.hpp"
#include "support/sandbox.hpp"

namespace zarvo_core::printers::receipt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using zarvo_test::Bitmap;

// The column positions and block heights checked below, and the golden page, hold for this font's
// widths, so tests name it instead of relying on the system search.
constexpr std::string_view kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Odd items get the longer name, quantities run 1, 2, 3 and start again, and prices rise by 250
// from 1500, so rows differ in width. The third item, for example, has quantity 3 at 2000.
models::Order order_with(int items) {
  auto o = zarvo_test::order("o1", "000123", {}, "2024-05-01 12:30");
  o.table_name = "A-12";
  for (int i = 0; i < items; ++i) {
    o.items.push_back(zarvo_test::item(i % 2 ? "Өндөгтэй хуушуур" : "Цай", 1 + i % 3));
    o.items.back().price = 1500 + 250 * i;
  }
  return o;
}

// Fills contact lines, VAT data, delivery code, payments and cashier. The amounts are ready text,
// not worked out from the order's items, so they need not agree with order_with. Logo and buyer
// fields are left unset, and tests that need them add them.
ReceiptExtras full_extras() {
  ReceiptExtras x;
  x.branch_name = "Салбар 1";
  x.phone = "7700-1234";
  x.address = "Улаанбаатар, Сүхбаатар дүүрэг, 1-р хороо";
  x.vat_data = "VAT:1234567890:2024-05-01:15000.00:TEST";
  x.lottery = "AB 12345678";
  x.vat_include_amount = "15,000.00";
  x.delivery_code = "DLV-778899";
  x.delivery_time = "13:00";
  x.cashier = "Бат";
  x.printed_at = "2024-05-01 12:31";
  x.payable = "15,000.00";
  x.paid = "15,000.00";
  x.payment_items = {{"Бэлэн", "10,000.00"}, {"Карт", "5,000.00"}};
  x.vat_amount = "1,363.64";
  return x;
}

struct Job {
  std::vector<std::string> tokens;
  std::vector<Bitmap> pages;
};

// Renders with the fixed font and decodes the bytes again, so tests judge what the printer would
// receive. A failure is recorded and gives an empty Job instead of stopping the test, so callers
// must assert the number of pages before taking pages[0].
Job render_job(const models::Order& o, const ReceiptConfig& c, const ReceiptExtras& x, bool dpi203 = true,
               bool esc_star = false) {
  auto bytes = render(o, c, x, dpi203, esc_star, kFont);
  EXPECT_TRUE(bytes) << bytes.error();
  if (!bytes) return {};
  auto job = zarvo_test::decode_escpos(*bytes);
  EXPECT_TRUE(job) << job.error();
  if (!job) return {};
  Job out{job->tokens, {}};
  for (const auto& img : job->images) {
    EXPECT_EQ(img.esc_star, esc_star);
    out.pages.push_back(img.bitmap);
  }
  return out;
}

// Columns [x0, x1] holding black dots in rows [y0, y1).
std::pair<int, int> ink_columns(const Bitmap& b, std::uint32_t y0, std::uint32_t y1) {
  // -1 means that no dot was found yet, so rows without ink return (-1, -1).
  int lo = -1, hi = -1;
  for (std::uint32_t y = y0; y < y1 && y < b.height; ++y)
    for (std::uint32_t x = 0; x < b.width; ++x)
      if (b.at(x, y)) {
        if (lo < 0 || int(x) < lo) lo = int(x);
        if (int(x) > hi) hi = int(x);
      }
  return {lo, hi};
}

TEST(Receipt, WholeJobWithBothQrCodes) {
  ReceiptConfig c;
  c.delivery_qr = true;
  c.payment_method = true;
  const auto job = render_job(order_with(6), c, full_extras());
  EXPECT_THAT(job.tokens, ElementsAre("ESC @", "ESC a 0", "IMAGE", "LF", "LF", "LF", "GS V A 0"));
  ASSERT_EQ(job.pages.size(), 1u);
  EXPECT_EQ(job.pages[0].width, 576u);
  // The codes are compared without order, so the test does not depend on which one zbar reports
  // first.
  EXPECT_THAT(zarvo_test::read_qr_codes(job.pages[0]),
              UnorderedElementsAre(full_extras().vat_data, full_extras().delivery_code));
}

TEST(Receipt, NarrowPaperAndEscStar) {
  ReceiptConfig c;
  c.size = 58;
  c.delivery_qr = true;
  const auto job = render_job(order_with(3), c, full_extras(), false, true);
  ASSERT_EQ(job.pages.size(), 1u);
  // 58 mm at 180 dpi is 344 dots. The 39 bytes of VAT data need a version 3 symbol, (29 + 8) × 5 =
  // 185 dots, which still fits.
  EXPECT_EQ(job.pages[0].width, 344u);
  EXPECT_THAT(zarvo_test::read_qr_codes(job.pages[0]),
              UnorderedElementsAre(full_extras().vat_data, full_extras().delivery_code));
}

TEST(Receipt, StationSettingsPickResolutionAndCommand) {
  // Without a font path the system's font is searched for, as the callers do.
  auto bytes = render(order_with(1), ReceiptConfig{}, ReceiptExtras{}, models::Dpi::D180,
                      models::RasterCommand::EscStar);
  ASSERT_TRUE(bytes) << bytes.error();
  auto job = zarvo_test::decode_escpos(*bytes);
  ASSERT_TRUE(job && job->images.size() == 1);
  EXPECT_TRUE(job->images[0].esc_star);
  EXPECT_EQ(job->images[0].bitmap.width, 512u);
}

TEST(Receipt, SecondCopy) {
  ReceiptConfig c;
  c.copy = true;
  auto x = full_extras();
  const auto two = render_job(order_with(2), c, x);
  // The printer is reset and aligned once; each copy then brings its own image, three line feeds
  // and cut.
  EXPECT_THAT(two.tokens, ElementsAre("ESC @", "ESC a 0", "IMAGE", "LF", "LF", "LF", "GS V A 0", "IMAGE",
                                      "LF", "LF", "LF", "GS V A 0"));
  ASSERT_EQ(two.pages.size(), 2u);
  EXPECT_THAT(zarvo_test::read_qr_codes(two.pages[0]), ElementsAre(x.vat_data));
  EXPECT_THAT(zarvo_test::read_qr_codes(two.pages[1]), ElementsAre());  // no VAT block on the copy

  // copy_no_vat drops the second copy only when there is no VAT data: with data two pages remain,
  // without it one, and with the flag off again the missing data no longer matters.
  c.copy_no_vat = true;
  EXPECT_EQ(render_job(order_with(2), c, x).pages.size(), 2u);
  x.vat_data.clear();
  EXPECT_EQ(render_job(order_with(2), c, x).pages.size(), 1u);
  c.copy_no_vat = false;
  EXPECT_EQ(render_job(order_with(2), c, x).pages.size(), 2u);
}

// render gives either a complete job or an error, so a failure met while drawing leaves no bytes
// of half a receipt to send.
TEST(Receipt, FailuresPrintNothing) {
  ReceiptConfig c;
  auto x = full_extras();
  const auto o = order_with(1);
  EXPECT_THAT(render(o, c, x, true, false, "/nonexistent/font.ttf").error(),
              "no usable font for raster printing. Tried: /nonexistent/font.ttf (not found)");

  x.vat_data = std::string(4000, 'x');
  EXPECT_THAT(render(o, c, x, true, false, kFont).error(), HasSubstr("cannot encode QR: "));

  // Fits a QR code, but not at 5 dots a module on 58 mm paper.
  x.vat_data = std::string(300, 'x');
  c.size = 58;
  // 300 bytes need version 13, so (69 + 8) × 5 = 385 dots against the 344 available.
  EXPECT_THAT(render(o, c, x, false, false, kFont).error(),
              ::testing::MatchesRegex(
                  "QR needs [0-9]+ dots at 5x \\(including quiet zone\\) but the paper is 344 wide"));

  // A delivery code is checked the same way, also on the second copy's pass.
  c.size = 80;
  x = full_extras();
  x.delivery_code = std::string(4000, 'y');
  c.delivery_qr = true;
  EXPECT_THAT(render(o, c, x, true, false, kFont).error(), HasSubstr("cannot encode QR: "));

  // 400 items at no less than one 28-row line each make over 11,000 rows, past the limit of 8000.
  auto tall = render(order_with(400), ReceiptConfig{}, ReceiptExtras{}, true, false, kFont);
  ASSERT_FALSE(tall);
  EXPECT_THAT(tall.error(),
              ::testing::MatchesRegex("image is [0-9]+ dots tall \\(~[0-9]+mm of paper\\); refusing to "
                                      "print — this is almost certainly a layout bug"));
}

}  // namespace
}  // namespace zarvo_core::printers::receipt

namespace zarvo_core::printers::receipt {
namespace {

using escpos::raster::FontSource;

TextRenderer renderer(float px) { return TextRenderer(*FontSource::load(kFont), {}, px); }

TEST(ReceiptSizes, FromTheFontSize) {
  struct Case {
    float font_size;
    bool dpi203;
    float px;
  };
  // The size is multiplied by 2.2 and capped at 52: 12.5 gives 27.5, and 30 gives 52 instead of
  // 66. Zero, negative and NaN sizes give the same 22 as size 10. The factor 180 / 203 comes after
  // the cap, so text keeps its physical size at the lower resolution.
  const Case cases[] = {{10, true, 22},
                        {0, true, 22},
                        {-5, true, 22},
                        {NAN, true, 22},
                        {30, true, 52},
                        {12.5f, true, 27.5f},
                        {10, false, 22.0f * 180 / 203},
                        {100, false, 52.0f * 180 / 203}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(body_px(c.font_size, c.dpi203), c.px) << c.font_size;
  // Line height is px × 1.25 rounded up: 27.5 becomes 28, and 19.51 × 1.25 = 24.4 becomes 25.
  EXPECT_EQ(renderer(22).line_height(), 28u);
  EXPECT_EQ(renderer(body_px(10, false)).line_height(), 25u);
}

TEST(ReceiptWrap, BreaksAtSpacesThenBetweenCharacters) {
  const auto r = renderer(22);
  // The limit is measured from the text itself, so the first case fits exactly: a line just as
  // wide as the limit is not broken.
  const std::uint32_t w = r.measure("aaaa bbbb");
  EXPECT_THAT(wrap(r, "aaaa bbbb", w), ElementsAre("aaaa bbbb"));
  EXPECT_THAT(wrap(r, "", 0), ElementsAre(""));
  EXPECT_THAT(wrap(r, "aaaa bbbb cccc", w), ElementsAre("aaaa bbbb", "cccc"));
  // A word wider than the line is cut into pieces that each fit.
  const auto pieces = wrap(r, "x " + std::string(40, 'm'), w);
  ASSERT_GE(pieces.size(), 3u);
  // The short word keeps a line to itself; the long one starts on a new line instead of filling
  // the rest of this one.
  EXPECT_EQ(pieces[0], "x");
  // Joining the pieces again shows that the cuts lose, repeat or add no character.
  std::string joined;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    EXPECT_LE(r.measure(pieces[i]), w);
    joined += pieces[i];
  }
  EXPECT_EQ(joined, std::string(40, 'm'));
  // Cyrillic is cut between characters, never inside one; no room at all gives one per line.
  EXPECT_THAT(wrap(r, "Өөө", 0), ElementsAre("Ө", "ө", "ө"));
  // Two spaces make an empty word, kept inside a line.
  const std::uint32_t w2 = std::max(r.measure("aaaa  bb"), r.measure("cccc dddd"));
  EXPECT_THAT(wrap(r, "aaaa  bb cccc dddd", w2), ElementsAre("aaaa  bb", "cccc dddd"));
}

TEST(ReceiptLayout, RowsAndDetailsSitInTheirColumns) {
  const auto r = renderer(22);
  Canvas c(576);
  // 300 is the centre of the quantity, 440 and 568 are the right edges of price and amount. The
  // edges are exclusive, so the last dots are expected near 439 and 567.
  row(c, r, 300, 440, 568, "Цай", "12", "1,500.00", "18,000.00", false);
  Bitmap b(576, std::uint32_t(c.height()));
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < 576; ++x)
      if (c.dot(x, y)) b.set(x, y);
  // Amount flush right to its edge, price to its own, quantity centred on its column.
  EXPECT_NEAR(ink_columns(b, 0, b.height).second, 567, 2);
  const int qty = int(r.measure("12"));
  int lo = 576, hi = -1, price_hi = -1;
  // Columns 150 to 444 leave out the name on the left and the amount on the right, and 340
  // separates quantity from price. "12" is about 28 dots wide, so its ink should run from about
  // 286 to 314.
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 150; x < 445; ++x)
      if (b.at(x, y)) {
        if (x < 340)
          lo = std::min(lo, int(x)), hi = std::max(hi, int(x));
        else
          price_hi = std::max(price_hi, int(x));
      }
  // The tolerances cover the blank margin inside a glyph: measure counts advances, while the scan
  // sees just black dots.
  EXPECT_NEAR(lo, 300 - qty / 2, 3);
  EXPECT_NEAR(hi, 300 + qty / 2, 3);
  EXPECT_NEAR(price_hi, 439, 2);
  EXPECT_EQ(c.height(), r.line_height());

  // A long value wraps beside its label, further lines at the left margin.
  Canvas d(576);
  detail(d, r, 560, "Хаяг : ", std::string(60, 'a'));
  EXPECT_EQ(d.height(), 2u * r.line_height());
  Canvas e(576);
  detail(e, r, 560, "Хаяг : ", "");
  EXPECT_EQ(e.height(), 0u);
}

TEST(ReceiptLayout, DottedRule) {
  for (std::uint32_t w : {576u, 344u}) {
    Canvas c(w);
    dotted_rule(c);
    ASSERT_EQ(c.height(), 1u);
    std::uint32_t dots = 0;
    for (std::uint32_t x = 0; x < w; ++x)
      if (c.dot(x, 0)) {
        EXPECT_EQ((x - 8) % 3, 0u) << x;
        ++dots;
      }
    // One dot in every three columns, from 8 up to 8 before the right edge, rounded up: 560
    // columns give 187 dots and 328 give 110.
    EXPECT_EQ(dots, (w - 16 + 2) / 3);
    EXPECT_TRUE(c.dot(8, 0));
  }
}

// Height of one copy drawn on 80 mm paper at 203 dpi.
std::size_t drawn_height(const models::Order& o, const ReceiptConfig& cfg, const ReceiptExtras& x,
                         bool second = false) {
  const auto body = renderer(22);
  const auto heading = renderer(22 * 1.45f);
  Canvas c(576);
  EXPECT_TRUE(draw(c, body, heading, o, cfg, x, second));
  return c.height();
}

TEST(ReceiptLayout, OptionalBlocksTakeTheirPlace) {
  const auto o = order_with(2);
  const ReceiptConfig cfg;
  const ReceiptExtras none;
  // Each block is measured against this plain receipt, so its cost is the difference: 40 rows for
  // a heading line, from 39.875 rounded up, and 28 for a body line.
  const std::size_t base = drawn_height(o, cfg, none);
  const std::size_t heading_line = std::size_t(std::ceil(22 * 1.45f * 1.25f));
  const std::size_t line = 28;

  auto long_table = o;
  long_table.table_name = std::string(30, 'W');
  EXPECT_EQ(drawn_height(long_table, cfg, none), base + heading_line);  // table name on its own line

  ReceiptConfig info = cfg;
  info.info = "<p>Open daily</p><p>Tea &amp; cake</p>";
  EXPECT_EQ(drawn_height(o, info, none), base + 2 * line + 25);  // two lines and a rule block
  EXPECT_EQ(drawn_height(o, cfg, none, true), base + line + 6);  // "ХУУЛБАР"

  ReceiptExtras note;
  note.note = R"({"code":"E1","firstBalance":"1,500","lastBalance":2000})";
  // Code, first and last balance take a line each: 3 × 28 + 25 = 109 rows. The next note is valid
  // JSON but not an object, so it adds nothing and is no error.
  EXPECT_EQ(drawn_height(o, cfg, note), base + 3 * line + 25);
  note.note = "[1]";
  EXPECT_EQ(drawn_height(o, cfg, note), base);

  ReceiptConfig staff_off = cfg;
  ReceiptExtras cashier;
  cashier.cashier = "Бат";
  // The cashier line needs both a name and the staff setting, which is on by default.
  EXPECT_EQ(drawn_height(o, cfg, cashier), base + line);
  staff_off.staff = false;
  EXPECT_EQ(drawn_height(o, staff_off, cashier), base);

  models::Order empty = o;
  empty.items.clear();
  EXPECT_LT(drawn_height(empty, cfg, none), base);
}

TEST(ReceiptEmployee, FromFieldsOrNote) {
  ReceiptExtras x;
  EXPECT_FALSE(employee(x));
  // The note is JSON with blanks around it. A balance given as a string is kept as written, while
  // the number 2000 is formatted as 2,000.
  x.note = R"(  {"code":"E1","firstBalance":"1,500","lastBalance":2000}  )";
  auto e = employee(x);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, "E1");
  EXPECT_EQ(e->first_balance, "1,500");
  EXPECT_EQ(e->last_balance, "2,000");
  // The separate field takes precedence: the result now shows 7 although the note still says 2000.
  x.employee_last_balance = "7";
  e = employee(x);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, "");
  EXPECT_EQ(e->last_balance, "7");
  ReceiptExtras y;
  for (const char* note : {"[1]", "not json", R"({"other":1})", R"({"code":""})", "\"x\""}) {
    y.note = note;
    EXPECT_FALSE(employee(y)) << note;
  }
  // 200,000 open brackets could exhaust the stack of a parser that recurses without a depth limit;
  // here the note must simply count as unusable.
  y.note = std::string(200000, '[');
  EXPECT_FALSE(employee(y));
}

TEST(ReceiptLogo, DrawnBesideTheContactLinesOrSkipped) {
  ReceiptConfig c;
  c.logo = true;
  ReceiptExtras x;
  x.phone = "7700-1234";
  x.logo_width = 64;
  x.logo = zarvo_core::base64::encode(std::vector<std::uint8_t>(8 * 40, 0xFF));
  auto job = render_job(order_with(1), c, x);
  ASSERT_EQ(job.pages.size(), 1u);
  const Bitmap& page = job.pages[0];
  // The logo is a solid block of 64 by 40 dots placed at column 8, row 8, so its ink ends at 8 +
  // 64 - 1 = 71.
  EXPECT_EQ(ink_columns(page, 8, 9), std::make_pair(8, 71));  // the logo's first row
  const auto body = renderer(22);
  // The phone label starts beside the logo, two spaces after it.
  const int text_x = ink_columns(page, 8 + 3, 8 + 20).first;
  // This first ink is the logo's own left edge. To find the label, the scan below starts at column
  // 72, just right of the logo, and covers its 40 rows.
  EXPECT_EQ(text_x, 8);
  int first_text = 576;
  for (std::uint32_t y = 8; y < 48; ++y)
    for (std::uint32_t x2 = 72; x2 < 576; ++x2)
      if (page.at(x2, y)) first_text = std::min<int>(first_text, int(x2));
  // 8 for the margin, 64 for the logo and about 14 for two spaces put the text near column 86.
  EXPECT_NEAR(first_text, 64 + int(body.measure("  ")) + 8, 3);

  logs::Capture cap;
  x.logo = "not base64!";
  EXPECT_EQ(render_job(order_with(1), c, x).pages.size(), 1u);
  ASSERT_EQ(cap.count("skipping the logo; printing the receipt without it"), 1u);
  EXPECT_THAT(*cap.find("skipping the logo; printing the receipt without it")[0].field("error"),
              HasSubstr("not valid base64"));
  x.logo.clear();
  render_job(order_with(1), c, x);
  const auto no_logo = cap.find(
      "no logo: the logo setting is on but the POS sent no bitmap — the branch may have no logo set, or its "
      "image may "
      "be unreachable or blocked by CORS");
  ASSERT_EQ(no_logo.size(), 1u);
  // A wanted but missing logo is a warning; with the setting off, the same absence is just a debug
  // line.
  EXPECT_EQ(no_logo[0].level, logs::Level::Warn);
  EXPECT_EQ(no_logo[0].target, "zarvo_core::printers::receipt");
  EXPECT_EQ(no_logo[0].field("width"), "64");
  c.logo = false;
  render_job(order_with(1), c, x);
  EXPECT_TRUE(cap.contains(logs::Level::Debug, "no logo: the receipt's logo setting is off"));
}

TEST(Receipt, BuyerDataIsNeverLogged) {
  logs::Capture cap;
  ReceiptConfig c;
  c.logo = true;
  auto x = full_extras();
  x.show_buyer = x.buyer_org = true;
  x.buyer_name = "Secret Name";
  x.buyer_phone = "99119911";
  x.buyer_address = "Hidden street";
  x.buyer_register = "RG778899";
  render_job(order_with(1), c, x);
  // Messages and field values are both searched, since a buyer's details could reach the log
  // through either.
  for (const auto& e : cap.events()) {
    std::string all = e.message;
    for (const auto& [k, v] : e.fields) all += " " + v;
    for (const char* secret : {"Secret Name", "99119911", "Hidden street", "RG778899"})
      EXPECT_THAT(all, ::testing::Not(HasSubstr(secret)));
  }
}

// A small receipt kept as a picture: any change in the layout shows as a different page. To
// accept a deliberate change, run with ZARVO_UPDATE_GOLDEN=1 and look at the new picture.
TEST(Receipt, MatchesTheGoldenPage) {
  ReceiptConfig c;
  c.size = 58;
  ReceiptExtras x;
  x.branch_name = "Салбар 1";
  x.phone = "7700-1234";
  x.payable = "4,750.00";
  x.paid = "5,000.00";
  auto o = order_with(2);
  o.items[1].comment = "Сонгино хийхгүй";
  // Here false selects 180 dpi, which with 58 mm paper gives a page of 344 dots, where the columns
  // have little room to spare.
  const auto job = render_job(o, c, x, false);
  ASSERT_EQ(job.pages.size(), 1u);
  const std::string actual = job.pages[0].to_pbm();
  const auto golden = zarvo_test::fixture("receipt/golden-58mm-180dpi.pbm");
  if (std::getenv("ZARVO_UPDATE_GOLDEN")) zarvo_test::write_file(golden, actual);
  const std::string expected = zarvo_test::read_file(golden);
  // Compared by hand, because EXPECT_EQ would print both pictures in full. The new page is written
  // out before the failure is reported, so it can be viewed beside the golden.
  if (actual != expected) {
    zarvo_test::write_file("receipt-actual.pbm", actual);
    ADD_FAILURE() << "the receipt differs from " << golden << "; the new page is in receipt-actual.pbm";
  }
}

}  // namespace
}  // namespace zarvo_core::printers::receipt
