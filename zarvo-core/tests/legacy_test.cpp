/*
 * Checks the import of printer stations from the Properties.xml of an older agent. XML text goes
 * through parse_printers, which gives a list of stations or a configuration error; import_printers
 * adds reading the file and filling an AppConfig, and find_properties chooses the file among
 * candidate folders. The tests follow that path from field mapping and id choice, through rejected
 * input, to files on disk. The last one compares acceptance with xmllint where that is installed.
 */
#include "legacy/legacy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/sandbox.hpp"

namespace fs = std::filesystem;
namespace legacy = zarvo_core::legacy;
using namespace zarvo_core::models;
using zarvo_core::PrintError;
using zarvo_core::config::AppConfig;
using zarvo_test::fixture;
using zarvo_test::read_file;
using zarvo_test::TempDir;
using zarvo_test::write_file;

namespace {

// The wrapper is 22 characters long, and expected columns further down depend on it. In
// "<Config><Printer>A&#0;B" the tags add 17 and the A one more, so the reference starts at column
// 41.
std::string doc(std::string_view configs) {
  return fmt::format("<Properties><Printers>{}</Printers></Properties>", configs);
}

// Returns a marker for a successful parse, so it can be compared with an expected message without
// first checking which of the two the result holds.
std::string failure(const std::expected<std::vector<PrinterConfig>, PrintError>& r) {
  return r ? "<parsed>" : r.error().message();
}

// Keeps the order of the stations, which matters because generated ids depend on it.
std::vector<std::string> ids(const std::vector<PrinterConfig>& stations) {
  std::vector<std::string> out;
  for (const auto& s : stations) out.push_back(s.id);
  return out;
}

// An endpoint can be of another kind than a spooler; get_if then gives null, and the marker makes
// the comparison fail readably.
std::string queue(const PrinterConfig& p) {
  const auto* s = p.endpoint.get_if<Endpoint::Spooler>();
  return s ? s->name : "<not a spooler>";
}

}  // namespace

TEST(LegacyImport, ReadsTheOlderAgentsOwnOutput) {
  auto stations = legacy::parse_printers(read_file(fixture("legacy/etree-writer.xml")));
  ASSERT_TRUE(stations) << failure(stations);
  // The blank Printer is dropped and takes no number; the repeated K1 becomes legacy-2.
  ASSERT_EQ(ids(*stations), (std::vector<std::string>{"K1", "legacy-2", "legacy-3"}));

  // The whole record is compared below. Fields not assigned here keep the defaults of
  // PrinterConfig, so a wrong value in one of those can show up as well.
  PrinterConfig hot;
  hot.id = "K1";
  hot.endpoint = Endpoint::spooler("Kitchen_Hot");
  hot.channel_id = "ch-1";
  hot.channel_name = "Dine in & take-away";
  hot.collection_ids = {"cat-7"};
  hot.collection_name = "Hot kitchen <main>";
  hot.multiple = true;
  hot.type = PrinterType::Normal;
  hot.with_price = false;
  hot.with_sound = true;
  hot.active = true;
  hot.font_size = FontSize::Large;
  hot.language = ReceiptLabelLanguage::English;
  hot.paper_width = PaperWidth::Mm58;
  EXPECT_EQ((*stations)[0], hot);

  const auto& bar = (*stations)[1];
  EXPECT_EQ(bar.channel_name, "Баар");
  EXPECT_EQ(bar.collection_name, "Bar \u00fc");
  EXPECT_TRUE(bar.collection_ids.empty());
  EXPECT_EQ(bar.type, PrinterType::Label);
  // The import leaves receives_receipts off for this station. The configuration test further down
  // expects it to be on after saving and loading.
  EXPECT_TRUE(bar.active && bar.with_price && !bar.receives_receipts);
  EXPECT_EQ(bar.paper_width, PaperWidth::Mm80);

  // A width that is not recognised falls back to the default and does not reject the file.
  // Booleans are stricter: one that cannot be read fails the whole import, as the rejection table
  // shows.
  const auto& front = (*stations)[2];
  EXPECT_EQ(queue(front), "Front desk");
  EXPECT_EQ(front.type, PrinterType::LabelWithCode);
  EXPECT_FALSE(front.active);
  EXPECT_EQ(front.paper_width, PaperWidth::Mm80);  // "58mm" is not "58"
  EXPECT_EQ(front.font_size, FontSize::Normal);
  EXPECT_EQ(front.language, ReceiptLabelLanguage::Mongolian);
  EXPECT_EQ(front.dpi, Dpi::D203);
  EXPECT_EQ(front.codepage, Codepage::Mongolian);
  EXPECT_FALSE(front.codepage_table);
  EXPECT_EQ(front.raster_command, RasterCommand::GsV0);
  EXPECT_EQ(front.density, Density::Printer);
  EXPECT_EQ(front.ticket_gap, TicketGap::Normal);
  EXPECT_FALSE(front.raster || front.mark_additions || front.multiple);
}

