/*
 * Checks the JSON reader, the writer and the record field helpers against fixed expectations and
 * against Python. The corpus is used twice: mutations() damages the entries our parser accepts,
 * and the oracle test sends corpus and mutations through a Python script, then compares verdicts
 * and values. The tests after it pin down number kinds, error positions, value offsets, the depth
 * limit, repeated keys and the writer's layouts. Reader and writer also check each other, as
 * written text is parsed again and parsed text written again. The last part binds a small struct
 * to its JSON fields and checks the messages for bad input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "json/fields.hpp"
#include "json/read.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
#include "support/sandbox.hpp"

namespace json = zarvo_core::json;

namespace {

// Gives the parse error as text, or a marker that matches no error message. A document accepted
// against expectation then shows up as a plain string mismatch instead of a read of an error that
// does not exist.
std::string err_text(std::string_view doc) {
  auto v = json::parse(doc);
  return v ? std::string("<accepted>") : v.error().text();
}

// Documents chosen for the corners of the grammar; the oracle test adds mutations of them.
const std::vector<std::string> kCorpus = {
    "null",
    "true",
    "false",
    "0",
    "-0",
    "1",
    "-1",
    "12000",
    "12000.0",
    "1e2",
    "1E+2",
    "1e-2",
    "-0.0",
    "18446744073709551615",
    "18446744073709551616",
    "-9223372036854775808",
    "-9223372036854775809",
    "123456789012345678901234567890",
    "1.7976931348623157e308",
    "1e309",
    "-1e309",
    "5e-324",
    "1e-400",
    "0.1",
    "3.141592653589793",
    "01",
    "-",
    "-a",
    "1.",
    ".5",
    "1e",
    "1e+",
    "+1",
    "0x10",
    "1_000",
    "NaN",
    "Infinity",
    "-Infinity",
    "nul",
    "tru",
    "fals",
    "\"\"",
    "\"abc\"",
    "\"\\u00e9\"",
    "\"\\ud83d\\ude00\"",
    "\"\\ud83d\"",
    "\"\\ude00\"",
    "\"\\uZZZZ\"",
    "\"\\x41\"",
    "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
    "\"tab\there\"",
    "\"nl\nx\"",
    "\"\xc3\xa9\"",
    "\"\xe2\x82\xac\"",
    "\"\xf0\x9f\x98\x80\"",
    "\"\xc3\"",
    "\"\xc0\xaf\"",
    "\"\xed\xa0\x80\"",
    "\"\xf4\x90\x80\x80\"",
    "\"\xff\"",
    "\"unterminated",
    "[]",
    "[1]",
    "[1,2,3]",
    "[1,]",
    "[,1]",
    "[1 2]",
    "[",
    "]",
    "[[[]]]",
    "{}",
    "{\"a\":1}",
    "{\"a\":1,}",
    "{\"a\" 1}",
    "{a:1}",
    "{\"a\":1,\"a\":2}",
    "{\"b\":1,\"a\":2,\"b\":3}",
    "{\"a\":{\"b\":[1,{\"c\":null}]}}",
    "{\"a\":}",
    "{1:2}",
    " \t\n\r 1 \n",
    "1 2",
    "{} {}",
    "[] x",
    "\xef\xbb\xbf{}",
    "{\"\":\"\"}",
    "[\"\\u0000\"]",
    "{\"k\":\"\\u001f\"}",
    "[1e1000]",
    "[-1e-1000]",
    "[0.0000001]",
    "[1e16]",
    "[100000000000000000000.5]",
    "\"\x7f\"",
    "[true,false,null]",
    "[ 1 , 2 ]",
    "{\"a\" : [ ] , \"b\" : { } }",
    "/* c */ 1",
    "1 // c",
    "'a'",
    "[\"a\",\"b\"",
    "{\"a\":1",
    "\"\\",
    "\"\\u12",
    // Siblings at several depths, arrays that start with numbers and hold containers, repeats
    // inside nested objects: the reader gathers each depth's elements apart.
    R"({"s":[{"a":1,"b":[2,{"c":3}]},{"a":4,"b":[]},[5,{"d":6},[7,8]],{"e":{"f":{"g":[9]}},"e":{"h":0}}],)"
    R"("t":{"u":1,"u":[1,{"u":2,"u":3}],"v":[[],[{}],[[1],[2,[3]]]]}})",
    R"([[1,2],[3,"x",{"y":[4]}],{"z":[{"a":[]},{"a":[5,6]}]},7])",
};

