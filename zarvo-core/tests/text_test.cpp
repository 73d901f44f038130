#include "base/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.hpp"
#include "json/value.hpp"
#include "legacy/legacy.hpp"
#include "logs/log.hpp"
#include "logs/view.hpp"
#include "printers/ticket.hpp"
#include "support/builders.hpp"
#include "support/malformed_utf8.hpp"
#include "support/sandbox.hpp"

namespace zarvo_core::text {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Decode, MalformedSequencesBecomeOneReplacementEach) {
  struct Case {
    std::string in;
    std::u32string out;
  };
  const Case cases[] = {
      {"Aö€😀", U"Aö€😀"},
      {"\xE2\x82"
       "A",
       U"\uFFFDA"},                                       // truncated three-byte sequence, then a letter
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong form: two bad bytes
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF", U"\uFFFD"},
      {"\xF0\x9F\x98", U"\uFFFD"},  // cut off at the end of the text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.in), c.out) << c.in;
    EXPECT_EQ(length(c.in), c.out.size()) << c.in;
  }
  EXPECT_EQ(encode(U"Өндөгтэй 😀"), "Өндөгтэй 😀");
}

TEST(Wrap, FollowsTheWordRules) {
  struct Case {
    std::string text;
    std::size_t width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", 10, {}},
      {"anything at all", 0, {}},
      {"aa bb cc", 8, {"aa bb", "cc"}},  // three words would need a count of 9
      {"aa bb cc", 9, {"aa bb cc"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"ab abcdefghij", 4, {"ab", "abcdefghij"}},  // a long word after another word is not cut
      {"abcd", 4, {"abcd"}},                       // a word of exactly width fills the line
      {"abcdefgh x", 4, {"abcd", "efgh", "x"}},
      {"  lead   and trail  ", 20, {"lead and trail"}},
      {"tab\there", 20, {"tab\there"}},                   // only U+0020 separates words
      {"Өндөгтэй хуушуур", 10, {"Өндөгтэй", "хуушуур"}},  // counted in characters
      {"x \u3000 y", 3, {"x", "", "y"}},                  // a line of white space only is kept, trimmed empty
      {"ab\u00A0 cd\t", 20, {"ab\u00A0 cd"}},             // trailing Unicode white space is trimmed
      {"ab\u00A0", 3, {"ab"}},
      {"ab \xC2", 10, {"ab \xC2"}},           // a broken sequence is kept and counts as one character
      {"ӨөҮүӨөҮү", 3, {"ӨөҮ", "үӨө", "Үү"}},  // long words cut at characters, not bytes
  };
  for (const Case& c : cases) EXPECT_EQ(wrap(c.text, c.width), c.lines) << c.text << " @" << c.width;
}

TEST(Columns, PutsTheRightTextFlushRight) {
  EXPECT_EQ(columns("Station", "Grill", 20), "Station        Grill");
  EXPECT_EQ(columns("0123456789012345678", "Right", 12), "012345 Right");
  EXPECT_EQ(columns("x", "abcdefgh", 5), "abcde");
  EXPECT_EQ(columns("abc", "defg", 5), " defg");  // room 1: no left text, one space
  EXPECT_EQ(columns("", "", 3), "   ");
  EXPECT_EQ(columns("Код", "ПС866", 10), "Код  ПС866");
  EXPECT_EQ(length(columns("Өндөгтэй хуушуур", "12", 12)), 12u);
}

// Every reader of UTF-8 sees the same characters in the same bytes: the same runs are malformed,
// and each starts at the same byte.
TEST(MalformedUtf8, OneDecoderFindsTheSameRuns) {
  for (const auto& c : zarvo_test::malformed_utf8()) {
    EXPECT_EQ(decode(c.bytes), c.chars) << c.what;
    EXPECT_EQ(length(c.bytes), c.chars.size()) << c.what;
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_invalid) << c.what;
    EXPECT_FALSE(valid_utf8(c.bytes)) << c.what;
    // The ASCII fast path hands over to the decoder wherever the run starts.
    const std::string padded = std::string(13, 'x') + c.bytes;
    EXPECT_EQ(first_invalid_utf8(padded), 13 + c.first_invalid) << c.what;
    // A run is not white space, and stops no trimming beside it.
    EXPECT_EQ(trim_white_space(" " + c.bytes + "\u3000"), c.bytes) << c.what;
  }
  EXPECT_TRUE(valid_utf8(""));
  EXPECT_TRUE(valid_utf8(std::string(17, 'a') + "Өндөгтэй 😀 \U0010FFFF \uFFFE"));
}

