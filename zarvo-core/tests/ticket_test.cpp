/*
 * Builds orders and printer stations, renders them, and checks the result as laid-out blocks, as
 * decoded text lines and as raw ESC/POS bytes. The tests share small builders at the top, and
 * parse doubles as a check that a document reads back without errors and is cut. Goldens pin whole
 * tickets byte for byte, while tables of cases cover number, date, money, column and wrapping
 * rules. Kitchen tickets shift their date to local time, so those tests need the fixture's zone in
 * place before rendering.
 */
#include "printers/ticket.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "support/builders.hpp"
#include "support/escpos_reader.hpp"
#include "support/sandbox.hpp"

namespace zarvo_core::printers::ticket {
namespace {

using escpos::codepage::Codepage;
using models::FontSize;
using models::Order;
using models::OrderItem;
using models::PaperWidth;
using models::PrinterConfig;
using models::PrinterType;
using models::ReceiptLabelLanguage;
using models::TicketGap;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using zarvo_test::escpos::hex;
using zarvo_test::escpos::Parsed;

// Dates print in local time; a fixed zone (Ulaanbaatar, UTC+8, no daylight saving) keeps the
// tickets the same on every machine.
class Ticket : public ::testing::Test {
 protected:
  // POSIX zone strings count hours west of Greenwich, so -8 means eight hours ahead of UTC: 06:30Z
  // prints as 14:30.
  zarvo_test::ScopedTimeZone tz_{"ULAT-8"};
};

PrinterConfig kitchen(PaperWidth paper = PaperWidth::Mm80, Codepage cp = Codepage::Pc437) {
  auto s = zarvo_test::station("grill");
  s.type = PrinterType::Normal;
  s.language = ReceiptLabelLanguage::English;
  s.paper_width = paper;
  s.codepage = cp;
  return s;
}

// The number and time are fixed because many expectations derive from them: A00123456 gives #3456
// on a kitchen ticket and 456 on a label.
Order order_of(std::vector<OrderItem> items) {
  return zarvo_test::order("ord-1", "A00123456", std::move(items), "2024-01-05T06:30:00Z");
}

// Going through this helper rather than the reader itself makes a test that looks at one line also
// fail on a reader error or a missing cut. The checks are non-fatal, so the parsed lines come back
// either way.
Parsed parse(const std::vector<std::uint8_t>& bytes, Codepage cp) {
  Parsed p = zarvo_test::escpos::parse(bytes, cp);
  EXPECT_THAT(p.errors, IsEmpty());
  EXPECT_TRUE(p.cut);
  return p;
}

Parsed parse(const escpos::Document& d) { return parse(d.bytes, d.codepage); }

// Calls the reader directly, because parse above would add failures of its own while a message
// about a bad golden is being built. A row such as B|1|#3456 is bold, centred text.
std::string listing(const std::vector<std::uint8_t>& bytes, Codepage cp) {
  std::string out;
  for (const auto& l : zarvo_test::escpos::parse(bytes, cp).lines)
    out += (l.bold ? "B|" : " |") + std::to_string(l.align) + "|" + l.text + "\n";
  return out;
}

// Golden tickets are kept as hex, one printed line a row. ZARVO_UPDATE_GOLDEN=1 rewrites them;
// review the decoded listing before committing a changed golden.
void expect_golden(const std::string& name, const escpos::Document& d) {
  const auto path = zarvo_test::fixture("tickets/" + name + ".hex");
  // Any value turns rewriting on, even 0, since just the variable's presence is tested. The file
  // is written before it is read back, so the comparison below then passes with the new bytes.
  if (std::getenv("ZARVO_UPDATE_GOLDEN")) zarvo_test::escpos::write_hex(path, d.bytes);
  const auto want = zarvo_test::escpos::read_hex(path);
  EXPECT_TRUE(want == d.bytes) << name << "\n--- golden:\n"
                               << listing(want, d.codepage) << "--- rendered:\n"
                               << listing(d.bytes, d.codepage);
  parse(d);
}

OrderItem item(std::string name, int qty, double price = 0) {
  auto i = zarvo_test::item(std::move(name), qty);
  i.price = price;
  return i;
}

TEST_F(Ticket, EnglishKitchenTicketOn80mm) {
  OrderItem tea = item("Tea", 2);
  tea.options = {"no sugar", "oat milk"};
  OrderItem burger = item("Double beef burger with extra cheese and pickles", 1);
  burger.comment = "well done, cut in half please";
  Order o = order_of({tea, burger, item("Bread", 12)});
  o.type = "TakeAway";
  o.table_name = "5";
  o.waiter = "Anna";
  const auto d = render(o, kitchen(), o.items, 1, 1);
  expect_golden("english-80", d);
  PrinterConfig receipt = kitchen();
  receipt.type = PrinterType::Receipt;  // a receipt printer gets the same kitchen ticket
  EXPECT_EQ(render(o, receipt, o.items, 1, 1).bytes, d.bytes);

  const Parsed p = parse(d);
  // Names wrap at 26 characters: "Double beef burger with" has 23, and " extra" would make 29. The
  // quantity stands at column 29 on the name's first line only. The rules are 64 dashes because
  // they print in the small font, of which 64 characters fit where 48 normal ones do.
  EXPECT_THAT(p.texts(),
              ElementsAre("Take away", "#3456", "Table: 5", "Waiter: Anna", "Date: 2024.01.05 14:30",
                          "Name                         Qty", std::string(64, '-'), "",
                          "- Tea                        2x", "   - no sugar", "   - oat milk",
                          "- Double beef burger with    1x", "  extra cheese and pickles",
                          " - well done, cut in half please", "- Bread                      12x",
                          std::string(64, '-'), "", "", "", "", ""));
  EXPECT_TRUE(p.lines[1].bold);
  EXPECT_EQ(p.lines[1].align, 1);
  EXPECT_EQ(p.lines[2].align, 0);
  EXPECT_TRUE(p.lines[6].small);
  // ...the closing blank's two line feeds, three more, then the cut.
  const std::string tail = hex(std::vector<std::uint8_t>(d.bytes.end() - 11, d.bytes.end()));
  // Eleven bytes: a carriage return, six line feeds and the four-byte GS V cut. The first feed
  // ends the rule, which leaves the five empty lines listed above.
  EXPECT_EQ(tail, "0D 0A 0A 0A 0A 0A 0A 1D 56 41 00");
}

TEST_F(Ticket, MongolianKitchenTicketOn58mmWithPrices) {
  PrinterConfig s = kitchen(PaperWidth::Mm58, Codepage::Mongolian);
  s.language = ReceiptLabelLanguage::Mongolian;
  s.with_price = true;
  OrderItem soup = item("Өндөгтэй хуушуур", 12, 1234.5);
  soup.options = {"Их халуун ногоотой"};
  Order o = order_of({soup, item("Цай", 1, 3500)});
  o.type = "Delivery";
  o.delivery_date = "18:30";
  o.number = "12";
  const auto d = render(o, s, o.items, 1, 1);
  expect_golden("mongolian-58-prices", d);

  const Parsed p = parse(d);
  EXPECT_EQ(p.table, 46);
  EXPECT_EQ(p.lines[0].text, "ХҮРГЭЛТ - 18:30");
  EXPECT_TRUE(p.lines[0].bold);
  EXPECT_EQ(p.lines[0].align, 1);
  // The number line is left-aligned on 58 mm paper.
  EXPECT_EQ(p.lines[1].text, "#0012");
  EXPECT_EQ(p.lines[1].align, 0);
  // Prices at column 24, quantity texts ("  12x") at column 18, names wrapped at 15.
  EXPECT_THAT(p.texts(), ::testing::Contains("Name              Qty   Price"));
  // The price is for one piece, not multiplied by the quantity: 12 at 1234.5 shows 1,234.50, not
  // 14,814.00.
  EXPECT_THAT(p.texts(), ::testing::Contains("- Өндөгтэй          12x 1,234.50"));
  EXPECT_THAT(p.texts(), ::testing::Contains("  хуушуур"));
  EXPECT_THAT(p.texts(), ::testing::Contains("- Цай               1x  3,500.00"));
  EXPECT_THAT(d.unencodable, IsEmpty());
}

TEST_F(Ticket, AdditionsAndCancellations) {
  PrinterConfig s = kitchen();
  // With marking on, the order's addition flag picks the item prefix: a plus for an addition, two
  // spaces otherwise. With marking off, as in the tests above, the prefix is a dash.
  s.mark_additions = true;
  Order o = order_of({item("Tea", 1)});
  o.addition = true;
  expect_golden("additions", render(o, s, o.items, 1, 1));
  EXPECT_THAT(parse(render(o, s, o.items, 1, 1)).texts(), ::testing::Contains(HasSubstr("+ Tea")));

  o.addition = false;
  EXPECT_THAT(parse(render(o, s, o.items, 1, 1)).texts(), ::testing::Contains(HasSubstr("  Tea  ")));

  // A cancellation prints its items with "- " whatever the addition flag says.
  s.language = ReceiptLabelLanguage::Mongolian;
  s.codepage = Codepage::Mongolian;
  // This print type puts a centred, bold banner first. Marking is still on here, so the dash shows
  // that the cancellation overrides it.
  o.print_type = "RETURN_ITEM";
  o.addition = true;
  const auto d = render(o, s, o.items, 1, 1);
  expect_golden("return", d);
  const Parsed p = parse(d);
  EXPECT_EQ(p.lines[0].text, "БУЦААЛТ");
  EXPECT_TRUE(p.lines[0].bold);
  EXPECT_EQ(p.lines[0].align, 1);
  EXPECT_THAT(p.texts(), ::testing::Contains(HasSubstr("- Tea")));
}

TEST_F(Ticket, LargeFontWithShortGap) {
  PrinterConfig s = kitchen();
  s.font_size = FontSize::Large;
  s.ticket_gap = TicketGap::Short;
  const Order o = order_of({item("Tea", 2)});
  const auto d = render(o, s, o.items, 1, 1);
  const std::string h = hex(d.bytes);
  EXPECT_EQ(h.substr(0, 23), "1B 40 1B 74 00 1D 21 10");
  const std::string rule = hex(std::vector<std::uint8_t>(64, '-'));
  // ESC ! sets the whole print mode and so clears double width too. The size command must follow
  // each rule, or the lines after it would print narrow.
  const std::string separator = "1B 21 00 1B 21 01 " + rule + " 1B 21 00 0D 0A 1D 21 10";
  // Both separators leave font A, print the rule and return to double width.
  const auto first = h.find(separator);
  // Must stop here if no rule is found: npos + 1 wraps to 0, and the second search would start
  // over from the beginning.
  ASSERT_NE(first, std::string::npos);
  const auto second = h.find(separator, first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(h.find(separator, second + 1), std::string::npos);
  // The short gap leaves just the closing blank's two feeds, without the three more seen in the
  // first ticket.
  EXPECT_THAT(h, ::testing::EndsWith("1D 21 10 0A 0A 1B 21 00 1D 56 41 00"));
  // Half the columns: the quantity column of 24 characters starts at 14 (0.6 × 24 rounded).
  EXPECT_THAT(parse(d).texts(), ::testing::Contains("- Tea         2x"));
}

TEST_F(Ticket, NumberLine) {
  struct Case {
    std::optional<std::string> number;
    std::string line;
  };
  // The line shows the last four characters, padded on the left with zeros, so 12 gives 0012. A
  // missing number and an empty one both give 0000. In the last case the multi-byte characters
  // fall among the dropped ones.
  const Case cases[] = {{"A00123456", "#3456"}, {"12", "#0012"},   {std::nullopt, "#0000"},
                        {"", "#0000"},          {"1234", "#1234"}, {"№Ө12345", "#2345"}};
  for (const Case& c : cases) {
    Order o = order_of({});
    o.number = c.number;
    // With no type or banner above it, the number is block 0. A block of another kind would make
    // std::get throw and fail the test.
    const auto blocks = layout_in(o, kitchen(), o.items, 48);
    const auto& l = std::get<TicketLine>(blocks.at(0));
    EXPECT_EQ(l.segments.at(0).text, c.line) << c.number.value_or("(none)");
    EXPECT_EQ(l.align, 1);
  }
}

TEST_F(Ticket, OrderTypesInBothLanguages) {
  struct Case {
    std::string type, english, mongolian;
  };
  // Types are matched by exact, case-sensitive name. Catering and lower-case delivery match none,
  // so they print as they came in both languages. TakeAway and Pickup share one Mongolian label.
  const Case cases[] = {
      {"PreOrder", "Pre-order", "УРЬДЧИЛСАН ЗАХИАЛГА"},
      {"Delivery", "Delivery", "ХҮРГЭЛТ"},
      {"TakeAway", "Take away", "АВЧ ЯВАХ"},
      {"TableOrder", "Table order", "ШИРЭЭ ЗАХИАЛГА"},
      {"Lunch", "Lunch", "ӨДРИЙН ХООЛ"},
      {"Event", "Event", "АРГА ХЭМЖЭЭ"},
      {"Dining", "Dining", "ХООЛЛОХ"},
      {"Pickup", "Pickup", "АВЧ ЯВАХ"},
      {"Catering", "Catering", "Catering"},
      {"delivery", "delivery", "delivery"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(order_type_label(c.type, ReceiptLabelLanguage::English), c.english);
    EXPECT_EQ(order_type_label(c.type, ReceiptLabelLanguage::Mongolian), c.mongolian);
  }
  EXPECT_EQ(cancelled_banner(ReceiptLabelLanguage::English), "Cancelled");
  EXPECT_EQ(cancelled_banner(ReceiptLabelLanguage::Mongolian), "БУЦААЛТ");

  // An empty type prints no type line; a delivery date without a type prints nothing either.
  Order o = order_of({});
  o.type = "";
  o.delivery_date = "18:30";
  const auto blocks = layout_in(o, kitchen(), o.items, 48);
  EXPECT_EQ(std::get<TicketLine>(blocks.at(0)).segments.at(0).text, "#3456");
}

TEST_F(Ticket, ColumnPositions) {
  struct Case {
    bool with_price;
    std::size_t width;
    std::vector<OrderItem> items;
    float qty, price;
    std::size_t name_width;
  };
  const std::vector<OrderItem> two_digits = {item("a", 12, 1234.5), item("b", 1, 3)};
  // The qty and price values are column starts as fractions of the width. 0.6 of 48 is 28.8,
  // rounded to column 29; less the two-character prefix and one space, 26 remain for the name. On
  // 32 columns 0.5625 is column 18, which leaves six columns for "  12x" and a space before prices
  // at 24. On 4 columns the same sums reach -6, or -1.5 as a fraction, and the name width stops at
  // 1.
  const Case cases[] = {
      {false, 48, two_digits, 0.6f, 0, 26},    {false, 48, {}, 0.6f, 0, 26},
      {true, 48, two_digits, 0.6f, 0.75f, 26}, {true, 32, two_digits, 0.5625f, 0.75f, 15},
      {true, 48, {}, 0.6f, 0.75f, 26},         {false, 0, two_digits, 0.0f, 0, 1},
      {true, 4, two_digits, -1.5f, 0.0f, 1},   {false, 2, {item("a", 123456)}, 0.0f, 0, 1},
  };
  for (const Case& c : cases) {
    PrinterConfig s = kitchen();
    s.with_price = c.with_price;
    const Columns got = columns(s, c.items, c.width);
    EXPECT_FLOAT_EQ(got.qty, c.qty) << c.width << " price " << c.with_price;
    EXPECT_FLOAT_EQ(got.price, c.price) << c.width << " price " << c.with_price;
    EXPECT_EQ(got.name_width, c.name_width) << c.width << " price " << c.with_price;
  }

  // Prices up to 8 characters start at column 36, quantity texts ("  12x") at column 29.
  PrinterConfig s = kitchen();
  s.with_price = true;
  const Order o = order_of(two_digits);
  const auto texts = parse(render(o, s, o.items, 1, 1)).texts();
  EXPECT_THAT(texts, ::testing::Contains("Name                         Qty    Price"));
  EXPECT_THAT(texts, ::testing::Contains("- a                            12x  1,234.50"));
  EXPECT_THAT(texts, ::testing::Contains("- b                            1x   3.00"));
}

TEST_F(Ticket, LongFirstLinesKeepOneSpaceBeforeTheQuantity) {
  // A 40-character word is not cut when it follows another word, so it overruns the column.
  const std::string word(40, 'x');
  const Order o = order_of({item("ab " + word, 3), item("", 4)});
  const auto texts = parse(render(o, kitchen(), o.items, 1, 1)).texts();
  EXPECT_THAT(texts, ::testing::Contains("- ab                         3x"));
  EXPECT_THAT(texts, ::testing::Contains("  " + word));
  // 26 characters fill the name column exactly: prefix 2, name 26 and one space put 3x at column
  // 29. The z wraps to the next line.
  const Order wide = order_of({item(std::string(26, 'y') + " z", 3)});
  EXPECT_THAT(parse(render(wide, kitchen(), wide.items, 1, 1)).texts(),
              ::testing::Contains("- " + std::string(26, 'y') + " 3x"));
  // A blank name still shows its quantity: the kitchen must see the item.
  EXPECT_THAT(texts, ::testing::Contains("-                            4x"));
}

TEST_F(Ticket, LabelOn58mm) {
  PrinterConfig s = kitchen(PaperWidth::Mm58, Codepage::Pc866);
  s.type = PrinterType::Label;
  OrderItem tea = item("Чай с лимоном и мёдом, большой стакан", 2);
  tea.options = {"без сахара"};
  tea.comment = "горячий";
  Order o = order_of({tea, item("Pizza Margherita", 1), item("Cola", 3)});
  o.number = "00012345678";
  // Label text is cut at 32 characters, even inside a word: "2x " and 29 characters of the name
  // fill the first line. Options and the comment share the " + " prefix. The date keeps the clock
  // time as written, 06:30, where a kitchen ticket would show 14:30.
  const auto d = render(o, s, o.items, 1, 1);
  expect_golden("label-58", d);
  // The label shows the short number: the first six characters go, then leading zeros.
  EXPECT_THAT(parse(d).texts(),
              ElementsAre("Order No:45678", "2x Чай с лимоном и мёдом, большо", "й стакан", " + без сахара",
                          " + горячий", "1x Pizza Margherita", "3x Cola", "", "2024-01-05 06:30", ""));
  EXPECT_THAT(d.unencodable, IsEmpty());
}

TEST_F(Ticket, CodedLabel) {
  PrinterConfig s = kitchen();
  s.type = PrinterType::LabelWithCode;
  OrderItem a = item("Latte", 1);
  a.code = std::string(50, '7');
  OrderItem b = item("Muffin", 2);
  // An empty code counts as none: just the 7s stand between the two rules.
  b.code = "";
  Order o = order_of({a, b});
  o.print_type = "TAKEAWAY";
  o.table_name = "12";
  const auto d = render(o, s, o.items, 2, 3);
  expect_golden("coded-label", d);
  const Parsed p = parse(d);
  // A print type other than RETURN_ITEM is shown as given after "Type:". The code has 50 digits,
  // two more than the 48 columns, so it takes a second line.
  EXPECT_THAT(p.texts(), ElementsAre("Type: TAKEAWAY", "Order No:456", "Table: 12", "Date: 2024-01-05 06:30",
                                     std::string(48, '-'), std::string(48, '7'), "77", std::string(48, '-'),
                                     "1x Latte", "2x Muffin", "", "          2/3", ""));
  EXPECT_THAT(hex(d.bytes),
              ::testing::EndsWith("0A 20 20 20 20 20 20 20 20 20 20 32 2F 33 0A 0A 1D 56 41 00"));

  // Ticket 1 of 1 has no count line; no item with a code means no code block.
  o.items = {item("Muffin", 2)};
  o.print_type = "RETURN_ITEM";
  EXPECT_THAT(
      parse(render(o, s, o.items, 1, 1)).texts(),
      ElementsAre("Cancelled", "Order No:456", "Table: 12", "Date: 2024-01-05 06:30", "2x Muffin", ""));
}

TEST_F(Ticket, DatesInLocalTime) {
  struct Case {
    std::string created_at;
    std::string shown;
  };
  // A full time with an offset is moved to UTC+8. With -01:30, 16:00 is 17:30 UTC and so 01:30 the
  // next day, 1 March because 2024 has a 29 February. The leap second stays in minute 59 instead
  // of rolling over to 08:00. Times that cannot be converted keep their own clock reading.
  const Case cases[] = {
      {"2024-01-05T06:30:00Z", "2024.01.05 14:30"},
      {"2024-01-05t06:30:59.999999z", "2024.01.05 14:30"},
      {"2024-01-05 06:30:00+08:00", "2024.01.05 06:30"},
      {"2023-12-31T23:59:60Z", "2024.01.01 07:59"},  // leap second
      {"2024-02-29T16:00:00-01:30", "2024.03.01 01:30"},
      {"2023-02-29T16:00:00Z", "2023.02.29 16:00"},  // no such day: reshaped as written
      {"2024-01-05T06:30:00", "2024.01.05 06:30"},   // no offset
      {"2024-01-05T06:30Z", "2024.01.05 06:30"},     // no seconds: not RFC 3339, but reshaped
      {"2024/01/05 0630", "2024/01/05 0630"},
      {"yesterday", "yesterday"},
  };
  for (const Case& c : cases) {
    Order o = order_of({});
    o.created_at = c.created_at;
    // With no type, table or waiter, the date is the block right after the number.
    const auto blocks = layout_in(o, kitchen(), o.items, 48);
    EXPECT_EQ(std::get<TicketLine>(blocks.at(1)).segments.at(0).text, "Date: " + c.shown) << c.created_at;
  }
}

// Widths below the paper's (the raster layout uses 29 to 48; nothing stops a caller from
// passing less) must lay out without wrapping around.
TEST_F(Ticket, TinyWidthsStillLayOut) {
  OrderItem i = item("Өндөгтэй хуушуур", 12, 1234.5);
  i.options = {"Их халуун"};
  i.comment = "хурдан";
  const Order o = order_of({i});
  for (bool with_price : {false, true}) {
    PrinterConfig s = kitchen();
    s.with_price = with_price;
    for (std::size_t width : {0, 1, 2, 3, 5, 6}) {
      const auto blocks = layout_in(o, s, o.items, width);
      std::size_t longest = 0;
      for (const auto& b : blocks)
        if (const auto* l = std::get_if<TicketLine>(&b))
          for (const auto& seg : l->segments) longest = std::max(longest, seg.text.size());
      // Widths are unsigned, so a subtraction going below zero would ask for enormous padding. The
      // limit of 100 bytes catches that and still leaves room for two-byte letters.
      EXPECT_LT(longest, 100u) << width;
      EXPECT_GE(blocks.size(), 9u) << width;
    }
  }
}

TEST(TicketText, FormatMoney) {
  struct Case {
    double amount;
    std::string text;
  };
  // Amounts are rounded to hundredths: 999.995 carries into 1,000.00, and -0.001 becomes zero and
  // loses its minus sign. Huge and infinite amounts stop at the largest unsigned 64-bit count of
  // hundredths, keeping their sign. NaN prints as zero.
  const Case cases[] = {
      {1234.5, "1,234.50"},
      {0.07, "0.07"},
      {1234567, "1,234,567.00"},
      {-0.001, "0.00"},
      {-5, "-5.00"},
      {0, "0.00"},
      {999.995, "1,000.00"},
      {100, "100.00"},
      {1e300, "184,467,440,737,095,516.15"},
      {std::numeric_limits<double>::quiet_NaN(), "0.00"},
      {-std::numeric_limits<double>::infinity(), "-184,467,440,737,095,516.15"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_money(c.amount), c.text) << c.amount;
}

TEST(TicketText, ReshapeDate) {
  EXPECT_EQ(reshape_date("2024-01-05T14:30:00Z", '.'), "2024.01.05 14:30");
  // The separators inside the date may be other characters, here x, y and z, but hour and minute
  // need a colon. Texts under 16 bytes, or with a letter among the digits, come back unchanged.
  EXPECT_EQ(reshape_date("2024x01y05z14:30", '-'), "2024-01-05 14:30");
  EXPECT_EQ(reshape_date("2024-01-05T14:3", '.'), "2024-01-05T14:3");  // 15 bytes
  EXPECT_EQ(reshape_date("2024-01-05T14-30", '.'), "2024-01-05T14-30");
  EXPECT_EQ(reshape_date("20a4-01-05T14:30", '.'), "20a4-01-05T14:30");
  EXPECT_EQ(reshape_date("", '.'), "");
}

TEST(TicketText, WrapChars) {
  EXPECT_THAT(wrap_chars("", 4), IsEmpty());
  EXPECT_THAT(wrap_chars("abcdefghij", 4), ElementsAre("abcd", "efgh", "ij"));
  EXPECT_THAT(wrap_chars("ab\ncd", 3), ElementsAre("ab\n", "cd"));
  // Width counts characters, not bytes: these letters take two bytes each, so counting bytes would
  // give one letter a piece.
  EXPECT_THAT(wrap_chars("Өөүү", 2), ElementsAre("Өө", "үү"));
  // A width of 0 acts as 1; taken literally, no piece could ever use up any text.
  EXPECT_THAT(wrap_chars("abc", 0), ElementsAre("a", "b", "c"));
}

// Item names, options, comments, codes and order texts come from outside; none of them may put a
// command byte on the wire, whatever the layout.
TEST_F(Ticket, HostileTextsCannotInjectCommands) {
  using namespace std::string_literals;
  // Joins the starts of real commands, such as ESC @, which resets the printer, and ESC p, which
  // opens a cash drawer. The s suffix keeps the full length, so the zero byte in the middle does
  // not end the string.
  const std::string nul_evil = "x\x1B@\x10\x14\x01\x00\x01\x1Dv0\x1BpA\x1D(K\x7F"s;
  OrderItem i = item(nul_evil, 1, 2);
  i.options = {nul_evil};
  i.comment = nul_evil;
  i.code = nul_evil;
  Order o = order_of({i});
  o.number = nul_evil;
  o.type = nul_evil;
  o.delivery_date = nul_evil;
  o.table_name = nul_evil;
  o.waiter = nul_evil;
  o.created_at = nul_evil;
  // Three layouts, two font sizes and two print types make twelve documents. RETURN_ITEM is among
  // them because it prints the banner instead of the given text.
  for (PrinterType type : {PrinterType::Normal, PrinterType::Label, PrinterType::LabelWithCode}) {
    for (bool large : {false, true}) {
      PrinterConfig s = kitchen();
      s.type = type;
      s.with_price = true;
      s.font_size = large ? FontSize::Large : FontSize::Normal;
      for (auto print_type :
           {std::optional<std::string>(nul_evil), std::optional<std::string>("RETURN_ITEM")}) {
        o.print_type = print_type;
        const auto d = render(o, s, o.items, 1, 2);
        parse(d);  // no stray control bytes, no unknown commands, nothing after the cut
        EXPECT_THAT(d.unencodable,
                    ::testing::IsSupersetOf({U'\x1B', U'\x10', U'\x14', U'\x01', U'\0', U'\x1D'}));
      }
    }
  }
}

TEST_F(Ticket, RenderConfiguredPrintsTextStationsAsText) {
  PrinterConfig s = kitchen(PaperWidth::Mm80, Codepage::Pc866);
  const Order o = order_of({item("Ёлка", 1)});
  const Rendered r = render_configured(o, s, o.items, 1, 1);
  const auto d = render(o, s, o.items, 1, 1);
  EXPECT_EQ(r.bytes, d.bytes);
  EXPECT_THAT(r.unencodable, IsEmpty());
  s.codepage = Codepage::Pc437;
  // Code page 437 has no Cyrillic, so the four letters are reported in the order they appear.
  EXPECT_THAT(render_configured(o, s, o.items, 1, 1).unencodable, ElementsAre(U'Ё', U'л', U'к', U'а'));
}

}  // namespace
}  // namespace zarvo_core::printers::ticket
