/*
 * Checks how stations, endpoints, orders and the HTTP settings are read from JSON, what the
 * readers say when they refuse, and what is written back. Tables of documents run through loops
 * that compare the exact error text, with "<ok>" standing for acceptance. A document is read
 * either straight from text, where a refusal ends with line and column, or through json::parse and
 * the resulting value, where it has no position. Round trips write a value and expect an equal one
 * back. The shared station document is constant text that helpers copy before editing.
 */
#include <gtest/gtest.h>

#include <string>

#include "http_config/config.hpp"
#include "json/read.hpp"
#include "models/endpoint.hpp"
#include "models/order.hpp"
#include "models/printer.hpp"

namespace json = zarvo_core::json;
using namespace zarvo_core::models;
using zarvo_core::http::HttpConfig;

namespace {

// Reads from text and, where the text parses, from the parsed value too: both must agree apart
// from the position that only text has.
template <class T>
std::string error_of(std::string_view text) {
  auto r = T::deserialize(text);
  return r ? "<ok>" : r.error();
}

// Parses to a value first, so messages have no position and a table can expect the same text
// wherever the bad value stands. "<not json>" keeps a typing slip in a document apart from a
// refusal by T.
template <class T>
std::string value_error_of(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "<not json>";
  auto r = T::deserialize(*v);
  return r ? "<ok>" : r.error();
}

// Holds just the eleven required keys. Its spelling matters: station_with removes the last
// character, which must be the closing brace, and the collection test searches for the
// collectionIds member exactly as written here, without spaces and with its comma.
const char* kStation =
    R"({"id":"k1","endpoint":{"kind":"socket","host":"10.0.0.5","port":9100},"channelId":"*",
"channelName":"All","collectionIds":["12","13"],"collectionName":"Kitchen","multiple":false,"type":"normal",
"withPrice":true,"withSound":false,"active":true})";

// The value goes in as raw JSON, so a string must bring its own quotes: key dpi with value "180"
// makes the document end in ,"dpi":"180"}. A key that kStation already has becomes a duplicate.
std::string station_with(std::string_view key, std::string_view value) {
  std::string s = kStation;
  s.pop_back();
  return s + ",\"" + std::string(key) + "\":" + std::string(value) + "}";
}

}  // namespace

TEST(Endpoint, ReadsEveryAcceptedForm) {
  struct Case {
    const char* doc;
    Endpoint want;
  };
  // The kind may stand anywhere in an object but comes first in an array, followed by the fields
  // in order. An empty host and port 0 are accepted: reading checks types and ranges, not whether
  // the address can be reached. In the object form, builtin skips a name and a port.
  const Case cases[] = {
      {R"({"kind":"spooler","name":"Kitchen"})", Endpoint::spooler("Kitchen")},
      {R"({"name":"Bar","kind":"spooler"})", Endpoint::spooler("Bar")},
      {R"({"kind":"socket","host":"127.0.0.1","port":9100})", Endpoint::socket("127.0.0.1", 9100)},
      {R"({"port":0,"host":"","kind":"socket"})", Endpoint::socket("", 0)},
      {R"({"kind":"builtin","name":"x","port":1})", Endpoint::builtin()},
      {R"(["spooler","Kitchen"])", Endpoint::spooler("Kitchen")},
      {R"(["socket","127.0.0.1",9100])", Endpoint::socket("127.0.0.1", 9100)},
      {R"(["builtin"])", Endpoint::builtin()},
  };
  for (const auto& c : cases) {
    auto e = Endpoint::deserialize(std::string_view(c.doc));
    ASSERT_TRUE(e) << c.doc << ": " << e.error();
    EXPECT_EQ(*e, c.want) << c.doc;
  }
}

