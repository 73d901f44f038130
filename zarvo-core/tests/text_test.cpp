#include "text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
      {"\xE2\x82" "A", U"\uFFFDA"},       // truncated three-byte sequence, then a letter
      {"\xC0\xAF", U"\uFFFD\uFFFD"},      // overlong form: two bad bytes
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF", U"\uFFFD"},
      {"\xF0\x9F\x98", U"\uFFFD"},        // cut off at the end of the text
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
      {"aa bb cc", 8, {"aa bb", "cc"}},      // three words would need a count of 9
      {"aa bb cc", 9, {"aa bb cc"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"ab abcdefghij", 4, {"ab", "abcdefghij"}},  // a long word after another word is not cut
      {"abcd", 4, {"abcd"}},                 // a word of exactly width fills the line
      {"abcdefgh x", 4, {"abcd", "efgh", "x"}},
      {"  lead   and trail  ", 20, {"lead and trail"}},
      {"tab\there", 20, {"tab\there"}},      // only U+0020 separates words
      {"Өндөгтэй хуушуур", 10, {"Өндөгтэй", "хуушуур"}},  // counted in characters
      {"x \u3000 y", 3, {"x", "", "y"}},     // a line of white space only is kept, trimmed empty
      {"ab\u00A0 cd\t", 20, {"ab\u00A0 cd"}},  // trailing Unicode white space is trimmed
      {"ab\u00A0", 3, {"ab"}},
      {"ab \xC2", 10, {"ab \xC2"}},         // a broken sequence is kept and counts as one character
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

}  // namespace
}  // namespace zarvo_core::text
