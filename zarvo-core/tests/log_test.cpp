/*
 * Checks the logger's filter, record format, capture and behaviour at process exit through its
 * public calls. Filter, writer and stderr switch belong to the whole process, so a test that
 * changes them has to put them back; Recorder does so in its destructor, the capture test by hand.
 * Records reach the assertions either as formatted text through a replaced writer or as structured
 * events through a Capture. The last test runs a separate program, because it looks at what
 * happens after main returns.
 */
#include "logs/log.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "base/process.hpp"
#include "logs/capture.hpp"
#include "support/sandbox.hpp"

namespace logs = zarvo_core::logs;
using logs::Level;

namespace {

// Routes records into a vector for the test's lifetime and restores the defaults afterwards.
class Recorder {
 public:
  // The writer keeps a pointer to this object and may be called from several threads at once,
  // hence the mutex.
  Recorder() {
    logs::set_stderr(false);
    logs::set_writer([this](std::string_view rec) -> std::expected<void, zarvo_core::error::IoError> {
      std::lock_guard lock(mu_);
      records_.emplace_back(rec);
      return {};
    });
  }
  // The writer goes first: a record logged after this object is gone would otherwise be stored in
  // a destroyed vector.
  ~Recorder() {
    logs::set_writer(nullptr);
    logs::set_stderr(true);
    logs::set_filter(logs::Filter::defaults());
  }
  // Returns a copy made under the lock, so a test can walk it without holding up threads that log.
  std::vector<std::string> records() {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> records_;
};

}  // namespace

TEST(LogFilter, MatchesTargetPrefixesLongestFirst) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool on;
  };
  // Where several directives match, the longest prefix decides. With
  // zarvo_core::api=trace,zarvo_core=off the target zarvo_core::api matches both and gets trace,
  // while zarvo_core::queue matches only the second and is off even for errors. Position counts
  // only between directives with the same target.
  const Case cases[] = {
      {"zarvo_core=info,zarvo_pos=info", Level::Info, "zarvo_core::queue", true},
      {"zarvo_core=info,zarvo_pos=info", Level::Debug, "zarvo_core::queue", false},
      {"zarvo_core=info,zarvo_pos=info", Level::Warn, "zarvo_pos_lib::tray", true},  // plain prefix
      {"zarvo_core=info,zarvo_pos=info", Level::Error, "hyper::client", false},      // no directive
      {"zarvo_core=info,zarvo_core::api=trace", Level::Trace, "zarvo_core::api::subscription", true},
      {"zarvo_core=info,zarvo_core::api=trace", Level::Debug, "zarvo_core::queue", false},
      {"zarvo_core::api=trace,zarvo_core=off", Level::Trace, "zarvo_core::api",
       true},  // order does not matter
      {"zarvo_core::api=trace,zarvo_core=off", Level::Error, "zarvo_core::queue", false},
      {"warn", Level::Warn, "anything", true},
      {"warn", Level::Info, "anything", false},
      {"WARN,zarvo_core=Debug", Level::Debug, "zarvo_core::x", true},
      {"zarvo_core", Level::Trace, "zarvo_core::x", true},  // bare target: every level
      {" zarvo_core = error , ", Level::Error, "zarvo_core", true},
      {"zarvo_core=info,zarvo_core=error", Level::Warn, "zarvo_core", false},  // the later one wins
  };
  for (const auto& c : cases) {
    auto f = logs::Filter::parse(c.filter);
    ASSERT_TRUE(f) << c.filter << ": " << f.error();
    EXPECT_EQ(f->enabled(c.level, c.target), c.on) << c.filter << " / " << c.target;
  }
  // Rejected are an unknown level, a directive with no target, input with no directive in it and a
  // second equals sign. A blank item beside a real directive is fine, as the trailing comma in the
  // table shows.
  for (const char* bad : {"zarvo_core=loud", "=info", "", " , ", "a=b=c"})
    EXPECT_FALSE(logs::Filter::parse(bad)) << bad;
}