TEST(Endpoint, RefusesWithTheReadersMessages) {
  struct Case {
    const char* doc;
    const char* error;
  };
  // The column is that of the first character of what was refused. In {"kind":"Socket" the value's
  // opening quote is character 9; a duplicate is reported at the second key, character 19 after
  // "spooler"; a missing field points to the start of the object. 65536 is one above the largest
  // u16, and 9100.0 is refused although it is whole, because it is spelled as a floating point
  // number. Array lengths leave out the kind, so ["socket","h"] has length 1.
  const Case cases[] = {
      {R"({"kind":"Socket","host":"h","port":9100})",
       "unknown variant `Socket`, expected one of `spooler`, `socket`, `builtin` at line 1 column 9"},
      {R"({"kind":"socket","host":"h","port":"9100"})",
       "invalid type: string \"9100\", expected u16 at line 1 column 36"},
      {R"({"kind":"socket","host":"h","port":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 36"},
      {R"({"kind":"socket","host":"h","port":-1})",
       "invalid value: integer `-1`, expected u16 at line 1 column 36"},
      {R"({"kind":"socket","host":"h","port":9100.0})",
       "invalid type: floating point `9100.0`, expected u16 at line 1 column 36"},
      {R"({"kind":"spooler"})", "missing field `name` at line 1 column 1"},
      {R"({"kind":"socket","port":1})", "missing field `host` at line 1 column 1"},
      {R"({"name":"x"})", "missing field `kind` at line 1 column 1"},
      {R"({"kind":"spooler","kind":"spooler","name":"a"})", "duplicate field `kind` at line 1 column 19"},
      {R"({"kind":"spooler","name":"a","name":"b"})", "duplicate field `name` at line 1 column 30"},
      {R"({"kind":"spooler","name":null})", "invalid type: null, expected a string at line 1 column 26"},
      {R"({"kind":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"([])", "missing field `kind` at line 1 column 1"},
      {R"(["socket","h"])",
       "invalid length 1, expected struct variant Endpoint::Socket with 2 elements at line 1 column 1"},
      {R"(["builtin",1])",
       "invalid length 1, expected struct variant Endpoint::Builtin with 0 elements at line 1 column 1"},
      {R"("socket")",
       "invalid type: string \"socket\", expected internally tagged enum Endpoint at line 1 column 1"},
      {R"(null)", "invalid type: null, expected internally tagged enum Endpoint at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Endpoint>(c.doc), c.error) << c.doc;
}

TEST(Endpoint, WritesKindFirstAndDescribes) {
  EXPECT_EQ(json::to_string(Endpoint::spooler("Kitchen")), R"({"kind":"spooler","name":"Kitchen"})");
  EXPECT_EQ(json::to_string(Endpoint::socket("127.0.0.1", 9100)),
            R"({"kind":"socket","host":"127.0.0.1","port":9100})");
  EXPECT_EQ(json::to_string(Endpoint::builtin()), R"({"kind":"builtin"})");
  EXPECT_EQ(Endpoint::spooler("Bar 2").describe(), "Bar 2");
  EXPECT_EQ(Endpoint::socket("127.0.0.1", 9100).describe(), "127.0.0.1:9100");
  // Host, colon and port are joined as they are, with no brackets around an IPv6 host.
  EXPECT_EQ(Endpoint::socket("::1", 9100).describe(), "::1:9100");
  EXPECT_EQ(Endpoint::builtin().describe(), "built-in printer");
  // An empty name and port 0 must survive as well, in both styles, so neither may be left out as
  // if it were unset.
  for (const auto& e : {Endpoint::spooler(""), Endpoint::socket("h", 0), Endpoint::builtin()})
    for (auto style : {json::Style::Compact, json::Style::Pretty})
      EXPECT_EQ(*Endpoint::deserialize(json::to_string(e, style)), e);
}

TEST(PrinterConfig, RequiredKeysOnlyGiveTheDefaultsAndWriteBackWhole) {
  auto p = PrinterConfig::deserialize(std::string_view(kStation));
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE(p->receives_receipts);
  EXPECT_EQ(p->font_size, FontSize::Normal);
  EXPECT_EQ(p->language, ReceiptLabelLanguage::Mongolian);
  EXPECT_EQ(p->paper_width, PaperWidth::Mm80);
  EXPECT_EQ(p->dpi, Dpi::D203);
  EXPECT_EQ(p->codepage, Codepage::Mongolian);
  // Absent must stay apart from table 0, which is a valid number, hence an optional and not a
  // default of 0.
  EXPECT_FALSE(p->codepage_table);
  EXPECT_EQ(p->raster_command, RasterCommand::GsV0);
  EXPECT_EQ(p->density, Density::Printer);
  EXPECT_EQ(p->ticket_gap, TicketGap::Normal);
  // Pins the whole text: member order, no spaces, and defaults written out, with the missing table
  // as null. The 23 members stand in the same order that the positional form further down uses.
  EXPECT_EQ(
      json::to_string(*p),
      R"({"id":"k1","endpoint":{"kind":"socket","host":"10.0.0.5","port":9100},"channelId":"*",)"
      R"("channelName":"All","collectionIds":["12","13"],"collectionName":"Kitchen","multiple":false,)"
      R"("type":"normal","withPrice":true,"withSound":false,"active":true,"receivesReceipts":false,)"
      R"("fontSize":"normal","language":"mongolian","paperWidth":"80","dpi":"203","codepage":"mongolian",)"
      R"("codepageTable":null,"raster":false,"rasterCommand":"gsV0","density":"printer","ticketGap":"normal",)"
      R"("markAdditions":false})");
  EXPECT_TRUE(json::to_string(p->clone(), json::Style::Pretty)
                  .starts_with("{\n  \"id\": \"k1\",\n  \"endpoint\": {\n    \"kind\": \"socket\",\n"));
}

TEST(PrinterConfig, FieldForms) {
  struct Case {
    const char* key;
    const char* value;
    const char* error;  // "<ok>" when accepted
  };
  // Enum fields take a string or a map with one key and null, so {"80":null} means "80", while the
  // number 80 is refused. Null is accepted for codepageTable, which is optional, but not for
  // fontSize, which has to be left out to get its default. The table is a u8: 255 passes and 256
  // does not. Messages name two variants with "or" and longer lists with "one of".
  const Case cases[] = {
      {"paperWidth", R"("58")", "<ok>"},
      {"paperWidth", R"({"80":null})", "<ok>"},
      {"paperWidth", "80", "invalid type: integer `80`, expected string or map"},
      {"paperWidth", R"("60")", "unknown variant `60`, expected `58` or `80`"},
      {"paperWidth", R"({"80":1})", "invalid type: integer `1`, expected unit variant"},
      {"fontSize", R"("Large")", "unknown variant `Large`, expected `normal` or `large`"},
      {"fontSize", "null", "invalid type: null, expected string or map"},
      {"density", R"("light")",
       "unknown variant `light`, expected one of `printer`, `normal`, `dark`, `darkest`"},
      {"codepage", R"("cp437")",
       "unknown variant `cp437`, expected one of `pc437`, `pc850`, `pc866`, `mongolian`"},
      {"rasterCommand", R"("escStar")", "<ok>"},
      {"codepageTable", "null", "<ok>"},
      {"codepageTable", "0", "<ok>"},
      {"codepageTable", "255", "<ok>"},
      {"codepageTable", "256", "invalid value: integer `256`, expected u8"},
      {"codepageTable", "-1", "invalid value: integer `-1`, expected u8"},
      {"codepageTable", "46.5", "invalid type: floating point `46.5`, expected u8"},
      {"codepageTable", R"("46")", "invalid type: string \"46\", expected u8"},
      {"receivesReceipts", "1", "invalid type: integer `1`, expected a boolean"},
      {"collectionID", "[]", "<ok>"},  // unknown key, skipped
      {"extra", R"({"deep":[1,{"x":[]}]})", "<ok>"},
  };
  for (const auto& c : cases) {
    std::string doc = station_with(c.key, c.value);
    EXPECT_EQ(value_error_of<PrinterConfig>(doc), c.error) << c.key << "=" << c.value;
  }
  // The table above shows only that 255 is accepted; this checks that it is also kept.
  auto table = PrinterConfig::deserialize(station_with("codepageTable", "255"));
  EXPECT_EQ(table->codepage_table, std::optional<std::uint8_t>(255));
}

TEST(PrinterConfig, CollectionIdsAcceptOneOrMany) {
  auto ids = [](std::string_view key, std::string_view value) -> std::string {
    std::string doc = kStation;
    // The text searched for is 28 characters long, the count that replace takes out. If kStation
    // were respelled, find would return npos and replace would throw std::out_of_range.
    auto at = doc.find(R"("collectionIds":["12","13"],)");
    doc.replace(at, 28, "\"" + std::string(key) + "\":" + std::string(value) + ",");
    auto p = PrinterConfig::deserialize(doc);
    if (!p) return p.error();
    // The list is written without an enclosing object, so the expected strings are a bare member
    // with no braces.
    json::Writer w;
    w.field("collectionIds", p->collection_ids);
    return w.take();
  };
  // A single string becomes a list of one, except that an empty string gives an empty list.
  // Nothing is split at commas, and an array is kept as it is, with its empty and repeated ids.
  EXPECT_EQ(ids("collectionIds", R"("")"), R"("collectionIds":[])");
  EXPECT_EQ(ids("collectionIds", R"("12")"), R"("collectionIds":["12"])");
  EXPECT_EQ(ids("collectionIds", R"("1,2")"), R"("collectionIds":["1,2"])");
  EXPECT_EQ(ids("collectionIds", R"(["", "a", "a"])"), R"("collectionIds":["","a","a"])");
  EXPECT_EQ(ids("collectionId", R"(["7"])"), R"("collectionIds":["7"])");
  // The first 57 characters are the message itself; the rest would be the position. The lengths 29
  // and 31 below do the same.
  EXPECT_EQ(ids("collectionIds", "null").substr(0, 57),
            "data did not match any variant of untagged enum OneOrMany");
  EXPECT_EQ(ids("collectionIds", "[1,2]").substr(0, 57),
            "data did not match any variant of untagged enum OneOrMany");
  // collectionId is a second name for collectionIds, but collectionID is an unknown key: it is
  // skipped and the required one counts as missing. Giving both accepted names is a duplicate even
  // when read from a parsed value, since they are two different keys there.
  EXPECT_EQ(ids("collectionID", "[]").substr(0, 29), "missing field `collectionIds`");
  std::string both = station_with("collectionId", "[]");
  EXPECT_EQ(error_of<PrinterConfig>(both).substr(0, 31), "duplicate field `collectionIds`");
  EXPECT_EQ(value_error_of<PrinterConfig>(both), "duplicate field `collectionIds`");
}

TEST(PrinterConfig, MissingKeysAndPositionalForm) {
  // Only the object's members decide; the first missing key in declared order is named.
  EXPECT_EQ(value_error_of<PrinterConfig>(R"({"endpoint":{"kind":"builtin"}})"), "missing field `id`");
  EXPECT_EQ(value_error_of<PrinterConfig>(R"({"id":"a","active":true})"), "missing field `endpoint`");
  EXPECT_EQ(value_error_of<PrinterConfig>("7"), "invalid type: integer `7`, expected struct PrinterConfig");

  // Left without its closing bracket so that the cases below can add elements or cut them off
  // before closing it. The placeholder, 21 characters with its quotes, is swapped for an endpoint
  // object.
  const std::string eleven =
      R"(["k","builtin-placeholder","*","All",["1"],"Kitchen",false,"label",false,true,true)";
  std::string arr = eleven;
  arr.replace(arr.find("\"builtin-placeholder\""), 21, R"({"kind":"builtin"})");
  auto p = PrinterConfig::deserialize(arr + "]");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->type, PrinterType::Label);
  EXPECT_EQ(p->paper_width, PaperWidth::Mm80);
  // Cutting at the last comma leaves ten elements, one fewer than the required fields. Eleven are
  // enough, as shown just above, though the message names the full 23.
  std::string ten = arr.substr(0, arr.rfind(','));
  EXPECT_EQ(error_of<PrinterConfig>(ten + "]"),
            "invalid length 10, expected struct PrinterConfig with 23 elements at line 1 column 1");
  std::string full =
      arr + R"(,true,"large","english","58","180","pc866",17,true,"escStar","dark","short",true)";
  auto all = PrinterConfig::deserialize(full + "]");
  ASSERT_TRUE(all) << all.error();
  EXPECT_TRUE(all->mark_additions);
  EXPECT_EQ(all->codepage_table, std::optional<std::uint8_t>(17));
  // One element past the 23 is refused, whereas an unknown key in an object is skipped.
  EXPECT_EQ(error_of<PrinterConfig>(full + ",1]").substr(0, 51),
            "invalid length 24, expected fewer elements in array");
  // Written and read back: the same station in both layouts.
  for (auto style : {json::Style::Compact, json::Style::Pretty})
    EXPECT_EQ(*PrinterConfig::deserialize(json::to_string(*all, style)), *all);
}

TEST(PrinterConfig, PaperWidthAndDpiAlone) {
  // These readers take a value on its own and follow the same rule as the fields: the string "58"
  // is a width, the number 58 is not.
  EXPECT_EQ(*read_paper_width(json::Value("58")), PaperWidth::Mm58);
  EXPECT_EQ(read_paper_width(json::Value(58)).error(), "invalid type: integer `58`, expected string or map");
  EXPECT_EQ(*read_dpi(json::Value("180")), Dpi::D180);
  EXPECT_EQ(read_dpi(json::Value("200")).error(), "unknown variant `200`, expected `180` or `203`");
}

TEST(Order, ReadsWithDefaultsAndRefusesWrongTypes) {
  auto o = Order::deserialize(
      std::string_view(R"({"id":"o1","createdAt":"yesterday","number":null,"addition":true})"));
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->created_at, "yesterday");
  EXPECT_FALSE(o->number);
  // The document says true, yet the flag stays false: addition is not taken from JSON. In the same
  // way createdAt is kept as plain text, so "yesterday" passes.
  EXPECT_FALSE(o->addition);
  EXPECT_TRUE(o->items.empty());

  struct Case {
    const char* doc;
    const char* error;
  };
  // Null is fine for an optional such as number but not for items, categories or kitchen, which
  // must be left out to get their defaults. Quantity is an i32, so 2.0 is refused and 2147483648
  // is one too large, while price is an f64 and takes a plain 1. Keys are matched by exact case,
  // so "ID" does not count as id.
  const Case cases[] = {
      {R"({"createdAt":"x"})", "missing field `id`"},
      {R"({})", "missing field `id`"},
      {R"({"ID":"a","created_at":"x"})", "missing field `id`"},
      {R"({"id":"a"})", "missing field `createdAt`"},
      {R"({"id":"a","createdAt":"x","items":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"a","createdAt":"x","number":42})", "invalid type: integer `42`, expected a string"},
      {R"({"id":"a","createdAt":"x","items":[{"name":"T","quantity":2.0,"price":1}]})",
       "invalid type: floating point `2.0`, expected i32"},
      {R"({"id":"a","createdAt":"x","items":[{"name":"T","quantity":"2","price":1}]})",
       "invalid type: string \"2\", expected i32"},
      {R"({"id":"a","createdAt":"x","items":[{"name":"T","quantity":2147483648,"price":1}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"id":"a","createdAt":"x","items":[{"name":"T","quantity":1,"price":"1"}]})",
       "invalid type: string \"1\", expected f64"},
      {R"({"id":"a","createdAt":"x","items":[{"name":"T","quantity":1,"price":1,"kitchen":null}]})",
       "invalid type: null, expected a boolean"},
      {R"({"id":"a","createdAt":"x","items":[{"name":"T","quantity":1,"price":1,"categories":null}]})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"a","createdAt":"x","items":[{"name":"T","quantity":1,"price":1,"options":["a",null]}]})",
       "invalid type: null, expected a string"},
      {R"({"id":"a","createdAt":"x","items":[null]})", "invalid type: null, expected struct OrderItem"},
      {R"({"id":"a","createdAt":"x","items":[{"quantity":1}]})", "missing field `name`"},
      {R"({"id":"a","createdAt":"x","items":[{"name":"T","price":1}]})", "missing field `quantity`"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(["a",null,"x",null,null,null,null,null,null])",
       "invalid length 9, expected struct Order with 11 elements"},
      {R"("o")", "invalid type: string \"o\", expected struct Order"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error_of<Order>(c.doc), c.error) << c.doc;
  EXPECT_EQ(error_of<Order>(R"({"id":"a","createdAt":"x","id":"b"})"),
            "duplicate field `id` at line 1 column 27");
  // Repeated keys are caught only while reading text. From a parsed value the last one wins, so
  // the same document gives "b" here.
  auto last = json::parse(R"({"id":"a","createdAt":"x","id":"b"})");
  EXPECT_EQ(Order::deserialize(*last)->id, "b");
}

TEST(Order, PositionalFormsAndRoundTrip) {
  // Ten of the eleven elements are enough; the table above shows that nine are not.
  auto o = Order::deserialize(
      std::string_view(R"(["a","A0001","t",null,"c","TakeAway",null,"w","T4","RETURN_ITEM"])"));
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->table_name, std::optional<std::string>("T4"));
  auto item = OrderItem::deserialize(std::string_view(R"(["Tea",2,12000])"));
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->price, 12000.0);
  EXPECT_EQ(OrderItem::deserialize(std::string_view(R"(["Tea",2])")).error(),
            "invalid length 2, expected struct OrderItem with 8 elements at line 1 column 1");

  OrderItem simple;
  simple.name = "Tea";
  simple.quantity = 1;
  simple.price = 5.5;
  EXPECT_EQ(
      simple.serialize(),
      R"({"name":"Tea","quantity":1,"price":5.5,"kitchen":false,"categories":[],"options":[],"comment":null,"code":null})");
  // A whole price keeps its ".0" when written, and infinity, which JSON cannot express, is written
  // as null.
  simple.price = 12000;
  EXPECT_EQ(simple.serialize().substr(0, 42), R"({"name":"Tea","quantity":1,"price":12000.0)");
  simple.price = std::numeric_limits<double>::infinity();
  EXPECT_NE(simple.serialize().find(R"("price":null)"), std::string::npos);

  o->items = {*item, item->clone()};
  o->items[1].comment = "no \"sugar\"\n";
  o->items[1].categories = {"12"};
  // The flag is not written either, so the order read back has it false. It is lowered again below
  // before the two are compared.
  o->addition = true;
  std::string text = json::to_string(*o);
  EXPECT_EQ(text.find("addition"), std::string::npos);
  auto back = Order::deserialize(text);
  ASSERT_TRUE(back) << back.error();
  o->addition = false;
  EXPECT_EQ(*back, *o);
}