// Documents hold newlines, control bytes and broken UTF-8, so they travel to Python as hex, which
// keeps one document on one line. An empty document becomes an empty line.
std::string to_hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The loop variable must be unsigned: as a signed char, byte 0xc3 would be negative and c >> 4
  // would index before the table. Here it gives 12 and 3, written "c3".
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// Builds count documents close to valid JSON by making one to three single-byte edits to a
// randomly picked seed.
std::vector<std::string> mutations(std::size_t count) {
  // A fixed seed and plain rng() % n repeat the same documents on every run; the standard's
  // distributions may differ between libraries. Adding a call to rng(), reordering calls or
  // changing the corpus changes the documents that follow.
  std::mt19937 rng(20261221);
  // Structure characters, number parts, the letters of true, false and null, a control byte, and
  // bytes above 0x7f. Since edits work on single bytes, 0xc3 and 0xa9 can land apart and give
  // broken UTF-8.
  const std::string alphabet = "{}[]:,\"\\ 0123456789-+.eEtrufalsn\x01\xc3\xa9\xff";
  std::vector<std::string> out;
  std::vector<std::string> seeds;
  // A document that is already refused tends to stay refused after an edit, so accepted ones serve
  // as seeds. This makes the list depend on the parser under test.
  for (const auto& s : kCorpus)
    if (json::parse(s)) seeds.push_back(s);
  seeds.push_back(R"({"id":"o1","items":[{"name":"Tea","quantity":2,"price":12000,"options":["hot"]}]})");
  seeds.push_back(R"([{"a":[1,2,{"b":"\u0416"}]},-3.5e-3,"x\ny"])");
  while (out.size() < count) {
    std::string s = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // The position may equal s.size(), so that an insert can append. Erase and replace do
      // nothing there, so a document can come out with fewer edits than drawn, or unchanged.
      std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0:
          if (!s.empty() && pos < s.size()) s.erase(pos, 1);
          break;
        case 1:
          s.insert(pos, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          if (pos < s.size()) s[pos] = alphabet[rng() % alphabet.size()];
      }
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace

// Python's json module is the oracle: we must accept and reject the same documents (apart from
// the lone surrogates Python keeps) and read the same values.
TEST(JsonOracle, AgreesWithPythonOnAcceptanceAndValues) {
  std::vector<std::string> docs = kCorpus;
  for (auto& m : mutations(3000)) docs.push_back(std::move(m));

  zarvo_test::TempDir dir;
  {
    std::string in;
    // The newline after each document is what pairs it with an answer line, so it is written even
    // when the hex is empty.
    for (const auto& d : docs) in += to_hex(d) + "\n";
    zarvo_test::write_file(dir / "in.txt", in);
  }
  std::string cmd = "python3 " + zarvo_test::fixture("json/oracle.py").string() + " < " +
                    (dir / "in.txt").string() + " > " + (dir / "out.txt").string();
  // The shell returns the script's exit status, so a missing python3 or a crash in the script
  // stops the test here rather than as a puzzling mismatch below.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string out = zarvo_test::read_file(dir / "out.txt");
  std::vector<std::string> answers;
  std::size_t start = 0;
  // Takes only lines that end in a newline; an unfinished last line is not counted, and the size
  // check below then fails.
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    answers.push_back(out.substr(start, nl - start));
  // Answers are matched to documents by index alone, so one line too many or too few would shift
  // every later comparison.
  ASSERT_EQ(answers.size(), docs.size());

  int compared = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // The script may decline to judge a document; neither the verdict nor the value is then
    // compared.
    if (answers[i] == "SKIP") continue;
    auto ours = json::parse(docs[i]);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    bool python_ok = answers[i].rfind("OK ", 0) == 0;
    ASSERT_EQ(ours.has_value(), python_ok)
        << "document " << testing::PrintToString(docs[i]) << ": ours "
        << (ours ? "accepts" : ours.error().text()) << ", python " << answers[i];
    if (!python_ok) continue;
    // Python's reading comes back as JSON after the three characters of "OK ". Our own parser
    // reads it, so the comparison is between two values and not between two spellings such as 1e2
    // and 100.0.
    auto theirs = json::parse(answers[i].substr(3));
    ASSERT_TRUE(theirs) << answers[i];
    EXPECT_EQ(*ours, *theirs) << "document " << testing::PrintToString(docs[i]) << " python " << answers[i];
    ++compared;
  }
  // Guards against a run that passes because nearly everything was refused or skipped.
  EXPECT_GT(compared, 200);
}

// The spelling decides first: a fraction or exponent makes a Float even when the value is whole.
// Without one, the range decides: 18446744073709551615 is the largest unsigned 64-bit number, and
// one more falls over to Float.
TEST(JsonReader, KeepsIntegerKindsApartFromFloats) {
  struct Case {
    const char* doc;
    json::Kind kind;
  };
  for (auto c :
       {Case{"5", json::Kind::UInt}, Case{"-5", json::Kind::Int}, Case{"5.0", json::Kind::Float},
        Case{"5e0", json::Kind::Float}, Case{"18446744073709551615", json::Kind::UInt},
        Case{"18446744073709551616", json::Kind::Float}, Case{"-9223372036854775808", json::Kind::Int}}) {
    auto v = json::parse(c.doc);
    ASSERT_TRUE(v) << c.doc;
    EXPECT_EQ(v->kind(), c.kind) << c.doc;
  }
}

TEST(JsonReader, ErrorsNameLineAndColumn) {
  struct Case {
    std::string doc, error;
  };
  const Case cases[] = {
      {"{\n  \"a\": 1,\n  \"b\": tru\n}", "expected value at line 3 column 11"},
      {"[1,\n2,]", "trailing comma at line 2 column 3"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"[1, 2", "EOF while parsing a list at line 1 column 6"},
      {"\"ÖÖ\\q\"", "invalid escape at line 1 column 4"},  // columns count characters
      {"01", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 1"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_text(c.doc), c.error) << c.doc;
}

// Every value, however deep, knows where it stood.
TEST(JsonReader, ValuesKeepTheirOffsets) {
  // Offsets count bytes from the start of the text, and a string's offset is that of its opening
  // quote. Here the 1 stands at offset 6 and "x" at 13.
  const std::string doc = R"({"a":[1,{"b":"x"},[{"c":true}]],"d":{"e":null}})";
  auto v = json::parse(doc);
  ASSERT_TRUE(v);
  const auto& a = v->find("a")->as_array();
  const json::Value* b = a[1].find("b");
  const json::Value* c = a[2].as_array()[0].find("c");
  const json::Value* e = v->find("d")->find("e");
  EXPECT_EQ(v->offset(), 0u);
  EXPECT_EQ(doc.substr(a[0].offset(), 1), "1");
  EXPECT_EQ(doc.substr(b->offset(), 3), "\"x\"");
  EXPECT_EQ(doc.substr(c->offset(), 4), "true");
  EXPECT_EQ(doc.substr(e->offset(), 4), "null");
  EXPECT_EQ(doc.substr(v->find("d")->offset(), 5), "{\"e\":");
  // The member keeps the key's place apart from the value's, so an error can point at either.
  EXPECT_EQ(doc.substr(v->as_object()[1].key_offset, 3), "\"d\"");
}

TEST(JsonReader, NestingIsLimited) {
  // Exactly kMaxDepth open arrays are still accepted; the limit counts the containers open at
  // once.
  std::string ok(json::kMaxDepth, '[');
  ok += std::string(json::kMaxDepth, ']');
  EXPECT_TRUE(json::parse(ok));
  std::string deep(json::kMaxDepth + 1, '[');
  deep += std::string(json::kMaxDepth + 1, ']');
  // The column is written out, not derived: the 129th bracket is the first refused, which ties
  // this line to a kMaxDepth of 128.
  EXPECT_EQ(err_text(deep), "recursion limit exceeded at line 1 column 129");
  // A hostile document far deeper than any stack must fail cleanly, objects included.
  std::string hostile;
  // The document is never closed, so it is invalid at any depth limit. What matters is that parse
  // returns an error at all instead of using up the stack.
  for (int i = 0; i < 100000; ++i) hostile += "{\"a\":";
  EXPECT_FALSE(json::parse(hostile));
}

TEST(JsonReader, DuplicatesAreKeptOnlyWhenAsked) {
  const char* doc = R"({"b":1,"a":2,"b":3})";
  auto merged = json::parse(doc);
  ASSERT_TRUE(merged);
  EXPECT_EQ(json::write(*merged), R"({"b":3,"a":2})");  // last value, first place
  auto kept = json::parse(doc, {.keep_duplicates = true});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->as_object().size(), 3u);
  // With duplicates kept, find gives the last of them, so a lookup answers the same in both modes.
  EXPECT_EQ(kept->find("b")->as_uint(), 3u);
}

TEST(JsonWriter, FloatsReadBackAsFloats) {
  struct Case {
    double value;
    const char* text;
  };
  // Finite text carries a ".0" or an exponent where needed, so that 12000.0 does not come back as
  // an integer. Plain digits last up to 1e15, and 1e16 takes an exponent. NaN and infinity have no
  // JSON spelling and become null.
  const Case cases[] = {
      {12000, "12000.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {123.456, "123.456"},
      {1e300, "1e300"},
      {5e-324, "5e-324"},
      {NAN, "null"},
      {INFINITY, "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::format_float(c.value), c.text);
    // Those two read back as null, not as a Float, so the round trip covers finite values only.
    if (!std::isfinite(c.value)) continue;
    auto back = json::parse(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back->kind(), json::Kind::Float) << c.text;
    // The comparison treats -0.0 and 0.0 as equal; the sign of zero is checked by the text above.
    EXPECT_EQ(back->as_float(), c.value) << c.text;
  }
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
  auto v = json::parse(R"({"a":[],"b":{},"c":[1,{"d":"x"}],"e":null,"f":"q\"\\\n\u0001é/"})");
  ASSERT_TRUE(v);
  // The output equals the input, so the escapes are pinned too: control characters are escaped,
  // while é and the slash are written as they are.
  EXPECT_EQ(json::write(*v), R"({"a":[],"b":{},"c":[1,{"d":"x"}],"e":null,"f":"q\"\\\n\u0001é/"})");
  EXPECT_EQ(json::write(*v, json::Style::Pretty),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    {\n"
            "      \"d\": \"x\"\n"
            "    }\n"
            "  ],\n"
            "  \"e\": null,\n"
            "  \"f\": \"q\\\"\\\\\\n\\u0001é/\"\n"
            "}");
}

// The key-ordered form: every object at every depth by the bytes of its keys; arrays and scalars
// as they are.
TEST(JsonWriter, KeyOrderedForm) {
  struct Case {
    const char* doc;
    const char* want;
  };
  const Case cases[] = {
      {R"({"path":["x"],"message":"bad"})", R"({"message":"bad","path":["x"]})"},
      {R"([{"b":1,"a":2},[{"d":{"y":0,"x":1},"c":null}]])",
       R"([{"a":2,"b":1},[{"c":null,"d":{"x":1,"y":0}}]])"},
      // Bytes, not letters: upper case before lower, a prefix before its longer keys, UTF-8 after ASCII.
      {R"({"é":1,"b":2,"B":3,"ab":4,"a":5,"":6})", R"({"":6,"B":3,"a":5,"ab":4,"b":2,"é":1})"},
      {R"({"z":[3,1,2],"y":"s"})", R"({"y":"s","z":[3,1,2]})"},
      {R"([])", R"([])"},
      {R"({})", R"({})"},
      {R"("text")", R"("text")"},
      {R"(-1.5)", R"(-1.5)"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.doc);
    ASSERT_TRUE(v) << c.doc;
    EXPECT_EQ(json::write_in_key_order(*v), c.want) << c.doc;
  }
  // Repeated keys (kept only when asked) stay in their order among themselves.
  auto repeated = json::parse(R"({"b":1,"a":2,"b":3})", {.keep_duplicates = true});
  EXPECT_EQ(json::write_in_key_order(*repeated), R"({"a":2,"b":1,"b":3})");
  // Pretty layout is the same as the held form's.
  auto nested = json::parse(R"({"b":{"d":1,"c":2},"a":[]})");
  EXPECT_EQ(json::write_in_key_order(*nested, json::Style::Pretty),
            "{\n  \"a\": [],\n  \"b\": {\n    \"c\": 2,\n    \"d\": 1\n  }\n}");
  // Inside a streamed document.
  json::Writer w;
  // Only the value handed over is sorted. The writer's own fields keep the order of the calls, so
  // "after" follows "v", and the comma between them shows that the writer's state is right
  // afterwards.
  w.begin_object().key("v").value_in_key_order(*nested).field("after", true).end_object();
  EXPECT_EQ(w.str(), R"({"v":{"a":[],"b":{"c":2,"d":1}},"after":true})");
}

// Byte arrays take a fast path of their own; it must lay them out as any other array of numbers.
TEST(JsonWriter, ByteArraysAsNumberArrays) {
  // An empty list, a single byte, and the steps between one, two and three digits: 9 to 10 and 99
  // to 100.
  const std::vector<std::uint8_t> lists[] = {{}, {0}, {0, 9, 10, 99, 100, 199, 255}};
  for (const auto& bytes : lists) {
    json::Value as_value = json::Value::array();
    for (auto b : bytes) as_value.push(static_cast<unsigned>(b));
    for (auto style : {json::Style::Compact, json::Style::Pretty}) {
      json::Writer w(style);
      w.begin_object().key("b");
      // The key that follows checks that the fast path leaves the writer ready for the next
      // separator and indent.
      w.byte_array(bytes).key("after").null().end_object();
      json::Value doc = json::Value::object();
      doc.set("b", as_value);
      doc.set("after", nullptr);
      EXPECT_EQ(w.str(), json::write(doc, style)) << bytes.size();
    }
  }
}

// Python's json.dumps(indent=2, ensure_ascii=False) lays documents without floats out exactly as we do.
TEST(JsonWriter, PrettyMatchesPython) {
  const std::string doc =
      R"({"apiUrl":"https://x.invalid/graphql","printers":[{"id":"k1","endpoint":{"kind":"socket","host":"10.0.0.5","port":9100},"collectionIds":["1","2"],"codepageTable":null,"name":"Гал тогоо"}],"http":{"allowedOrigins":[],"token":null},"n":-3,"empty":{}})";
  auto v = json::parse(doc);
  ASSERT_TRUE(v);
  zarvo_test::TempDir dir;
  zarvo_test::write_file(dir / "doc.json", doc);
  // sys.stdout.write adds no newline at the end, so the two texts can be compared whole.
  std::string cmd =
      "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), indent=2, "
      "ensure_ascii=False))' " +
      (dir / "doc.json").string() + " > " + (dir / "py.json").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(json::write(*v, json::Style::Pretty), zarvo_test::read_file(dir / "py.json"));
}

// The field helpers as the records use them: one small record shows every message.
namespace {
struct Pair {
  std::string name;
  std::int32_t count = 7;
  std::optional<std::string> note;
};
// The order of the fields matters beyond the messages: a record may also come as an array, whose
// elements are taken by position. Only name is required.
constexpr auto kPairFields =
    json::fields<Pair>({"Pair", 1, true}, json::field<&Pair::name>("name", json::Required),
                       json::field<&Pair::count>("count"), json::field<&Pair::note>("note"));
json::Result<void> read_pair(json::Node n, Pair& p) { return kPairFields.read(n, p); }
// Gives the message for a text that cannot be read as a Pair, or a marker when it can, so one
// string comparison covers both outcomes.
std::string pair_error(std::string_view text) {
  auto r = json::read_text<Pair>(text, read_pair);
  return r ? "<ok>" : r.error();
}
}  // namespace

TEST(JsonFields, ReaderMessages) {
  struct Case {
    const char* doc;
    const char* error;
  };
  // Positions follow the cause: a missing field points at the record's start, a repeated one at
  // its second key, and a wrong value at the value itself. A wrong kind is an "invalid type",
  // while 3000000000 is an integer too large for 32 signed bits and so an "invalid value". 2.0 is
  // refused for i32 although it is whole.
  const Case cases[] = {
      {R"({"count":1})", "missing field `name` at line 1 column 1"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 13"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","count":2.0})", "invalid type: floating point `2.0`, expected i32 at line 1 column 21"},
      {R"({"name":"a","count":"2"})", "invalid type: string \"2\", expected i32 at line 1 column 21"},
      {R"({"name":"a","count":3000000000})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 21"},
      {R"({"name":"a","note":true})", "invalid type: boolean `true`, expected a string at line 1 column 20"},
      {R"("a")", "invalid type: string \"a\", expected struct Pair at line 1 column 1"},
      {R"([])", "invalid length 0, expected struct Pair with 3 elements at line 1 column 1"},
      {R"(["a",1,null,4])", "invalid length 4, expected fewer elements in array at line 1 column 13"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"name":[]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"name":{}})", "invalid type: map, expected a string at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(pair_error(c.doc), c.error) << c.doc;

  auto ok = json::read_text<Pair>(R"(["x"])", read_pair);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->count, 7);  // not given: keeps the default
  // The same repeated name is an error when read straight from text, as in the table above. The
  // unknown key is passed over with everything nested in it.
  auto parsed = json::parse(R"({"name":"a","name":"b","unknown":{"deep":[1,[2]]}})");
  ASSERT_TRUE(parsed);
  auto from_value = json::read_value<Pair>(*parsed, read_pair);
  ASSERT_TRUE(from_value);  // a parsed value holds only the last of a repeated key
  EXPECT_EQ(from_value->name, "b");
  auto bad_value = json::read_value<Pair>(json::Value(3), read_pair);
  EXPECT_EQ(bad_value.error(),
            "invalid type: integer `3`, expected struct Pair");  // no position without text
}