TEST(LegacyImport, HandlesMarksEntitiesAndUnknownContent) {
  auto stations = legacy::parse_printers(read_file(fixture("legacy/hand-written.xml")));
  ASSERT_TRUE(stations) << failure(stations);
  ASSERT_EQ(stations->size(), 2u);
  const auto& grill = (*stations)[0];
  EXPECT_EQ(grill.id, "grill");
  EXPECT_EQ(queue(grill), "Grill Printer");
  EXPECT_EQ(grill.collection_name, "Gr\u00fcll & <Smoke> \u4e2d");
  EXPECT_TRUE(grill.active);
  EXPECT_EQ(grill.type, PrinterType::Label);  // "Label " trimmed

  const auto& second = (*stations)[1];
  // The number is the station's place among those kept, not a count of generated ids: the first
  // station here has its own id, yet this one gets 2.
  EXPECT_EQ(second.id, "legacy-2");
  EXPECT_EQ(queue(second), "SecondQueue");       // text on both sides of a comment
  EXPECT_EQ(second.type, PrinterType::Receipt);  // names are matched case and all
  EXPECT_EQ(second.font_size, FontSize::Normal);
  EXPECT_EQ(second.language, ReceiptLabelLanguage::Mongolian);
  EXPECT_EQ(second.paper_width, PaperWidth::Mm58);
}

TEST(LegacyImport, ChoosesUniqueIds) {
  struct Case {
    const char* what;
    std::string configs;
    std::vector<std::string> ids;
  };
  // Ids are settled in document order, and later explicit ids are not reserved in advance. In the
  // last case A takes legacy-2; B has no id, finds legacy-2 used and becomes legacy-2-2; C asks
  // for exactly that, is now a repeat and falls back to its number, legacy-3; D repeats legacy-2
  // and becomes legacy-4. Ids are trimmed before comparing, so " K1 " repeats K1, and a blank
  // printer is dropped even when it has an id.
  const Case cases[] = {
      {"blank printers take no number",
       "<Config><Printer>A</Printer></Config><Config><Printer> \t</Printer><Id>x</Id></Config>"
       "<Config/><Config><Printer>B</Printer></Config>",
       {"legacy-1", "legacy-2"}},
      {"a repeated id falls back to the printer's number",
       "<Config><Id>K1</Id><Printer>A</Printer></Config><Config><Id> K1 </Id><Printer>B</Printer></Config>",
       {"K1", "legacy-2"}},
      {"a generated id that an explicit one took gets a suffix",
       "<Config><Id>legacy-2</Id><Printer>A</Printer></Config><Config><Printer>B</Printer></Config>"
       "<Config><Id>legacy-2-2</Id><Printer>C</Printer></Config><Config><Id>legacy-2</Id><Printer>D</"
       "Printer></Config>",
       {"legacy-2", "legacy-2-2", "legacy-3", "legacy-4"}},
  };
  for (const auto& c : cases) {
    auto stations = legacy::parse_printers(doc(c.configs));
    ASSERT_TRUE(stations) << c.what << ": " << failure(stations);
    EXPECT_EQ(ids(*stations), c.ids) << c.what;
  }
}

TEST(LegacyImport, EmptyListsAndRootNames) {
  // The name of the root element is not checked, and a root without Printers means an empty list,
  // not an error.
  for (std::string text : {"<Properties/>", "<Properties><Printers/></Properties>",
                           "<Other><Config/></Other>", "<X><Printers>only text</Printers></X>"}) {
    auto stations = legacy::parse_printers(text);
    ASSERT_TRUE(stations) << text << ": " << failure(stations);
    EXPECT_TRUE(stations->empty()) << text;
  }
  auto renamed = legacy::parse_printers(
      "<Settings><Printers><Config><Printer>P</Printer></Config></Printers></Settings>");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->size(), 1u);
}

