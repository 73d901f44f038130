// The receipt records as point-of-sale pages send them (loosely typed), and the receipt's own
// texts: money amounts, employee-note values and the information block's markup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/value.hpp"
#include "printers/receipt/data.hpp"
#include "printers/receipt/format.hpp"

namespace zarvo_core::printers::receipt {
namespace {

// The result is dereferenced without a check, so pass only text that is valid JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

// One JSON value converted by each lenient reader.
struct LenientCase {
  // The JSON source, which is also printed when a row fails, so the failing input can be found.
  const char* json;
  bool flag;
  // A JSON string comes back unchanged, with its spaces and signs kept; every other kind in the
  // table gives the empty string.
  const char* text;
  // Zero stands for "not readable as a whole number in range" as well as for a real 0, since the
  // readers report no error.
  std::uint32_t u32;
  float f32;
};

// Runs each row through all four readers. A value that a reader cannot convert gives that reader's
// empty result (false, "" or 0) and never fails.
TEST(Lenient, ConvertsEveryKindOfValue) {
  const float inf = std::numeric_limits<float>::infinity();
  // The readers disagree on purpose about the same input. As a flag, a number is true unless it is
  // zero, but a string is true only when it is exactly "1" or "true", so "384" is false. As a u32,
  // only plain digits count, with an optional plus sign and leading zeros in strings: 384 gives
  // 384, while 384.0, 1e2 and -1 give 0. Values past 4294967295 give 0 instead of wrapping. As a
  // float, 4294967295 rounds to 4294967296, and too large a number becomes infinity.
  const LenientCase cases[] = {
      {"null", false, "", 0, 0},
      {"true", true, "", 0, 0},
      {"false", false, "", 0, 0},
      {"0", false, "", 0, 0},
      {"0.0", false, "", 0, 0},
      {"-0.5", true, "", 0, -0.5f},
      {"2", true, "", 2, 2},
      {"384", true, "", 384, 384},
      {"384.0", true, "", 0, 384},
      {"1e2", true, "", 0, 100},
      {"-1", true, "", 0, -1},
      {"-0", false, "", 0, 0},
      {"4294967295", true, "", 4294967295u, 4294967296.0f},
      {"4294967296", true, "", 0, 4294967296.0f},
      {"1e300", true, "", 0, inf},
      {"0.1", true, "", 0, 0.1f},
      {R"("1")", true, "1", 1, 1},
      {R"("true")", true, "true", 0, 0},
      {R"("True")", false, "True", 0, 0},
      {R"("yes")", false, "yes", 0, 0},
      {R"("0")", false, "0", 0, 0},
      {R"(" 1")", false, " 1", 0, 0},
      {R"("")", false, "", 0, 0},
      {R"("384")", false, "384", 384, 384},
      {R"("+384")", false, "+384", 384, 384},
      {R"("00384")", false, "00384", 384, 384},
      {R"(" 384")", false, " 384", 0, 0},
      {R"("384px")", false, "384px", 0, 0},
      {R"("-384")", false, "-384", 0, -384},
      {R"("4294967296")", false, "4294967296", 0, 4294967296.0f},
      {R"("12.5")", false, "12.5", 0, 12.5f},
      {R"(".5")", false, ".5", 0, 0.5f},
      {R"("5.")", false, "5.", 0, 5},
      {R"("-2.5e1")", false, "-2.5e1", 0, -25},
      {R"("1e50")", false, "1e50", 0, inf},
      {R"("-1e50")", false, "-1e50", 0, -inf},
      {R"("1e-50")", false, "1e-50", 0, 0},
      {R"("0.00000000000000000000000000000000000000000000000000001")", false,
       "0.00000000000000000000000000000000000000000000000000001", 0, 0},
      {R"("-Infinity")", false, "-Infinity", 0, -inf},
      {R"("INF")", false, "INF", 0, inf},
      {R"("1e")", false, "1e", 0, 0},
      {R"(".")", false, ".", 0, 0},
      {R"("12,5")", false, "12,5", 0, 0},
      {R"("12.5 ")", false, "12.5 ", 0, 0},
      {"[1]", false, "", 0, 0},
      {R"({"a":"b"})", false, "", 0, 0},
  };
  for (const auto& c : cases) {
    const json::Value v = parse(c.json);
    EXPECT_EQ(to_flag(v), c.flag) << c.json;
    EXPECT_EQ(to_text(v), c.text) << c.json;
    EXPECT_EQ(to_u32(v), c.u32) << c.json;
    // The comparison is exact, so 0.1 has to arrive as the float nearest to it, not merely close.
    EXPECT_EQ(to_f32(v), c.f32) << c.json;
  }
  // NaN compares unequal even to itself, so these inputs cannot be rows of the table above.
  EXPECT_TRUE(std::isnan(to_f32(parse(R"("nan")"))));
  EXPECT_TRUE(std::isnan(to_f32(parse(R"("-NaN")"))));
  // The form with a payload in brackets is refused and gives 0. The raw string needs its own
  // delimiter because the text contains a bracket followed by a quote, which would end a plain
  // one.
  EXPECT_EQ(to_f32(parse(R"j("nan(1)")j")), 0.0f);
}

// A missing key keeps the default, while a key that is present is always converted, even when the
// result is the empty value. So null for addressPhone turns off a flag whose default is on.
TEST(ReceiptConfig, DefaultsApplyOnlyToAbsentKeys) {
  auto empty = ReceiptConfig::deserialize("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, ReceiptConfig{});
  EXPECT_EQ(empty->size, 80u);
  EXPECT_EQ(empty->font_size, 10.0f);
  EXPECT_TRUE(empty->address_phone);
  EXPECT_TRUE(empty->staff);

  // Each member has a type other than its field's, to show that the readers tested above are used
  // here too: "58" gives 58, 2 gives true, "True" gives false because case counts, and 5 gives an
  // empty text. The unknown key is skipped with all its nesting.
  auto loose = ReceiptConfig::deserialize(
      R"({"size":"58","fontSize":"12.5","addressPhone":null,"copy":"true","copyNoVat":2,)"
      R"("logo":"True","grateful":5,"info":"<p>x</p>","Staff":false,"unknown":[[{}]]})");
  ASSERT_TRUE(loose) << loose.error();
  EXPECT_EQ(loose->size, 58u);
  EXPECT_EQ(loose->font_size, 12.5f);
  EXPECT_FALSE(loose->address_phone);
  EXPECT_TRUE(loose->copy);
  EXPECT_TRUE(loose->copy_no_vat);
  EXPECT_FALSE(loose->logo);
  EXPECT_EQ(loose->grateful, "");
  EXPECT_EQ(loose->info, "<p>x</p>");
  EXPECT_TRUE(loose->staff);  // "Staff" is not "staff"

  // The arrow needs a successful read, so all three inputs must be accepted. 58.0 is a number with
  // a fraction part, which the u32 reader does not take as 58.
  for (const char* size : {"58.0", "null", "57"})
    EXPECT_EQ(ReceiptConfig::deserialize(std::string(R"({"size":)") + size + "}")->size == 58, false) << size;
}

// An array fills the fields by position, starting with size and font_size, and fields past its end
// keep their defaults. Reordering the fields would therefore change what an array means.
TEST(ReceiptConfig, ArrayFormAndShapeErrors) {
  auto arr = ReceiptConfig::deserialize(R"(["58", 12])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->size, 58u);
  EXPECT_EQ(arr->font_size, 12.0f);
  EXPECT_TRUE(arr->staff);
  EXPECT_EQ(*ReceiptConfig::deserialize("[]"), ReceiptConfig{});

  // Elements beyond the last field are an error, unlike unknown keys in an object, which are
  // ignored.
  EXPECT_THAT(ReceiptConfig::deserialize("[1,2,3,4,5,6,7,8,9,10,11,12,13]").error(),
              ::testing::HasSubstr("fewer elements in array"));
  // Columns count from 1: column 14 is the opening quote of the second key, just after the comma
  // at 13.
  EXPECT_EQ(ReceiptConfig::deserialize(R"({"copy":true,"copy":false})").error(),
            "duplicate field `copy` at line 1 column 14");
  EXPECT_THAT(ReceiptConfig::deserialize(R"("x")").error(),
              ::testing::HasSubstr("expected struct ReceiptConfig"));
  // A value that is already parsed goes through from_value and must be refused for the same reason
  // as text.
  EXPECT_THAT(ReceiptConfig::from_value(json::Value("x")).error(),
              ::testing::HasSubstr("expected struct ReceiptConfig"));
  // A syntax error even inside a skipped value fails.
  EXPECT_FALSE(ReceiptConfig::deserialize(R"({"other":[1,})"));
}

// Two layers are unwrapped here: the outer one says whether reading worked, the inner one whether
// a config was given. Null and a null pointer both mean "none given", but an empty object is a
// config with all defaults.
TEST(ReceiptConfig, OptionalMember) {
  EXPECT_EQ(*optional_config(" null "), std::nullopt);
  EXPECT_EQ(*optional_config(static_cast<const json::Value*>(nullptr)), std::nullopt);
  const json::Value null;
  EXPECT_EQ(*optional_config(&null), std::nullopt);
  auto empty = optional_config("{}");
  // The first test covers the read and the second the presence of a config; both must hold before
  // the double dereference below.
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ(**empty, ReceiptConfig{});
  const json::Value s("x");
  EXPECT_THAT(optional_config(&s).error(), ::testing::HasSubstr("expected struct ReceiptConfig"));
}

// Members of the wrong kind become empty values instead of errors, and keys must match exactly, so
// "LogoWidth" does not overwrite the 384 read from "logoWidth".
TEST(ReceiptExtras, ReadsLooselyTypedData) {
  auto x = ReceiptExtras::deserialize(R"({
    "logoWidth": "+384", "total": 12500, "vatAmount": "1,250.00", "phone": {"a": [1]},
    "showBuyer": -0.5, "buyerOrg": "0", "deliveryCutlery": 1, "LogoWidth": 5, "extra": {"deep": [[[]]]},
    "paymentItems": [["Cash", "10,000"], {"name": "Card", "amount": "2,000", "x": 1}, {"name": 1, "amount": 2}, {}],
    "discountItems": null, "note": "{\"code\":\"E1\"}"
  })");
  ASSERT_TRUE(x) << x.error();
  EXPECT_EQ(x->logo_width, 384u);
  // The number 12500 gives an empty text, because the text reader accepts strings only; amounts
  // have to arrive already formatted.
  EXPECT_EQ(x->total, "");
  EXPECT_EQ(x->vat_amount, "1,250.00");
  EXPECT_EQ(x->phone, "");
  EXPECT_TRUE(x->show_buyer);
  EXPECT_FALSE(x->buyer_org);
  EXPECT_TRUE(x->delivery_cutlery);
  // A line may be an array, read as name then amount, or an object. Members that are not strings,
  // or are missing, leave that part of the line empty, but the line itself stays in the list.
  EXPECT_THAT(x->payment_items, ::testing::ElementsAre(MoneyLine{"Cash", "10,000"},
                                                       MoneyLine{"Card", "2,000"}, MoneyLine{}, MoneyLine{}));
  EXPECT_TRUE(x->discount_items.empty());
  // The note stays a string here, even though its content is JSON.
  EXPECT_EQ(x->note, R"({"code":"E1"})");

  EXPECT_EQ(*ReceiptExtras::deserialize("{}"), ReceiptExtras{});
  auto arr = ReceiptExtras::deserialize(R"(["", 384])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->logo_width, 384u);
  EXPECT_EQ(arr->branch_name, "");
}

// A wrong kind of list, list element or whole record is an error. Note that null is accepted in
// place of a list but not as an element of one.
TEST(ReceiptExtras, FailsOnlyOnShapeListsAndSyntax) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"paymentItems": {}})", "expected a sequence"},
      {R"({"paymentItems": "Cash"})", "expected a sequence"},
      {R"({"chargeItems": [null]})", "expected struct MoneyLine"},
      {R"({"discountItems": [5]})", "expected struct MoneyLine"},
      {R"({"paymentItems": [["a","b","c"]]})", "fewer elements in array"},
      {R"({"logo": "a", "logo": "b"})", "duplicate field `logo`"},
      {R"({"phone": {"a": [1}})", "at line 1 column"},
      {"5", "expected struct ReceiptExtras"},
      {R"("x")", "expected struct ReceiptExtras"},
  };
  for (const auto& c : cases) {
    auto r = ReceiptExtras::deserialize(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_THAT(r.error(), ::testing::HasSubstr(c.error)) << c.json;
  }
  // Builds an array of 45 nulls, one more than the record has positions for.
  std::string arr45 = "[";
  for (int i = 0; i < 45; ++i) arr45 += i ? ",null" : "null";
  EXPECT_THAT(ReceiptExtras::deserialize(arr45 + "]").error(),
              ::testing::HasSubstr("fewer elements in array"));
  // Cutting the last five characters removes one ",null" and leaves 44 elements, which are
  // accepted; null is thus valid at every position.
  EXPECT_TRUE(ReceiptExtras::deserialize(arr45.substr(0, arr45.size() - 5) + "]"));
  // Nesting too deep for the reader is a syntax error, not a crash.
  EXPECT_FALSE(
      ReceiptExtras::deserialize(R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}"));
  EXPECT_EQ(*optional_extras("null"), std::nullopt);
}

TEST(Money, Formats) {
  struct Case {
    double x;
    const char* text;
  };
  // Rounding happens before grouping, so 999.995 carries over into 1,000.00. A negative amount
  // that rounds to zero loses its sign. Infinite and huge amounts stop at the largest 64-bit
  // unsigned number, and NaN prints as zero.
  const Case cases[] = {
      {1234567.891, "1,234,567.89"},
      {0.5, "0.50"},
      {-5, "-5.00"},
      {-0.004, "0.00"},
      {0, "0.00"},
      {-0.005, "-0.01"},
      {999.995, "1,000.00"},
      {100, "100.00"},
      {1000, "1,000.00"},
      {12.345, "12.35"},
      {0.07, "0.07"},
      {-1500, "-1,500.00"},
      {1e300, "18,446,744,073,709,551,615.00"},
      {-INFINITY, "-18,446,744,073,709,551,615.00"},
      {NAN, "0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(money(c.x), c.text) << c.x;
  // With 12 as the second argument a whole amount drops its decimals, while 12.5 keeps both
  // digits. Below 12, or with NaN, the decimals stay.
  EXPECT_EQ(money_display(1500, 12), "1,500");
  EXPECT_EQ(money_display(12.5, 12), "12.50");
  EXPECT_EQ(money_display(1500, 11.9f), "1,500.00");
  EXPECT_EQ(money_display(1500, NAN), "1,500.00");
}

// json_text writes numbers out as text, unlike to_text, which gives nothing for them. json_money
// adds grouping and cents where they are due; blank text becomes empty, and text that is no
// amount, such as "n/a", is kept.
TEST(Money, FromTheEmployeeNote) {
  const json::Value note = parse(R"({"a":"1,500","b":2000,"c":12.5,"d":"  ","e":"n/a","f":true,"g":"-3"})");
  auto at = [&](const char* k) { return note.find(k); };
  EXPECT_EQ(json_text(at("a")), "1,500");
  EXPECT_EQ(json_text(at("b")), "2000");
  EXPECT_EQ(json_text(at("c")), "12.5");
  EXPECT_EQ(json_text(at("f")), "");
  EXPECT_EQ(json_text(nullptr), "");
  EXPECT_EQ(json_money(at("a")), "1,500");
  EXPECT_EQ(json_money(at("b")), "2,000");
  EXPECT_EQ(json_money(at("c")), "12.50");
  EXPECT_EQ(json_money(at("d")), "");
  EXPECT_EQ(json_money(at("e")), "n/a");
  EXPECT_EQ(json_money(at("g")), "-3");
  EXPECT_EQ(json_money(nullptr), "");
}

TEST(Markup, BecomesPlainLines) {
  struct Case {
    const char* markup;
    const char* text;
  };
  // Block tags give a line break both where they open and where they close, so two neighbouring
  // paragraphs end up with an empty line between them, and a table with one row gives two breaks
  // on each side. Other tags vanish without a break. A "<" that is never closed swallows the rest
  // of the text. Entities ignore case but need their semicolon; unknown ones stay as written.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"<p>Open daily</p><p>Tea &amp; cake</p>", "\nOpen daily\n\nTea & cake\n"},
      {"AT&T and &unknown;", "AT&T and &unknown;"},
      {"&LT;b&Gt; &#39;&apos;&quot;&nbsp;.", "<b> ''\" ."},
      {"a<br/>b<BR>c<br />d", "a\nb\nc\nd"},
      {"<span class=x>in</span>line", "inline"},
      {"<div\tclass=a>x</DIV >", "\nx\n"},
      {"<H1>T</h1><blockquote>q</blockquote><table><tr>r</tr></table>", "\nT\n\nq\n\n\nr\n\n"},
      {"a < b hides the rest", "a "},
      {"&amp", "&amp"},
      {"&amp<b>x", "&ampx"},
      {"&abcdefghijkl;", "&abcdefghijkl;"},
      {"& amp;", "& amp;"},
      {"x&;y", "x&;y"},
      {"<//p>", "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(markup_to_text(c.markup), c.text) << c.markup;
}

// Covers spaces of more than one byte at either end, such as U+3000 and U+00A0. The space between
// x and y stays, and Cyrillic letters are not cut into.
TEST(Trim, UnicodeWhiteSpace) {
  EXPECT_EQ(trim("\u3000\t x y\u00a0\n"), "x y");
  EXPECT_EQ(trim(" \u2003 "), "");
  EXPECT_EQ(trim("Өө"), "Өө");
}

}  // namespace
}  // namespace zarvo_core::printers::receipt