// A text ticket and a raster ticket print malformed bytes as the same characters, the ones the
// well-formed text with U+FFFD in their place gives.
TEST(MalformedUtf8, TextAndRasterTicketsPrintTheSameCharacters) {
  models::PrinterConfig station = zarvo_test::station("grill");
  station.type = models::PrinterType::Normal;
  station.raster = true;
  const auto order_with = [](const std::string& text) {
    models::OrderItem item = zarvo_test::item(text);
    item.comment = text;
    return zarvo_test::order("ord-1", text, {item});
  };
  for (const auto& c : zarvo_test::malformed_utf8()) {
    const models::Order bad = order_with(c.bytes), replaced = order_with(encode(c.chars));
    EXPECT_EQ(printers::ticket::render(bad, station, bad.items, 1, 1).bytes,
              printers::ticket::render(replaced, station, replaced.items, 1, 1).bytes)
        << c.what;
    const auto image = printers::ticket::render_raster(bad, station, bad.items, std::nullopt);
    ASSERT_TRUE(image) << image.error();
    const auto want = printers::ticket::render_raster(replaced, station, replaced.items, std::nullopt);
    EXPECT_EQ(*image, want.value()) << c.what;
  }
}

// The other readers agree on where the bytes go wrong and keep what each does about it.
TEST(MalformedUtf8, EachReaderKeepsItsOutcome) {
  zarvo_test::TempDir dir;
  for (const auto& c : zarvo_test::malformed_utf8()) {
    // The short order number counts characters as a ticket prints them (each case is at most six
    // characters, so the digits after them tell where the count ended).
    models::Order bad, replaced;
    bad.number = c.bytes + "123456789";
    replaced.number = encode(c.chars) + "123456789";
    EXPECT_EQ(models::Order::display_number(bad), models::Order::display_number(replaced)) << c.what;
    // A log line replaces every byte of a run.
    std::string per_byte;
    for (char b : c.bytes) per_byte += static_cast<unsigned char>(b) < 0x80 ? std::string(1, b) : "\uFFFD";
    EXPECT_EQ(logs::escape(c.bytes), per_byte) << c.what;
    // A tool's output is replaced run by run.
    EXPECT_EQ(process::text_of(c.bytes), std::string(trim_white_space(encode(c.chars)))) << c.what;
    // A log view stops at the line.
    zarvo_test::write_file(dir / "agent.log", "before\n" + c.bytes + "\nafter\n");
    EXPECT_EQ(logs::tail(dir.path(), 10, {}), "before") << c.what;
    // JSON text and the older agent's file are refused at the run.
    const auto json = json::parse("\"" + c.bytes + "\"");
    ASSERT_FALSE(json) << c.what;
    EXPECT_EQ(json.error().text(), fmt::format("invalid UTF-8 at line 1 column {}", 2 + c.first_invalid))
        << c.what;
    const auto xml = legacy::parse_printers("<P>" + c.bytes + "</P>");
    ASSERT_FALSE(xml) << c.what;
    const std::string at = fmt::format("invalid UTF-8 at line 1 column {}", 4 + c.first_invalid);
    EXPECT_THAT(xml.error().message(), ::testing::HasSubstr(at)) << c.what;
    zarvo_test::write_file(dir / "Properties.xml", "<P>" + c.bytes + "</P>");
    config::AppConfig config = config::AppConfig::defaults();
    const auto imported = legacy::import_printers(config, dir / "Properties.xml");
    ASSERT_FALSE(imported) << c.what;
    EXPECT_THAT(imported.error().message(), ::testing::EndsWith("stream did not contain valid UTF-8"))
        << c.what;
  }
}

}  // namespace
}  // namespace zarvo_core::text