TEST(LegacyImport, RejectsWhatTheOlderAgentRejected) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Config elements must follow one another directly: once another element comes between them, the
  // next Config counts as a repeated field. Boolean messages quote the text with its blanks. For
  // tag errors the column is that of the element name, not of the angle bracket, so the closing
  // tag that starts at column 23 is reported at 25. A byte-order mark is not counted: the 19
  // characters after it put the end at column 20.
  const Case cases[] = {
      {doc("<Config><Printer>P</Printer><Active>True</Active></Config>"),
       "invalid type: string \"True\", expected a boolean"},
      {doc("<Config><Printer>P</Printer><Multiple></Multiple></Config>"),
       "invalid type: string \"\", expected a boolean"},
      {doc("<Config><Printer>P</Printer><WithPrice> yes </WithPrice></Config>"),
       "invalid type: string \" yes \", expected a boolean"},
      {doc("<Config><Printer>P</Printer><Printer>Q</Printer></Config>"), "duplicate field `Printer`"},
      {"<Properties><Printers/><Other/><Printers/></Properties>", "duplicate field `Printers`"},
      {doc("<Config><Printer>P</Printer></Config><Note/><Config><Printer>Q</Printer></Config>"),
       "duplicate field `Config`"},
      {"", "No document element found at line 1 column 1"},
      {"\xef\xbb\xbf   <!-- nothing -->", "No document element found at line 1 column 20"},
      {"<Properties><Printers></Properties>", "Start-end tags mismatch at line 1 column 25"},
      // pugixml alone would cut the text at the NUL, or keep the broken reference as text.
      {doc("<Config><Printer>A&#0;B</Printer></Config>"), "invalid reference `&#0;` at line 1 column 41"},
      {"<P>\n<Printers><Config><Printer>fish & chips</Printer></Config></Printers></P>",
       "invalid reference `& chips` at line 2 column 33"},
      {"<P><Printers a='1' a='2'/></P>", "duplicate attribute `a` at line 1 column 5"},
      {doc("<Config><Printer>A\x1b"
           "B</Printer></Config>"),
       "invalid character U+001B at line 1 column 41"},
      {"<P/>\n<Printers/>", "a second document element at line 2 column 2"},
  };
  for (const auto& c : cases) {
    auto r = legacy::parse_printers(c.text);
    // parse_printers gets only text and no path, so its messages carry the fixed name
    // Properties.xml for any input.
    EXPECT_EQ(failure(r), "configuration error: cannot read Properties.xml: " + c.reason) << c.text;
  }
  // Unknown elements before the first Config do not interrupt anything.
  EXPECT_TRUE(legacy::parse_printers(doc("<Note/><Config><Printer>P</Printer></Config><Config/>")));
  // Booleans tolerate the blanks around them, and the digits.
  auto flags =
      legacy::parse_printers(doc("<Config><Printer>P</Printer><Active>\r\n\t1 "
                                 "</Active><WithSound>false</WithSound><Multiple>0</Multiple></Config>"));
  ASSERT_TRUE(flags) << failure(flags);
  EXPECT_TRUE((*flags)[0].active);
}

TEST(LegacyImport, DeclaredEntitiesAreNotExpanded) {
  // Expanding them would let a crafted file grow without bound (or pull in other files).
  auto r = legacy::parse_printers(
      "<!DOCTYPE P [<!ENTITY big \"lots\"><!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
      "<P><Printers><Config><Printer>Q</Printer><CollectionName>&big;&ext;</CollectionName></Config></"
      "Printers></P>");
  ASSERT_TRUE(r) << failure(r);
  // A complete named reference is kept as literal text, whereas the bare ampersand of "fish &
  // chips" is rejected above.
  EXPECT_EQ((*r)[0].collection_name, "&big;&ext;");
}

TEST(LegacyImport, ImportsOnlyIntoAConfigurationWithoutStations) {
  TempDir tmp;
  AppConfig config = AppConfig::defaults();
  config.printers.push_back(PrinterConfig{});
  // The path does not exist and the call still succeeds with 0, which shows that the stations are
  // checked before the file is touched.
  auto untouched = legacy::import_printers(config, tmp / "missing.xml");
  ASSERT_TRUE(untouched);
  EXPECT_EQ(*untouched, 0u);
  EXPECT_EQ(config.printers.size(), 1u);

  // Without this the next import would again return 0 and read nothing.
  config.printers.clear();
  auto count = legacy::import_printers(config, fixture("legacy/etree-writer.xml"));
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(ids(config.printers), (std::vector<std::string>{"K1", "legacy-2", "legacy-3"}));

  // Saved and loaded, migration then picks the receipt station.
  ASSERT_TRUE(AppConfig::save(config, tmp / "config.json"));
  auto loaded = AppConfig::load(tmp / "config.json");
  ASSERT_TRUE(loaded);
  // K1 is active too but is bound to cat-7, and legacy-3 is inactive, which leaves the second
  // station.
  EXPECT_TRUE(loaded->printers[1].receives_receipts);  // the first active station without categories
}

