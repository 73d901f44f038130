// The printer self-test pages, byte for byte where they are text, and read back as pictures
// where they are raster images.
#include "printers/selftest.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "escpos/codepage.hpp"
#include "support/builders.hpp"
#include "support/escpos_reader.hpp"
#include "support/raster_decode.hpp"

namespace zarvo_core::printers::selftest {
namespace {

using escpos::codepage::Codepage;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zarvo_test::escpos::hex;

// Checks ESC/POS pages from two sides: expected byte streams are assembled by chained appends and
// compared whole, or the output is parsed back into lines, tokens and bitmaps. The whole-stream
// comparison also catches a mode left switched on or a command sent out of order, while the parsed
// form allows checks on columns and dot positions. Tests that need a printer start from one shared
// configuration and change their own copy, so none depends on another having run.
constexpr std::string_view kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The name is Cyrillic on purpose, so its UTF-8 byte length differs from its printed width. Table
// 17 must show up both in the codepage label and, as 0x11, in the ticket's opening bytes.
models::PrinterConfig station(models::PaperWidth paper = models::PaperWidth::Mm80) {
  auto s = zarvo_test::station("kitchen", "Гал тогоо", false, models::Endpoint::socket("192.168.1.50", 9100));
  s.paper_width = paper;
  s.codepage = Codepage::Pc866;
  s.codepage_table = 17;
  return s;
}

// Bytes as written on the page: text (ASCII) and command bytes.
struct Expect {
  std::vector<std::uint8_t> b;
  Expect& raw(std::initializer_list<std::uint8_t> x) {
    b.insert(b.end(), x);
    return *this;
  }
  Expect& text(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // Ends the line with a bare LF, no CR. The appenders return the same object, so a page can be
  // written as one chain in print order.
  Expect& line(std::string_view s) { return text(s).raw({0x0A}); }
  // For text already encoded in a printer codepage, which cannot be written as an ASCII literal.
  Expect& bytes(const std::vector<std::uint8_t>& x) {
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
};

TEST(SelfTest, CodepageLabel) {
  auto s = station();
  EXPECT_EQ(codepage_label(s), "PC866 (Russian) @ 17");
  // Without a table number the label loses its "@ 17" suffix instead of showing a default.
  s.codepage_table.reset();
  EXPECT_EQ(codepage_label(s), "PC866 (Russian)");
  s.codepage = Codepage::Mongolian;
  EXPECT_EQ(codepage_label(s), "CP1251-MN (Mongolian)");
}

TEST(SelfTest, TextTestTicket) {
  const auto bytes = test_ticket(station());
  // ESC @ resets the printer and would undo an earlier table choice, so ESC t 17 (0x11) has to
  // follow it.
  EXPECT_EQ(hex(std::vector(bytes.begin(), bytes.begin() + 5)), "1B 40 1B 74 11");
  const auto page = zarvo_test::escpos::parse(bytes, Codepage::Pc866);
  EXPECT_THAT(page.errors, ElementsAre());
  EXPECT_TRUE(page.cut);
  // Label left, value flush right, 48 characters.
  auto columns = [](std::string_view label, std::string_view value, std::size_t chars_of_value,
                    std::size_t width) {
    // The value's character count is passed in because size() counts UTF-8 bytes: "Гал тогоо" is 9
    // characters but 17 bytes. At width 48 the gap is 48 - 7 - 9 = 32 spaces. Label and value must
    // fit in the width, or the unsigned subtraction wraps.
    return std::string(label) + std::string(width - label.size() - chars_of_value, ' ') + std::string(value);
  };
  EXPECT_THAT(
      page.texts(),
      ElementsAre("Zarvo test print", std::string(64, '-'), columns("Station", "Гал тогоо", 9, 48),
                  columns("Target", "192.168.1.50:9100", 17, 48),
                  columns("Codepage", "PC866 (Russian) @ 17", 20, 48), columns("Paper", "80mm", 4, 48),
                  std::string(64, '-'), "? ? ? ? / ?нд?гтэй хуушуур", "", "", ""));
  EXPECT_TRUE(page.lines[0].bold);
  EXPECT_EQ(page.lines[0].align, 1);
  // The first LF ends the sample line and the other three feed blank lines, which are the three
  // empty texts above; the cut comes last.
  EXPECT_EQ(hex(std::vector(bytes.end() - 8, bytes.end())), "0A 0A 0A 0A 1D 56 41 00");

  auto narrow = station(models::PaperWidth::Mm58);
  // This codepage holds the letters that PC866 replaced with question marks, so the sample line
  // must now come back intact.
  narrow.codepage = Codepage::Mongolian;
  narrow.codepage_table.reset();
  const auto p58 = zarvo_test::escpos::parse(test_ticket(narrow), Codepage::Mongolian);
  EXPECT_EQ(p58.texts().at(2), columns("Station", "Гал тогоо", 9, 32));
  EXPECT_EQ(p58.texts().at(5), columns("Paper", "58mm", 4, 32));
  EXPECT_EQ(p58.texts().at(7), "Ө ө Ү ү / Өндөгтэй хуушуур");
}

TEST(SelfTest, CodepageTestPage) {
  constexpr std::string_view sample = "Ө ө Ү ү / Өндөгтэй хуушуур";
  Expect e;
  e.raw({0x1B, 0x40, 0x1B, 0x61, 0x01, 0x1B, 0x45, 0x01})
      .line("Zarvo codepage test")
      .raw({0x1B, 0x45, 0x00, 0x1B, 0x61, 0x00});
  e.line(std::string(48, '-'))
      .line("Find the line that reads correctly,")
      .line("then set that codepage for this printer.");
  e.raw({0x0A});
  struct Block {
    Codepage cp;
    const char* label;
    std::uint8_t table;
    // Counts distinct characters, not occurrences: PC866 lacks Ө, ө, Ү and ү, which gives 4
    // although the sample contains six such letters. PC437 and PC850 lack all 14 different
    // Cyrillic letters in it.
    int unencodable;
  };
  for (const Block& k :
       {Block{Codepage::Mongolian, "CP1251-MN (Mongolian)", 46, 0},
        Block{Codepage::Pc866, "PC866 (Russian)", 17, 4}, Block{Codepage::Pc437, "PC437 (US)", 0, 14},
        Block{Codepage::Pc850, "PC850 (Western)", 2, 14}}) {
    // The label goes out before the block's table is selected, and bold is off again before the
    // sample, so only the sample line depends on the table.
    e.raw({0x1B, 0x45, 0x01}).text(k.label).raw({0x1B, 0x45, 0x00, 0x0A, 0x1B, 0x74, k.table});
    e.bytes(escpos::codepage::encode(k.cp, sample).bytes).raw({0x0A});
    // The note appears only when something was lost, and table 0 is selected first so that it does
    // not print under the table being tried.
    if (k.unencodable)
      e.raw({0x1B, 0x74, 0x00}).line(fmt::format("  (cannot encode {} character(s))", k.unencodable));
    e.raw({0x0A});
  }
  e.raw({0x1B, 0x74, 0x00}).line(std::string(48, '-')).raw({0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x41, 0x00});
  EXPECT_EQ(hex(codepage_test(true)), hex(e.b));
  // The paper width overload must agree with the bool one, where false stands for 58 mm.
  EXPECT_EQ(codepage_test(models::PaperWidth::Mm58), codepage_test(false));
  const auto narrow = zarvo_test::escpos::parse(codepage_test(false), Codepage::Mongolian);
  EXPECT_EQ(narrow.texts().at(1), std::string(32, '-'));
}

TEST(SelfTest, CodepageSweep) {
  const auto bytes = codepage_sweep(true, 0, 55);
  // The same bytes are sent under each table number; only the selected table changes how they
  // print.
  const std::string sample = "AA BA AF BF 20 AA ED E4 BA E3 F2 FD E9";
  Expect head;
  head.raw({0x1B, 0x40, 0x1B, 0x61, 0x01, 0x1B, 0x45, 0x01})
      .line("CHARACTER TABLE SWEEP")
      .raw({0x1B, 0x45, 0x00, 0x1B, 0x61, 0x00});
  head.line(std::string(48, '-')).line("Find the line reading:").line("  O-o-U-u Ondogtei (in Cyrillic)");
  head.line("then set that number as the codepage.").line(std::string(48, '-'));
  Expect all = head;
  for (int n = 0; n <= 55; ++n) {
    // The number is padded to three places and printed under table 0, so it stays readable
    // whatever table n does to the sample. For 7 the text is two spaces, "7", two spaces.
    all.raw({0x1B, 0x74, 0x00}).text(fmt::format("{:>3}  ", n)).raw({0x1B, 0x74, std::uint8_t(n)});
    all.bytes(zarvo_test::escpos::unhex(sample)).raw({0x0A});
  }
  // The rule is added without its own LF, so the first of the three LFs ends it and two blank
  // lines remain.
  all.raw({0x1B, 0x74, 0x00}).text(std::string(48, '-')).raw({0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x41, 0x00});
  EXPECT_EQ(hex(bytes), hex(all.b));
  EXPECT_NE(hex(bytes).find("1B 74 00 20 20 30 20 20 1B 74 00 " + sample), std::string::npos);
  EXPECT_NE(hex(bytes).find("1B 74 00 20 35 35 20 20 1B 74 37 " + sample), std::string::npos);

  // No table numbers at all, and the top of the range.
  Expect none = head;
  none.raw({0x1B, 0x74, 0x00}).text(std::string(48, '-')).raw({0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x41, 0x00});
  // A first number above the last is an empty range, not an error: the heading and closing rule
  // still print.
  EXPECT_EQ(hex(codepage_sweep(models::PaperWidth::Mm80, 5, 4)), hex(none.b));
  // 255 is the highest number one byte can carry. An eight-bit loop counter could never pass it,
  // so this also shows that the sweep ends.
  EXPECT_NE(hex(codepage_sweep(false, 255, 255)).find("32 35 35 20 20 1B 74 FF"), std::string::npos);
}

TEST(SelfTest, RasterCommandTest) {
  for (bool dpi203 : {true, false}) {
    auto bytes = raster_command_test(true, dpi203, kFont);
    ASSERT_TRUE(bytes) << bytes.error();
    auto job = zarvo_test::decode_escpos(*bytes);
    ASSERT_TRUE(job) << job.error();
    const std::string rule = "TEXT " + std::string(48, '-');
    // The ESC * picture sits between ESC 3 24 and ESC 2: line spacing must equal the 24-dot band
    // height or gaps show between bands, and the default spacing must return before more text. GS
    // v 0 sends one block and needs neither.
    EXPECT_THAT(job->tokens,
                ElementsAre("ESC @", "ESC a 1", "ESC E 1", "TEXT RASTER COMMAND TEST", "LF", "ESC E 0",
                            "ESC a 0", rule, "LF", "TEXT Set the command whose block", "LF",
                            "TEXT prints as clean Mongolian text.", "LF", rule, "LF", "TEXT ESC *:", "LF",
                            "ESC 3 24", "IMAGE", "ESC 2", "LF", rule, "LF", "TEXT GS v 0:", "LF", "IMAGE",
                            "LF", rule, "LF", "LF", "LF", "GS V A 0"));
    ASSERT_EQ(job->images.size(), 2u);
    EXPECT_TRUE(job->images[0].esc_star);
    EXPECT_FALSE(job->images[1].esc_star);
    const auto& gs = job->images[1].bitmap;
    EXPECT_EQ(gs.width, dpi203 ? 576u : 512u);
    EXPECT_EQ(gs.height, 4u + 30 + 4);
    // Both blocks show the same picture (ESC * pads its last band with white rows).
    EXPECT_EQ(job->images[0].bitmap.crop_rows(0, gs.height), gs);
    // Two blank pictures would also be equal, so the comparison above needs proof that something
    // was drawn.
    EXPECT_GT(gs.black(), 500u);
  }
  EXPECT_EQ(raster_command_test(models::PaperWidth::Mm58, models::Dpi::D180, kFont)->size(),
            raster_command_test(false, false, kFont)->size());
  EXPECT_EQ(raster_command_test(true, true, "/nonexistent.ttf").error(),
            "no usable font for raster printing. Tried: /nonexistent.ttf (not found)");
}

TEST(SelfTest, TestPageForAStation) {
  auto s = station();
  // With raster off the result is the plain text ticket, and no font has to be given.
  EXPECT_EQ(*test_ticket_for(s), test_ticket(s));

  s.raster = true;
  for (auto [paper, dpi, width] : {std::tuple{models::PaperWidth::Mm80, models::Dpi::D203, 576u},
                                   std::tuple{models::PaperWidth::Mm58, models::Dpi::D180, 344u}}) {
    s.paper_width = paper;
    s.dpi = dpi;
    for (auto cmd : {models::RasterCommand::GsV0, models::RasterCommand::EscStar}) {
      s.raster_command = cmd;
      auto bytes = test_ticket_for(s, kFont);
      ASSERT_TRUE(bytes) << bytes.error();
      auto job = zarvo_test::decode_escpos(*bytes);
      ASSERT_TRUE(job) << job.error();
      // Only the image commands may differ between the two; reset, alignment, feeds and cut stay
      // the same.
      if (cmd == models::RasterCommand::EscStar)
        EXPECT_THAT(job->tokens, ElementsAre("ESC @", "ESC a 0", "ESC 3 24", "IMAGE", "ESC 2", "LF", "LF",
                                             "LF", "GS V A 0"));
      else
        EXPECT_THAT(job->tokens, ElementsAre("ESC @", "ESC a 0", "IMAGE", "LF", "LF", "LF", "GS V A 0"));
      ASSERT_EQ(job->images.size(), 1u);
      EXPECT_EQ(job->images[0].esc_star, cmd == models::RasterCommand::EscStar);
      const auto& b = job->images[0].bitmap;
      EXPECT_EQ(b.width, width);
      // Every row of text is 30 dots; six text rows, two rules, the feeds.
      EXPECT_GE(b.height, 6u + 30 + 6 + 1 + 6 + 4 * 30 + 6 + 1 + 6 + 2 * 30 + 24);
      // The first dotted rule sits below the heading.
      std::uint32_t dots = 0;
      // Counts black dots in row 42, just under the 6 + 30 + 6 rows of the heading. The rule has a
      // dot in every third column over the width less 16, rounded up: 576 gives 187 and 344 gives
      // 110.
      for (std::uint32_t x = 0; x < b.width; ++x) dots += b.at(x, 6 + 30 + 6);
      EXPECT_EQ(dots, (width - 16 + 2) / 3);
    }
  }
  // Raster is still on here, so an unusable font must give an error naming the path tried, not a
  // fallback to the text ticket.
  EXPECT_EQ(test_ticket_for(s, "/nonexistent.ttf").error(),
            "no usable font for raster printing. Tried: /nonexistent.ttf (not found)");
}

}  // namespace
}  // namespace zarvo_core::printers::selftest
