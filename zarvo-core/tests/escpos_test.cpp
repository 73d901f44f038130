/*
 * Checks how text becomes single-byte printer output, first the code page tables alone and then
 * the documents and density commands built on them. Most tests compare a hex dump of the whole
 * output, so an extra, missing or moved byte fails. Characters outside a table become a question
 * mark (3F) and are also collected in unencodable, which a Document keeps across its calls. The
 * tables are also compared with an independent decoder, in both directions.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "escpos/codepage.hpp"
#include "escpos/commands.hpp"
#include "escpos/document.hpp"
#include "json/value.hpp"
#include "models/printer.hpp"
#include "support/escpos_reader.hpp"

namespace zarvo_core::escpos {
namespace {

using codepage::Codepage;
using models::Density;
using models::PaperWidth;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zarvo_test::escpos::hex;
using zarvo_test::escpos::unhex;

std::string hex_of(const codepage::Encoded& e) { return hex(e.bytes); }

// Eight letters must give eight bytes. PC866 has neither Ө nor ө, so both print as 3F, and the two
// cases are reported as separate characters.
TEST(Codepage, EncodesTheMongolianAndRussianLetters) {
  const auto mn = codepage::encode(Codepage::Mongolian, "Өндөгтэй");
  EXPECT_EQ(hex_of(mn), "AA ED E4 BA E3 F2 FD E9");
  EXPECT_THAT(mn.unencodable, IsEmpty());

  const auto ru = codepage::encode(Codepage::Pc866, "Өндөгтэй");
  EXPECT_EQ(hex_of(ru), "3F AD A4 3F A3 E2 ED A9");
  EXPECT_THAT(ru.unencodable, ElementsAre(U'Ө', U'ө'));

  EXPECT_EQ(hex_of(codepage::encode(Codepage::Pc437, "°Ё")), "F8 3F");
  const auto empty = codepage::encode(Codepage::Pc866, "");
  EXPECT_THAT(empty.bytes, IsEmpty());
  EXPECT_THAT(empty.unencodable, IsEmpty());
}

TEST(Codepage, Pc437AndPc850AreOneTable) {
  // The range starts at 0, so control characters and ASCII are compared too, and characters
  // without a byte must be missing from both tables.
  for (char32_t c = 0; c < 0x3000; ++c)
    ASSERT_EQ(codepage::encode_char(Codepage::Pc437, c), codepage::encode_char(Codepage::Pc850, c)) << int(c);
}

// Our tables against glibc's: every character we map must sit where iconv puts it, and every
// byte iconv decodes to a Cyrillic letter must be one we produce.
TEST(Codepage, AgreesWithIconv) {
  using zarvo_test::escpos::decode_byte;
  for (Codepage cp : codepage::kAll) {
    int mapped = 0;
    // ASCII is left out here. The upper bound still takes in the long dash (U+2014) and the numero
    // sign (U+2116).
    for (char32_t c = 0x80; c < 0x2200; ++c) {
      auto b = codepage::encode_char(cp, c);
      if (!b) continue;
      ++mapped;
      EXPECT_EQ(decode_byte(cp, *b), c) << codepage::label(cp) << " U+" << std::hex << int(c);
    }
    // The loop skips unmapped characters, so a table that lost some would still pass it; the exact
    // count catches that. For PC866 the 69 are 66 Russian letters and 3 others.
    EXPECT_EQ(mapped, cp == Codepage::Pc866 ? 69 : cp == Codepage::Mongolian ? 76 : 3) << codepage::label(cp);
    if (cp == Codepage::Pc866 || cp == Codepage::Mongolian) {
      for (int b = 0x80; b < 0x100; ++b) {
        const char32_t c = decode_byte(cp, static_cast<std::uint8_t>(b));
        // А to я is one unbroken run of 64 code points, but Ё (U+0401) and ё (U+0451) lie outside
        // it and need their own tests.
        const bool cyrillic = (c >= 0x0410 && c <= 0x044F) || c == U'Ё' || c == U'ё';
        if (cyrillic) {
          EXPECT_EQ(codepage::encode_char(cp, c), b) << codepage::label(cp) << " byte " << b;
        }
      }
    }
  }
}

TEST(Codepage, ControlCharactersCannotReachThePrinter) {
  for (Codepage cp : codepage::kAll) {
    for (char32_t c = 0; c < 0x20; ++c) {
      const bool kept = c == U'\t' || c == U'\n' || c == U'\r';
      EXPECT_EQ(codepage::encode_char(cp, c).has_value(), kept) << int(c);
    }
    EXPECT_EQ(codepage::encode_char(cp, 0x7F), 0x7F);
    EXPECT_EQ(codepage::encode_char(cp, U'A'), 'A');
  }
  // The drawer kick (DLE DC4) and ESC p inside a dish name print as question marks.
  using namespace std::string_literals;
  // The s suffix keeps the zero byte, which would end a plain C string. The six control bytes
  // after "Tea" give six 3F. The emoji is four bytes but one character, so it gives one 3F, and
  // the invalid byte FF gives another, reported as U+FFFD. 01 occurs twice and is listed once.
  const auto e = codepage::encode(Codepage::Mongolian,
                                  "Tea\x10\x14\x01\x00\x01\x1Bp0\t\n\r\x7F"
                                  "\xF0\x9F\x8D\xB5\xFF"s);
  EXPECT_EQ(hex_of(e), "54 65 61 3F 3F 3F 3F 3F 3F 70 30 09 0A 0D 7F 3F 3F");
  EXPECT_THAT(e.unencodable, ElementsAre(U'\x10', U'\x14', U'\x01', U'\0', U'\x1B', U'🍵', U'\uFFFD'));
}

TEST(Codepage, LabelsTablesAndJsonNames) {
  EXPECT_EQ(codepage::label(Codepage::Pc437), "PC437 (US)");
  EXPECT_EQ(codepage::label(Codepage::Pc850), "PC850 (Western)");
  EXPECT_EQ(codepage::label(Codepage::Pc866), "PC866 (Russian)");
  EXPECT_EQ(codepage::label(Codepage::Mongolian), "CP1251-MN (Mongolian)");
  EXPECT_EQ(codepage::default_table(Codepage::Pc437), 0);
  EXPECT_EQ(codepage::default_table(Codepage::Pc850), 2);
  EXPECT_EQ(codepage::default_table(Codepage::Pc866), 17);
  EXPECT_EQ(codepage::default_table(Codepage::Mongolian), 46);

  const auto read = [](std::string_view text) {
    return json::read_text<Codepage>(text, [](json::Node n, Codepage& c) { return json::read(n, c); });
  };
  for (Codepage cp : codepage::kAll) {
    auto c = read(fmt::format("\"{}\"", json::name_of(cp)));
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(*c, cp);
  }
  // Names are matched by exact case, and the error lists the accepted ones.
  auto bad = read("\"PC437\"");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), ::testing::HasSubstr("unknown variant `PC437`"));
  EXPECT_THAT(bad.error(), ::testing::HasSubstr("`pc437`, `pc850`, `pc866`, `mongolian`"));
}

TEST(Document, StartsWithInitAndTheTableNumber) {
  // ESC @ resets the printer and ESC t selects the table. With no number given, the default of the
  // code page is used: 17, or 11 in hex. Below, an explicit 46 (2E) replaces the PC437 default of
  // 0.
  Document d(PaperWidth::Mm80, Codepage::Pc866, std::nullopt);
  EXPECT_EQ(hex(d.bytes), "1B 40 1B 74 11");
  EXPECT_EQ(d.columns, 48u);
  EXPECT_GE(d.bytes.capacity(), 1024u);

  Document t(PaperWidth::Mm58, Codepage::Pc437, 46);
  EXPECT_EQ(hex(t.bytes), "1B 40 1B 74 2E");
  EXPECT_EQ(t.columns, 32u);

  // The printer is told table 59, but Cyrillic is still encoded by the pc866 table.
  Document odd(PaperWidth::Mm80, Codepage::Pc866, 59);
  odd.text("Ая");
  EXPECT_EQ(hex(odd.bytes), "1B 40 1B 74 3B 80 EF");
}

TEST(Document, RecordsEachUnencodableCharacterOnce) {
  Document d(PaperWidth::Mm80, Codepage::Pc437, std::nullopt);
  d.bytes.clear();
  d.text("Ё№X");
  EXPECT_EQ(hex(d.bytes), "3F 3F 58");
  EXPECT_THAT(d.unencodable, ElementsAre(U'Ё', U'№'));
  // The same characters in the other order still print as question marks, but the list keeps its
  // first order and does not grow.
  d.text("№Ё");
  d.text("");
  EXPECT_EQ(hex(d.bytes), "3F 3F 58 3F 3F");
  EXPECT_THAT(d.unencodable, ElementsAre(U'Ё', U'№'));
}

TEST(Document, BoldLinesAndSeparators) {
  Document d(PaperWidth::Mm80, Codepage::Mongolian, std::nullopt);
  d.bytes.clear();
  d.bold_line("Hi");
  // Bold is switched off before the line feed, so it does not run on into the next line.
  EXPECT_EQ(hex(d.bytes), "1B 45 01 48 69 1B 45 00 0A");

  Document narrow(PaperWidth::Mm58, Codepage::Mongolian, std::nullopt);
  narrow.bytes.clear();
  narrow.separator(U'-');
  // The rule is set in the small font, so it is 42 characters long where normal text has 32
  // columns. The font is reset before the line ends.
  EXPECT_EQ(hex(narrow.bytes), "1B 21 01 " + hex(std::vector<std::uint8_t>(42, '-')) + " 1B 21 00 0D 0A");

  Document wide(PaperWidth::Mm80, Codepage::Mongolian, std::nullopt);
  wide.separator(U'—');  // encoded like any text
  const auto p = zarvo_test::escpos::parse(wide.bytes, Codepage::Mongolian);
  ASSERT_EQ(p.lines.size(), 1u);
  std::string rule;
  // The dash takes three bytes in UTF-8, so the 64 copies cannot come from the fill constructor of
  // std::string.
  for (int i = 0; i < 64; ++i) rule += "—";
  EXPECT_EQ(p.lines[0].text, rule);
  EXPECT_TRUE(p.lines[0].small);
  EXPECT_TRUE(p.lines[0].crlf);
  EXPECT_THAT(p.errors, IsEmpty());
}

TEST(DensityPrelude, TwelveBytesOrNothing) {
  EXPECT_THAT(commands::density_prelude(Density::Printer), IsEmpty());
  // Only the fourth and the last byte change with the level: 50 and 00, 78 and 02, A0 and 04.
  EXPECT_EQ(hex(commands::density_prelude(Density::Normal)), "1B 37 07 50 02 1D 28 4B 02 00 31 00");
  EXPECT_EQ(hex(commands::density_prelude(Density::Dark)), "1B 37 07 78 02 1D 28 4B 02 00 31 02");
  EXPECT_EQ(hex(commands::density_prelude(Density::Darkest)), "1B 37 07 A0 02 1D 28 4B 02 00 31 04");
}

}  // namespace
}  // namespace zarvo_core::escpos