TEST(LegacyImport, UnreadableFilesLeaveTheStationsAsTheyWere) {
  TempDir tmp;
  // The byte 0xfc cannot occur in UTF-8. The literal is split after it because the following c is
  // a hex digit and would become part of the escape.
  write_file(tmp / "latin1.xml",
             "<P><Printers><Config><Printer>K\xfc"
             "che</Printer></Config></Printers></P>");
  write_file(tmp / "broken.xml", read_file(fixture("legacy/malformed.xml")));
  fs::create_directory(tmp / "folder.xml");
  struct Case {
    fs::path path;
    std::string message;
  };
  // The first three failures come up before the XML is parsed and name the path; the last is a
  // parse error and names only Properties.xml. The system texts and the numbers 2 and 21 are those
  // of Linux.
  const Case cases[] = {
      {tmp / "missing.xml",
       fmt::format("cannot read {}: No such file or directory (os error 2)", (tmp / "missing.xml").string())},
      {tmp / "folder.xml",
       fmt::format("cannot read {}: Is a directory (os error 21)", (tmp / "folder.xml").string())},
      {tmp / "latin1.xml",
       fmt::format("cannot read {}: stream did not contain valid UTF-8", (tmp / "latin1.xml").string())},
      {tmp / "broken.xml", "cannot read Properties.xml: Start-end tags mismatch at line 7 column 5"},
  };
  for (const auto& c : cases) {
    // A fresh configuration for each case. It must start without stations, since the import would
    // otherwise return 0 and never reach the file.
    AppConfig config = AppConfig::defaults();
    auto r = legacy::import_printers(config, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), "configuration error: " + c.message);
    EXPECT_TRUE(config.printers.empty());
  }
}

TEST(LegacyImport, FindsTheFileInTheFirstCandidateThatHasIt) {
  // Without arguments the built-in folder list is searched. On a platform where that list has
  // entries, the result would depend on the machine.
  EXPECT_FALSE(legacy::find_properties());  // this platform lists no folders
  TempDir tmp;
  fs::create_directories(tmp / "a" / "Properties.xml");  // a folder, not a file
  fs::create_directories(tmp / "b");
  fs::create_directories(tmp / "c");
  write_file(tmp / "b" / "Properties.xml", "<P/>");
  write_file(tmp / "c" / "Properties.xml", "<P/>");
  const std::vector<fs::path> dirs{tmp / "none", tmp / "a", tmp / "b", tmp / "c"};
  // The missing folder is passed over, and so is a, where the name belongs to a directory. Both b
  // and c hold a real file, so the order of the candidates decides.
  EXPECT_EQ(legacy::find_properties(dirs), tmp / "b" / "Properties.xml");
  // Only the first two candidates, neither of which has a usable file.
  EXPECT_FALSE(legacy::find_properties(std::span(dirs).first(2)));
}

// xmllint (libxml2) as an independent judge of well-formedness. Known differences: references to
// named entities other than the five predefined ones are kept literally here, never expanded; and
// stray text before or after the document element is skipped (pugixml drops it unseen).
TEST(LegacyImport, AgreesWithXmllintOnWellFormedness) {
  // A missing tool skips the test instead of failing it; the redirect keeps its output out of the
  // log.
  if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  TempDir tmp;
  // No verdicts are listed, as xmllint supplies them at run time. A new document must also satisfy
  // the importer's own rules: one with Printers twice is well-formed XML but is refused as a
  // duplicate field, which would look like a disagreement.
  std::vector<std::string> docs = {
      read_file(fixture("legacy/etree-writer.xml")),
      read_file(fixture("legacy/malformed.xml")),
      // xmllint refuses a second byte-order mark, which the older agent's files may carry.
      read_file(fixture("legacy/hand-written.xml")).substr(3),
      "<P><Printers><Config><Printer>a &lt; b</Printer></Config></Printers></P>",
      "<P><Printers><Config><Printer>a < b</Printer></Config></Printers></P>",
      "<P><Printers><Config><Printer>a &#0x41; b</Printer></Config></Printers></P>",
      "<P><Printers><Config><Printer>a</Config></Printers></P>",
      "<P><![CDATA[x]]></P>",
      "<P attr='1' attr='2'/>",
      "<?xml version=\"1.0\"?><P/><!-- after -->",
      "<P>fish & chips</P>",
      "<P>&#0;</P>",
      "<P>&#xD800;</P>",
      "<P>&#x1F600; &#65;&#x41;&amp;&quot;</P>",
      "<P a='&#0x41;'/>",
      "<P>&lt</P>",
      "<P/><Q/>",
      "<P>\x01</P>",
      "<P>]]></P>",
      "<P a=\"<\"/>",
      "<1P/>",
      "<P>\xef\xbf\xbe</P>",
  };
  for (std::size_t i = 0; i < docs.size(); ++i) {
    auto file = tmp / fmt::format("doc{}.xml", i);
    write_file(file, docs[i]);
    // Only the exit status matters: --noout suppresses the printed document, and 0 means it is
    // well-formed.
    const bool xmllint_ok =
        std::system(fmt::format("xmllint --noout '{}' 2>/dev/null", file.string()).c_str()) == 0;
    EXPECT_EQ(legacy::parse_printers(docs[i]).has_value(), xmllint_ok) << docs[i];
  }
}