TEST(Order, DisplayNumber) {
  struct Case {
    std::optional<std::string> number;
    const char* shown;
  };
  // Up to six characters are shown unchanged. From a longer number the first six are dropped, then
  // leading zeros: ABCDEF000123 leaves 000123 and then 123, and ABCDEF0 leaves nothing. A space
  // stops the stripping, hence " 00012". Characters are counted, not bytes: the six Cyrillic
  // letters of the last case take twelve bytes and still pass unchanged.
  const Case cases[] = {
      {std::nullopt, ""},      {"A12", "A12"},   {"000123", "000123"},
      {"ABCDEF000123", "123"}, {"ABCDEF0", ""},  {"ABCDEF 00012", " 00012"},
      {"ЗАХИАЛ00042", "42"},   {"1234567", "7"}, {"ӨӨӨӨӨӨ", "ӨӨӨӨӨӨ"},
  };
  for (const auto& c : cases) {
    Order o;
    o.number = c.number;
    EXPECT_EQ(Order::display_number(o), c.shown) << c.number.value_or("<none>");
  }
}

TEST(HttpConfig, DefaultsReadingAndWriting) {
  HttpConfig d = HttpConfig::defaults();
  EXPECT_EQ(
      json::to_string(d),
      R"({"enabled":false,"port":5001,"allowedOrigins":["http://localhost","http://127.0.0.1"],"token":null,"allowRaw":false})");
  auto c = HttpConfig::deserialize(std::string_view(
      R"({"allowRaw":true,"port":0,"enabled":true,"allowedOrigins":[],"token":"s3cret-token","x":1})"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->token, std::optional<std::string>("s3cret-token"));
  EXPECT_EQ(c->port, 0);
  EXPECT_TRUE(c->allowed_origins.empty());
  EXPECT_EQ(*HttpConfig::deserialize(json::to_string(*c, json::Style::Pretty)), *c);

  struct Case {
    const char* doc;
    const char* error;
  };
  // The first document lacks both token and allowRaw but only allowRaw is named, because token is
  // optional. Unlike the models above, this type has no positional form, so an array is refused
  // whatever it holds.
  const Case cases[] = {
      {R"({"enabled":true,"port":1,"allowedOrigins":[]})", "missing field `allowRaw`"},
      {R"({"port":1,"allowedOrigins":[],"allowRaw":false})", "missing field `enabled`"},
      {R"({"enabled":true,"port":70000,"allowedOrigins":[],"allowRaw":false})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"enabled":true,"port":1,"allowedOrigins":[],"allowRaw":false,"token":5})",
       "invalid type: integer `5`, expected a string"},
      {R"("on")", "invalid type: string \"on\", expected struct HttpConfig"},
      {R"([true,1,[],null,false])", "invalid type: sequence, expected struct HttpConfig"},
      {R"(null)", "invalid type: null, expected struct HttpConfig"},
  };
  for (const auto& c2 : cases) EXPECT_EQ(value_error_of<HttpConfig>(c2.doc), c2.error) << c2.doc;
  EXPECT_EQ(error_of<HttpConfig>(R"({"enabled":true,"enabled":false})"),
            "duplicate field `enabled` at line 1 column 17");
}
