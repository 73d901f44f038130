/*
 * Checks how log files are turned back into text for a reader: redaction, the last lines across
 * files, and the view of one day or a range of days. The tests write small files into a temporary
 * directory, ask for a view and compare its text. A header line starting with # appears when not
 * all matches are shown or the days have no file. Two tests take their expected result from cat,
 * tail and grep, and the last one writes its first file through the logger itself.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "logs/file.hpp"
#include "logs/log.hpp"
#include "logs/view.hpp"
#include "support/sandbox.hpp"

namespace logs = zarvo_core::logs;
namespace fs = std::filesystem;
using zarvo_test::TempDir;
using zarvo_test::write_file;

namespace {

const std::vector<std::string> kNoSecrets;

std::string lines_of(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Gives what a shell command prints. The failure text cannot pass for a result: it differs from
// the expected tail, and std::stoi throws on it.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Uses EXPECT because ASSERT needs a function that returns void; after a failed parse the test
// goes on with a default query.
logs::DayQuery query(const char* json) {
  auto q = logs::DayQuery::parse(json);
  EXPECT_TRUE(q) << json << ": " << q.error();
  return q.value_or(logs::DayQuery{});
}

// Builds an expected view, which has no newline after its last line. Calling pop_back on an empty
// string would be undefined.
std::string joined(std::initializer_list<std::string> lines) {
  std::string out = lines_of(lines);
  if (!out.empty()) out.pop_back();
  return out;
}

std::string stamped(const char* time, const std::string& rest) {
  return fmt::format("2024-01-05 {} {}", time, rest);
}

}  // namespace

TEST(LogRedact, SecretsThenTokenMarkers) {
  const std::vector<std::string> secrets{"k3y-abcdefgh", "12345678", "1234567", ""};
  struct Case {
    const char* in;
    const char* out;
  };
  // A marker may be the end of a longer name, so device_token= and controltoken= both count. The
  // value stops at the first character that cannot belong to a token, such as a comma, quote or
  // ampersand. In JSON form token is recognised but apiKey is not.
  const Case cases[] = {
      {"key k3y-abcdefgh and k3y-abcdefghk3y-abcdefgh", "key [redacted] and [redacted][redacted]"},
      {"eight 12345678 seven 1234567", "eight [redacted] seven 1234567"},  // 8 bytes yes, 7 no
      {"Authorization: Bearer eyJ.a-b_c~d+e/f= rest", "Authorization: Bearer [redacted] rest"},
      {"Bearer abc,def \"Bearer x\"", "Bearer [redacted],def \"Bearer [redacted]\""},
      {"Bearer  two spaces, Bearer \"q\"", "Bearer  two spaces, Bearer \"q\""},  // nothing right after
      {"wss://h/x?token=abc.def&x=1", "wss://h/x?token=[redacted]&x=1"},
      {"device_token=abc controltoken=xyz", "device_token=[redacted] controltoken=[redacted]"},
      {"{\"token\":\"abc\",\"apiKey\":\"x\"}", "{\"token\":\"[redacted]\",\"apiKey\":\"x\"}"},
      {"api_key=AbC123 apiKey=Z9 apikey=low", "api_key=[redacted] apiKey=[redacted] apikey=low"},
      {"token=12345678", "token=[redacted]"},            // the secret first, then the marker finds "["
      {"TOKEN=abc bearer abc", "TOKEN=abc bearer abc"},  // case counts
      {"token=", "token="},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(logs::redact(c.in, secrets), c.out) << c.in;
}

TEST(LogTail, ReadsOldSchemeThenDatedFilesInOrder) {
  TempDir t;
  write_file(t / "agent.1.log", "a\nb\n");
  write_file(t / "agent.log", "c\n");
  write_file(t / "agent-2024-01-05.log", "d\ne\n");
  EXPECT_EQ(logs::tail(t.path(), 3, kNoSecrets), "c\nd\ne");
  EXPECT_EQ(logs::tail(t.path(), 0, kNoSecrets), "");
  EXPECT_EQ(logs::tail(t.path(), std::numeric_limits<std::size_t>::max(), kNoSecrets), "a\nb\nc\nd\ne");
  EXPECT_EQ(logs::tail(t / "missing", 10, kNoSecrets), "");

  // CRLF endings, a last line without "\n", an empty line, and a line that is not UTF-8 ending
  // its file but not the next one.
  write_file(t / "agent-2024-01-06.log", "f\r\n\ng\xff\nhidden\n");
  write_file(t / "agent-2024-01-06.2.log", "h\r\ni\r");
  // Nine lines can be read: a to f, the empty one, h and i, so the last six start at d. Reading
  // leaves the 01-06 file at the invalid byte but goes on with its second part. A carriage return
  // is dropped only before a newline, so i keeps its own.
  EXPECT_EQ(logs::tail(t.path(), 6, kNoSecrets), "d\ne\nf\n\nh\ni\r");
  const std::vector<std::string> secrets{"secret-value"};
  write_file(t / "agent-2024-01-07.log", "k secret-value token=zz\n");
  EXPECT_EQ(logs::tail(t.path(), 1, secrets), "k [redacted] token=[redacted]");
}

TEST(LogTail, AgreesWithCatAndTail) {
  TempDir t;
  // Listed oldest to newest. In undated names a higher number is older, so 10 precedes 2; after a
  // date a higher number is newer, so 2 precedes 10. Both must compare as numbers, since as text
  // 10 sorts before 2.
  const char* order[] = {"agent.10.log",           "agent.2.log",          "agent.log",
                         "agent-2024-01-04.log",   "agent-2024-01-05.log", "agent-2024-01-05.2.log",
                         "agent-2024-01-05.10.log"};
  std::string cat = "cat";
  int k = 0;
  for (const char* n : order) {
    std::string body;
    for (int i = 0; i < 300; ++i)
      body += fmt::format("{} line {} of {}{}\n", ++k, i, n, std::string(i % 37, 'x'));
    write_file(t / n, body);
    cat += " '" + (t / n).string() + "'";
  }
  // The seven files hold 2100 lines: 299 stays inside the last file, 500 crosses into the one
  // before, 2100 is exactly everything and 5000 asks for more than there is.
  for (std::size_t n : {1u, 299u, 500u, 1000u, 2100u, 5000u}) {
    std::string want = run(fmt::format("{} | tail -n {}", cat, n));
    ASSERT_FALSE(want.empty());
    want.pop_back();  // the view puts no "\n" after the last line
    EXPECT_EQ(logs::tail(t.path(), n, kNoSecrets), want) << n;
  }
}

TEST(LogTail, ReadsTheDataDirectoryLogs) {
  TempDir t;
  zarvo_test::ScopedEnv xdg("XDG_CONFIG_HOME", t.path().string());
  EXPECT_EQ(logs::dir(), t / "zarvo" / "logs");
  fs::create_directories(logs::dir());
  write_file(logs::dir() / "agent-2024-01-05.log", "x apiKey=abc\n");
  const std::vector<std::string> secrets{"never-there"};
  // The overloads without a path read logs::dir(). The listed secret does not occur in the file,
  // so the redaction comes from the apiKey= marker alone.
  EXPECT_EQ(logs::tail(500, secrets), "x apiKey=[redacted]");
  EXPECT_EQ(logs::day(query("2024-01-05"), 2000, 184320, secrets), "x apiKey=[redacted]");
}

TEST(LogDayQuery, ParsesTextsAndJson) {
  using Q = logs::DayQuery;
  // All of these parse to a query without a date. The no-break space is trimmed like ASCII blanks,
  // the unknown field x is ignored, and until may stand without a date.
  for (std::optional<std::string_view> blank :
       {std::optional<std::string_view>{},
        {""},
        {" \t\u00a0 "},
        {"{}"},
        {" { \"date\": null, \"until\": \"2024-01-05\", \"x\": [1] } "},
        {"{\"date\": \"  \"}"}}) {
    auto q = Q::parse(blank);
    ASSERT_TRUE(q) << (blank ? *blank : "none") << ": " << q.error();
    EXPECT_FALSE(q->date);
  }

  auto q = Q::parse(" 2024-01-05 ");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->date, *logs::parse_date("2024-01-05"));
  EXPECT_FALSE(q->until);

  q = Q::parse(
      R"({"date":" 2024-01-04 ","until":"2024-01-06","from":"09:00","to":"9:30:15","contains":"Pizza",
                  "category":"kitchen","before":30,"after":10})");
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(q->until, *logs::parse_date("2024-01-06"));
  EXPECT_EQ(q->from, (logs::TimeOfDay{9, 0, 0}));
  EXPECT_EQ(q->to, (logs::TimeOfDay{9, 30, 15}));
  EXPECT_EQ(q->contains, "Pizza");
  EXPECT_EQ(q->category, logs::LogCategory::Kitchen);
  EXPECT_EQ(q->before, 30u);
  EXPECT_EQ(q->after, 10u);
  EXPECT_TRUE(Q::parse(R"({"date":"2024-01-05","until":"2024-01-05"})"));

  struct Bad {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and point to the first character of the offending key or value: in
  // {"category":"bar"} the quote before bar is character 13.
  const Bad bad[] = {
      {"yesterday", "`yesterday` is not a date (YYYY-MM-DD)"},
      {"  2024-02-30 ", "`2024-02-30` is not a date (YYYY-MM-DD)"},
      {R"({"date":"2024-01-05","until":"2024-01-04"})", "`until` 2024-01-04 is before `date` 2024-01-05"},
      {R"({"date":"2024-01-05","date":"2024-01-06"})",
       "bad log query: duplicate field `date` at line 1 column 22"},
      {R"({"category":"bar"})",
       "bad log query: unknown variant `bar`, expected one of `kitchen`, `receipts`, `system` at line 1 "
       "column 13"},
      {R"({"date":"05.01.2024"})", "bad log query: input contains invalid characters at line 1 column 9"},
      {R"({"from":"25:00"})", "bad log query: input is out of range at line 1 column 9"},
      {R"({"before":-1})", "bad log query: invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {R"({"contains":5})",
       "bad log query: invalid type: integer `5`, expected a string at line 1 column 13"},
      {"{\"date\":", "bad log query: "},
  };
  for (const auto& b : bad) {
    auto r = Q::parse(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_TRUE(r.error().starts_with(b.error)) << b.text << " -> " << r.error();
  }
}

TEST(LogDay, FiltersByTimeWindowWithContinuationLines) {
  TempDir t;
  // A line without a stamp takes the time of the last stamp before it, even across files: the
  // first line of the 01-05 file counts as 09:10:00, from the last line of the 01-04 file.
  write_file(t / "agent-2024-01-04.log",
             lines_of({"continuation before any stamp", "2024-01-04 09:10:00.000 prev"}));
  write_file(
      t / "agent-2024-01-05.log",
      lines_of({"carries 09:10 over from the previous file", stamped("08:59:59.999", "early"),
                "  early continuation", stamped("09:00:00.000", "start"), stamped("09:30:00.500", "edge"),
                "  edge continuation", stamped("09:30:01.000", "late"), "  late continuation"}));
  write_file(t / "agent-2024-01-08.log", stamped("09:10:00.000", "outside the range\n"));
  // Times are compared in whole seconds and the end is inclusive: 09:30:00.500 still passes 09:30,
  // 09:30:01.000 does not. A continuation follows its stamped line, so those of early and late are
  // dropped and that of edge stays.
  auto q = query(R"({"date":"2024-01-04","until":"2024-01-05","from":"09:00","to":"09:30"})");
  // Every match fits: no header.
  EXPECT_EQ(logs::day(t.path(), q, 100, 100000, kNoSecrets),
            joined({"continuation before any stamp", "2024-01-04 09:10:00.000 prev",
                    "carries 09:10 over from the previous file", stamped("09:00:00.000", "start"),
                    stamped("09:30:00.500", "edge"), "  edge continuation"}));
  // The window does not wrap past midnight; a line before the day's first stamp has no time and
  // passes any window.
  EXPECT_EQ(logs::day(t.path(), query(R"({"date":"2024-01-05","from":"22:00","to":"06:00"})"), 100, 100000,
                      kNoSecrets),
            "carries 09:10 over from the previous file");
}

TEST(LogDay, SaysWhichDaysExistWhenTheDayHasNoFile) {
  TempDir t;
  for (const char* n : {"agent-2024-01-04.log", "agent-2024-01-06.log", "agent-2024-01-07.log",
                        "agent-2024-01-07.2.log", "agent.log"})
    write_file(t / n, "x\n");
  // Days are listed newest first and once each, though 01-07 has two files. The undated agent.log
  // belongs to no day and is left out.
  EXPECT_EQ(logs::day(t.path(), query("2024-01-05"), 10, 1000, kNoSecrets),
            "# no log for 2024-01-05. days on this till: 2024-01-07, 2024-01-06, 2024-01-04");
  EXPECT_EQ(
      logs::day(t / "empty", query(R"({"date":"2024-01-01","until":"2024-01-03"})"), 10, 1000, kNoSecrets),
      "# no log for 2024-01-01..2024-01-03. days on this till: ");
  // Without a date the day view is the tail (undated files included), whatever else is asked.
  EXPECT_EQ(logs::day(t.path(), query(R"({"until":"2024-01-05","contains":"nothing"})"), 2, 1000, kNoSecrets),
            "x\nx");
}

TEST(LogDay, PagesAndCutsByLinesAndBytes) {
  TempDir t;
  std::string body;
  // Record i is also line i of the day, so the numbers read back from a view are line numbers. Its
  // length is 24 + 70 + 1 + 4 = 99 bytes.
  for (int i = 1; i <= 5000; ++i)
    body += stamped("10:00:00.000", fmt::format("{:>70} {:04}", "match", i)) + "\n";
  write_file(t / "agent-2024-01-05.log", body);
  const auto q = [](const char* extra) {
    return query(fmt::format(R"({{"date":"2024-01-05"{}}})", extra).c_str());
  };
  const auto numbers = [](const std::string& text) {
    std::vector<int> out;
    std::size_t pos = 0;
    while ((pos = text.find("match ", pos)) != std::string::npos)
      out.push_back(std::stoi(text.substr(pos += 6, 4)));
    return out;
  };

  // 99-byte lines: the byte limit holds the last 1843 of them.
  std::string last = logs::day(t.path(), q(""), 2000, 184320, kNoSecrets);
  ASSERT_TRUE(last.starts_with("# 2024-01-05: lines 3158-5000 of 5000\n")) << last.substr(0, 80);
  auto n = numbers(last);
  // With separators n lines take 100n - 1 bytes: 1843 take 184299, one more would take 184399 and
  // exceed 184320. The first one shown is therefore 5000 - 1843 + 1 = 3158.
  ASSERT_EQ(n.size(), 1843u);
  EXPECT_EQ(n.front(), 3158);
  // The limit applies to the lines alone, without the header: 184299 bytes plus its 38 would
  // already exceed it.
  EXPECT_LT(last.size() - last.find('\n') - 1, 184320u);

  std::string before = logs::day(t.path(), q(R"(,"before":3000)"), 2000, 1 << 20, kNoSecrets);
  EXPECT_TRUE(before.starts_with("# 2024-01-05: lines 1001-3000 of 5000\n"));
  EXPECT_EQ(numbers(before).size(), 2000u);

  std::string after = logs::day(t.path(), q(R"(,"after":2000)"), 2000, 1 << 20, kNoSecrets);
  EXPECT_TRUE(after.starts_with("# 2024-01-05: lines 2001-4000 of 5000\n"));
  n = numbers(after);
  ASSERT_EQ(n.size(), 2000u);
  EXPECT_EQ(n.back(), 4000);

  // Paging forward under the byte limit keeps the first lines.
  std::string forward = logs::day(t.path(), q(R"(,"after":10)"), 2000, 300, kNoSecrets);
  EXPECT_EQ(numbers(forward), (std::vector<int>{11, 12, 13}));  // 3 x 99 + 2 separators = 299 < 300
  EXPECT_TRUE(forward.starts_with("# 2024-01-05: lines 11-13 of 5000\n"));

  // Nothing lies before the first line or after the last; the header still comes, with 0-0 as the
  // range and the full total.
  EXPECT_EQ(logs::day(t.path(), q(R"(,"before":0)"), 2000, 184320, kNoSecrets),
            "# 2024-01-05: lines 0-0 of 5000\n");
  EXPECT_EQ(logs::day(t.path(), q(R"(,"after":5000)"), 2000, 184320, kNoSecrets),
            "# 2024-01-05: lines 0-0 of 5000\n");
  EXPECT_EQ(logs::day(t.path(), q(R"(,"contains":"MATCH 0042")"), 2000, 184320, kNoSecrets),
            stamped("10:00:00.000", fmt::format("{:>70} 0042", "match")));
}

TEST(LogDay, TextFilterAndCategoriesSeeTheRedactedLine) {
  TempDir t;
  const std::vector<std::string> secrets{"SecretApiKey123"};
  const std::string ticket =
      stamped("12:00:00.000", " INFO zarvo_core::ticket: printed kind=kitchen station=grill");
  // Falls into none of the three categories, so it shows up only in views without one.
  const std::string test_ticket = stamped("12:00:01.000", " INFO zarvo_core::ticket: printed kind=test");
  const std::string receipt_ticket =
      stamped("12:00:02.000", " INFO zarvo_core::ticket: printed with RECEIPT copy");
  const std::string receipt = stamped("12:00:03.000", " INFO zarvo_pos_lib: Receipt printed");
  const std::string other =
      stamped("12:00:04.000", " INFO zarvo_core::printers::ticket: drawn key=SecretApiKey123");
  const std::string cyrillic = stamped("12:00:05.000", " WARN zarvo_core::queue: ЗАХИАЛГА хүлээгдэж байна");
  write_file(t / "agent-2024-01-05.log",
             lines_of({ticket, test_ticket, receipt_ticket, receipt, other, cyrillic}));
  const auto view = [&](const char* extra) {
    return logs::day(t.path(), query(fmt::format(R"({{"date":"2024-01-05"{}}})", extra).c_str()), 100, 100000,
                     secrets);
  };
  const std::string other_redacted =
      stamped("12:00:04.000", " INFO zarvo_core::printers::ticket: drawn key=[redacted]");
  EXPECT_EQ(view(R"(,"category":"kitchen")"), ticket);
  EXPECT_EQ(view(R"(,"category":"receipts")"), joined({receipt_ticket, receipt}));
  EXPECT_EQ(view(R"(,"category":"system")"), joined({other_redacted, cyrillic}));
  EXPECT_EQ(view(R"(,"contains":"PRINTED KIND")"), joined({ticket, test_ticket}));
  EXPECT_EQ(view(R"(,"contains":"захиалга")"), cyrillic);  // full Unicode lower-casing
  // The filter looks at the text after redaction, so searching for a secret finds nothing even
  // where the file holds it.
  EXPECT_EQ(view(R"(,"contains":"SecretApiKey123")"), "");
  EXPECT_EQ(view(R"(,"contains":"[REDACTED]")"), other_redacted);
  EXPECT_EQ(view(R"(,"contains":"")"),
            joined({ticket, test_ticket, receipt_ticket, receipt, other_redacted, cyrillic}));
}

TEST(LogDay, CountsAgreeWithGrep) {
  TempDir t;
  std::string cat;
  for (const char* n : {"agent-2024-01-05.log", "agent-2024-01-05.2.log", "agent-2024-01-06.log"}) {
    std::string body;
    // Each file gets 234 printer lines (i divisible by 3) and 466 ready ones. The two files of
    // 01-05 together give 1400 matches for ORDER, 468 for offline and 932 for Ready; the 01-06
    // file must not add to them.
    for (int i = 0; i < 700; ++i)
      body +=
          stamped("08:00:00.000", fmt::format("{} {}", i % 3 ? "Order ready" : "printer OFFLINE order", i)) +
          "\n";
    write_file(t / n, body);
    if (std::string_view(n).find("01-05") != std::string_view::npos) cat += " '" + (t / n).string() + "'";
  }
  for (const char* word : {"ORDER", "offline", "Ready"}) {
    int total = std::stoi(run(fmt::format("cat{} | grep -c -F -i '{}'", cat, word)));
    // The view is limited to 10 lines, and only with more matches than that does it print the
    // header compared below.
    ASSERT_GT(total, 10);
    std::string view =
        logs::day(t.path(), query(fmt::format(R"({{"date":"2024-01-05","contains":"{}"}})", word).c_str()),
                  10, 100000, kNoSecrets);
    EXPECT_TRUE(view.starts_with(fmt::format("# 2024-01-05: lines {}-{} of {}\n", total - 9, total, total)))
        << word << ": " << view.substr(0, 60);
  }
}

TEST(LogDay, ABadByteInARecordDoesNotHideTheRestOfTheDay) {
  TempDir t;
  logs::set_stderr(false);
  // The clock passed in gives a fixed day, so the file belongs to the day queried below whatever
  // today is.
  logs::install(logs::LogFile::open(t.path(), [] { return *logs::parse_date("2024-01-05"); }));
  logs::info("zarvo_core::transport", "printer identity", {{"model", "TM-\xff\xfe"}});
  logs::info("zarvo_core::transport", "printed after the bad bytes");
  logs::set_writer(nullptr);
  logs::set_stderr(true);
  std::string view = logs::day(t.path(), query("2024-01-05"), 100, 100000, kNoSecrets);
  // Both bad bytes were replaced by U+FFFD when the record was written, so the file is valid UTF-8
  // and the view reads on to the second record.
  EXPECT_NE(view.find("model=TM-\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos) << view;
  EXPECT_NE(view.find("printed after the bad bytes"), std::string::npos) << view;

  // A file written by something else still stops at its bad line, as the views are specified.
  write_file(t / "agent-2024-01-05.2.log", "seen\nbad \xff\nnot seen\n");
  // The line after the bad one also contains the word, so a view that read on would return two
  // lines.
  view = logs::day(t.path(), query(R"({"date":"2024-01-05","contains":"seen"})"), 100, 100000, kNoSecrets);
  EXPECT_EQ(view, "seen");
}