TEST(LogFilter, ComesFromTheEnvironmentOrFallsBackToTheDefault) {
  Recorder rec;
  {
    zarvo_test::ScopedEnv env(logs::kFilterVariable, "zarvo_core::queue=debug");
    logs::reload_filter_from_env();
    EXPECT_TRUE(logs::enabled(Level::Debug, "zarvo_core::queue"));
    EXPECT_FALSE(logs::enabled(Level::Info, "zarvo_pos_lib"));
  }
  {
    // An invalid value brings back the default filter instead of keeping the directive from the
    // block before, and is reported once through the writer. The count of one also shows that the
    // valid reload above logged nothing.
    zarvo_test::ScopedEnv env(logs::kFilterVariable, "zarvo_core=chatty");
    logs::reload_filter_from_env();
    EXPECT_TRUE(logs::enabled(Level::Info, "zarvo_pos_lib"));
    EXPECT_FALSE(logs::enabled(Level::Debug, "zarvo_core::queue"));
    auto r = rec.records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0].find(" WARN zarvo_core::logs: ignoring invalid log filter variable=ZARVO_LOG "
                        "value=zarvo_core=chatty error=`chatty` is not a log level\n"),
              std::string::npos)
        << r[0];
  }
  {
    zarvo_test::ScopedEnv env(logs::kFilterVariable, std::nullopt);
    logs::reload_filter_from_env();
    EXPECT_TRUE(logs::enabled(Level::Info, "zarvo_core::x"));
    EXPECT_FALSE(logs::enabled(Level::Debug, "zarvo_core::x"));
  }
}

TEST(LogFormat, LineHasLocalStampLevelTargetMessageAndFields) {
  zarvo_test::ScopedTimeZone tz("Asia/Ulaanbaatar");
  // 2024-03-31T20:00:00.042Z is already April 1st in Ulaanbaatar (UTC+8).
  const std::int64_t ms = 1711915200042;
  EXPECT_EQ(
      logs::format_record(ms, Level::Info, "zarvo_core::queue", "job stored",
                          {{"job", "7"}, {"bytes", 120}, {"ok", true}, {"ratio", 0.5}}),
      "2024-04-01 04:00:00.042  INFO zarvo_core::queue: job stored job=7 bytes=120 ok=true ratio=0.5\n");
  // With an empty message the first field follows the target's colon after a single space. Levels
  // are right-aligned to five characters, so INFO above has two spaces before it and ERROR one.
  EXPECT_EQ(logs::format_record(ms, Level::Error, "t", "", {{"a", "1"}}),
            "2024-04-01 04:00:00.042 ERROR t: a=1\n");
  EXPECT_EQ(logs::format_record(ms, Level::Trace, "t", "m", {}), "2024-04-01 04:00:00.042 TRACE t: m\n");
  std::string line = logs::format_record(ms, Level::Warn, "t", "m", {});
  EXPECT_EQ(line[10], ' ');  // the views read the time of day from bytes 12 to 19
  EXPECT_EQ(line.substr(11, 8), "04:00:00");
}

TEST(LogFormat, EscapesControlsAndReplacesInvalidUtf8) {
  struct Case {
    std::string in, out;
  };
  // In these cases each invalid byte becomes its own U+FFFD: the cut sequence of two bytes gives
  // two, the surrogate of three bytes three. C1 controls such as U+0085 are valid UTF-8 but are
  // escaped like the ASCII ones. A backslash passes unchanged, so an escaped newline and a literal
  // backslash followed by n look the same in a log.
  const Case cases[] = {
      {"two\nlines", "two\\nlines"},
      {"x\n2024-01-05 09:00:00.000 ERROR forged", "x\\n2024-01-05 09:00:00.000 ERROR forged"},
      {"cr\rlf\r\n", "cr\\rlf\\r\\n"},
      {"tab\there", "tab\\there"},
      {"bell\x07 esc\x1b[31m del\x7f", "bell\\u{7} esc\\u{1b}[31m del\\u{7f}"},
      {std::string("nul\0x", 5), "nul\\u{0}x"},
      {"c1 \xc2\x85 csi \xc2\x9b", "c1 \\u{85} csi \\u{9b}"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xe2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xc0\xaf", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xed\xa0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Захиалга №12 — 5₮ 😀", "Захиалга №12 — 5₮ 😀"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(logs::escape(c.in), c.out) << c.in;

  std::string line = logs::format_record(0, Level::Info, "t", "a\nb", {{"name", "x\r\ny"}, {"k\n", "\xff"}});
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_NE(line.find("a\\nb name=x\\r\\ny k\\n=\xEF\xBF\xBD\n"), std::string::npos) << line;
}

TEST(Log, WritesOneWholeRecordPerCallFromManyThreads) {
  Recorder rec;
  logs::set_filter(*logs::Filter::parse("zarvo_core=debug"));
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) logs::debug("zarvo_core::test", "tick", {{"thread", t}, {"i", i}});
    });
  for (auto& th : threads) th.join();
  logs::trace("zarvo_core::test", "filtered out");
  logs::info("other", "filtered out");

  auto r = rec.records();
  ASSERT_EQ(r.size(), std::size_t{kThreads * kEach});
  // Holds the i expected next from each thread. Records of different threads may interleave
  // freely; together with the total of 8 x 500 = 4000 this shows that none was lost, doubled or
  // reordered within its thread.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : r) {
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    int t = -1, i = -1;
    auto pos = line.find("DEBUG zarvo_core::test: tick thread=");
    ASSERT_NE(pos, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + pos, "DEBUG zarvo_core::test: tick thread=%d i=%d", &t, &i), 2);
    EXPECT_EQ(i, next[t]++);  // each thread's records stay in its order
  }
}

TEST(LogCapture, RecordsEventsWhateverTheFilter) {
  logs::set_stderr(false);
  // With everything off, events can only arrive because a live Capture overrides the filter.
  logs::set_filter(*logs::Filter::parse("off"));
  {
    logs::Capture cap;
    EXPECT_TRUE(logs::enabled(Level::Trace, "zarvo_core::printers::ticket"));
    logs::trace("zarvo_core::printers::ticket", "drawn", {{"lines", 12}});
    logs::warn("zarvo_core::queue", "job\nstored", {{"job", "a\nb"}});
    std::thread([] { logs::error("zarvo_core::queue", "from a thread"); }).join();

    auto ev = cap.events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].level, Level::Trace);
    EXPECT_EQ(ev[0].target, "zarvo_core::printers::ticket");
    EXPECT_EQ(ev[0].field("lines"), "12");
    EXPECT_EQ(ev[0].field("missing"), std::nullopt);
    EXPECT_EQ(cap.find("job\nstored").at(0).field("job"), "a\nb");  // as given, unescaped
    EXPECT_TRUE(cap.contains(Level::Error, "from a thread"));
    EXPECT_FALSE(cap.contains(Level::Info, "from a thread"));
    EXPECT_EQ(cap.count("drawn"), 1u);
    cap.clear();
    EXPECT_TRUE(cap.events().empty());
  }
  // Once the Capture is gone, the off filter counts again.
  EXPECT_FALSE(logs::enabled(Level::Error, "zarvo_core::queue"));
  logs::set_filter(logs::Filter::defaults());
  logs::set_stderr(true);
}

TEST(Log, AThreadMayLogWhileStaticObjectsAreDestroyed) {
  // The probe logs from a thread after its main has returned; built with AddressSanitizer, any of
  // the logger's state freed by then makes it report and fail.
  namespace fs = std::filesystem;
  // The probe is looked up beside the running test binary, so it must be built into the same
  // directory.
  const fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "log_teardown_probe";
  ASSERT_TRUE(fs::exists(probe)) << probe;
  zarvo_test::TempDir t;
  auto r = zarvo_core::process::run({.program = probe.string(), .args = {t.path().string()}, .input = {}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success()) << r->err;
  EXPECT_EQ(r->err.find("Sanitizer"), std::string::npos) << r->err;
  // The records may be spread over several files, so occurrences are added up over the whole
  // directory.
  std::size_t records = 0;
  for (const auto& e : fs::directory_iterator(t.path())) {
    const std::string body = zarvo_test::read_file(e.path());
    for (std::size_t at = body.find("print worker stopped"); at != std::string::npos;
         at = body.find("print worker stopped", at + 1))
      ++records;
  }
  EXPECT_EQ(records, 100u);
}
