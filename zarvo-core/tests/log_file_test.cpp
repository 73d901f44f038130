/*
 * Checks how log files are named, opened, rotated, pruned and written, working on real files in
 * temporary folders. Opening a log file picks the part to continue from the names in the folder;
 * later writes compare the day and the size of the current part before placing a record. Most
 * tests hand in their own clock and use sparse files to reach size limits cheaply. The last two go
 * further: one sends records from many threads through the process-wide logger, and one runs a
 * separate program across local midnight.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "logs/file.hpp"
#include "logs/log.hpp"
#include "support/sandbox.hpp"
#include "support/zero_writes.hpp"

namespace logs = zarvo_core::logs;
namespace fs = std::filesystem;
using namespace std::chrono;
using zarvo_test::read_file;
using zarvo_test::TempDir;
using zarvo_test::write_file;

namespace {

// The text must be a real date, since the result is dereferenced without a check.
logs::Date D(const char* text) { return *logs::parse_date(text); }

// A file of that apparent size that takes no disk space.
void sparse(const fs::path& p, std::uint64_t size) {
  // The file has to exist before resize_file can stretch it; the added range reads as zeros.
  write_file(p, "");
  fs::resize_file(p, size);
}

// A sorted set, because a directory is listed in no fixed order.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Sets access and modification time alike, split into seconds and nanoseconds. The split holds for
// times from 1970 on, as an earlier one would give a negative remainder. A failed ASSERT leaves
// only this helper, not the test that called it.
void set_mtime(const fs::path& p, system_clock::time_point t) {
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  timespec times[2] = {{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)},
                       {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A clock the test moves by hand.
struct ManualDay {
  std::shared_ptr<logs::Date> day;
  explicit ManualDay(const char* d) : day(std::make_shared<logs::Date>(D(d))) {}
  logs::LogFile::Today fn() const {
    // The callback shares ownership of the date instead of copying it. A later set() is therefore
    // seen by a log file opened earlier, and the date outlives this struct if the log file does.
    return [d = day] { return *d; };
  }
  void set(const char* d) { *day = D(d); }
};

}  // namespace

TEST(LogFiles, ListsDatedAndUndatedNamesAndIgnoresTheRest) {
  TempDir t;
  // Mixes names that count with near misses: a month 13, a 30 February, an empty or non-numeric
  // part, and 4294967296, which is one more than 32 bits hold. A part written as +3 is read as 3.
  for (const char* n :
       {"agent-2024-01-05.log", "agent-2024-01-05.10.log", "agent-2024-01-05.2.log", "agent-2024-01-04.log",
        "agent-2024-01-05.+3.log", "agent-2024-13-01.log", "agent-x.log", "agent-2024-01-05.a.log",
        "agent-2024-01-05..log", "agent-2024-01-05.+.log", "agent.x.log", "agent-2024-01-05.4294967296.log",
        "agent.log", "agent.2.log", "agent.10.log", "agent.1.log", "other.log", "agent-2024-02-30.log"})
    write_file(t / n, "x\n");
  write_file(t / "agent-2024-01-06\xff.log", "x\n");  // not UTF-8: skipped

  std::vector<std::string> dated;
  for (const auto& [name, path] : logs::dated_files(t.path()))
    dated.push_back(fmt::format("{}#{}={}", logs::date_text(name.date), name.part, path.filename().string()));
  // Order is by date and then by part as a number, so part 2 comes before part 10, which sorting
  // the names as text would reverse. A name without a part number is part 1.
  EXPECT_EQ(dated, (std::vector<std::string>{
                       "2024-01-04#1=agent-2024-01-04.log", "2024-01-05#1=agent-2024-01-05.log",
                       "2024-01-05#2=agent-2024-01-05.2.log", "2024-01-05#3=agent-2024-01-05.+3.log",
                       "2024-01-05#10=agent-2024-01-05.10.log"}));

  std::vector<std::string> legacy;
  for (const auto& p : logs::legacy_files(t.path())) legacy.push_back(p.filename().string());
  // Undated files run from the highest number down, with the plain name last.
  EXPECT_EQ(legacy, (std::vector<std::string>{"agent.10.log", "agent.2.log", "agent.1.log", "agent.log"}));

  EXPECT_TRUE(logs::dated_files(t / "missing").empty());
  EXPECT_EQ(logs::file_name({D("2024-01-05"), 1}), "agent-2024-01-05.log");
  EXPECT_EQ(logs::file_name({D("2024-01-05"), 12}), "agent-2024-01-05.12.log");
}

TEST(LogFiles, OpeningContinuesTheHighestPartOfTodayOwnerOnly) {
  TempDir t;
  fs::path dir = t / "data" / "logs";
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);  // an existing folder keeps its mode
  write_file(dir / "agent-2024-01-05.log", "one\n");
  write_file(dir / "agent-2024-01-05.2.log", "two\n");
  // A higher part of another day must not influence which part is chosen for today.
  write_file(dir / "agent-2024-01-04.7.log", "yesterday\n");

  auto f = logs::LogFile::open(dir, [] { return D("2024-01-05"); });
  EXPECT_EQ(f.current_path(), dir / "agent-2024-01-05.2.log");
  ASSERT_TRUE(f.write_all("more\n"));
  // Reopening appends; the text from before stays.
  EXPECT_EQ(read_file(dir / "agent-2024-01-05.2.log"), "two\nmore\n");

  // A fresh folder and file are owner-only.
  fs::path fresh = t / "fresh" / "logs";
  auto g = logs::LogFile::open(fresh, [] { return D("2024-01-05"); });
  ASSERT_TRUE(g.write_all("x\n"));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray special
  // bit would fail the check as well.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((fresh / "agent-2024-01-05.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Size is looked at before a record is written, and a record is never split. A part can therefore
// end up larger than the limit by up to one record, and it is the next record that opens a new
// part.
TEST(LogFiles, RotatesBySizeBeforeTheRecordThatCrossesTheLimit) {
  TempDir t;
  // Part 2 is already past the limit at opening: the first record goes to part 3.
  sparse(t / "agent-2024-01-05.2.log", 25ull << 20);
  auto f = logs::LogFile::open(t.path(), [] { return D("2024-01-05"); });
  ASSERT_TRUE(f.write_all("first\n"));
  EXPECT_EQ(read_file(t / "agent-2024-01-05.3.log"), "first\n");

  // 20 bytes below the limit: a 100-byte record goes whole into the current part.
  TempDir u;
  sparse(u / "agent-2024-01-05.log", logs::kPartLimit - 20);
  auto g = logs::LogFile::open(u.path(), [] { return D("2024-01-05"); });
  std::string record(99, 'r');
  record += '\n';
  // 20 bytes are left and the record has 100, so the part ends 80 bytes over the limit and write
  // still reports all 100 bytes.
  auto n = g.write(record);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 100u);
  EXPECT_EQ(fs::file_size(u / "agent-2024-01-05.log"), logs::kPartLimit + 80);
  ASSERT_TRUE(g.write_all("next\n"));
  EXPECT_EQ(read_file(u / "agent-2024-01-05.2.log"), "next\n");
}

TEST(LogFiles, ANewLocalDayStartsAtPartOneAndPrunes) {
  TempDir t;
  // Thirty days before 31 March is 1 March, so that file is just kept at opening. Thirty days
  // before 1 April is 2 March, which drops it after the change of day.
  ManualDay day("2024-03-31");
  write_file(t / "agent-2024-03-01.log", "kept on the cut-off\n");
  write_file(t / "agent-2024-03-02.log", "kept\n");
  auto f = logs::LogFile::open(t.path(), day.fn());
  ASSERT_TRUE(f.write_all("before midnight\n"));
  EXPECT_TRUE(fs::exists(t / "agent-2024-03-01.log"));

  sparse(t / "agent-2024-04-01.log", logs::kPartLimit);  // the next day's part 1 is already full
  write_file(t / "agent-2024-04-01.2.log", "");
  // Moving the date does nothing by itself; the log file notices at its next write.
  day.set("2024-04-01");
  ASSERT_TRUE(f.write_all("after midnight\n"));
  // A change of day goes to part 1 whatever its size; only the next record moves on.
  EXPECT_EQ(fs::file_size(t / "agent-2024-04-01.log"), logs::kPartLimit + 15);
  // Part 2 of the new day is already there and empty, and the record is appended to it.
  ASSERT_TRUE(f.write_all("then part 2\n"));
  EXPECT_EQ(read_file(t / "agent-2024-04-01.2.log"), "then part 2\n");
  EXPECT_FALSE(fs::exists(t / "agent-2024-03-01.log"));  // pruned with the new date
  EXPECT_TRUE(fs::exists(t / "agent-2024-03-02.log"));

  // A clock set back is a change of day too.
  day.set("2024-03-31");
  ASSERT_TRUE(f.write_all("clock set back\n"));
  // Going back to a day with an existing file continues that file and does not overwrite it.
  EXPECT_EQ(read_file(t / "agent-2024-03-31.log"), "before midnight\nclock set back\n");
}

TEST(LogFiles, LocalDateFollowsTheTimeZone) {
  zarvo_test::ScopedEnv tz("TZ", "Asia/Ulaanbaatar");
  // The C library keeps the zone it has read, so tzset must follow a change of TZ for the new zone
  // to count.
  tzset();
  EXPECT_EQ(logs::local_date(1711915200), D("2024-04-01"));  // 2024-03-31T20:00Z
  // Eight hours and a second earlier is 11:59:59 UTC, or 19:59:59 in Ulaanbaatar, still on 31
  // March.
  EXPECT_EQ(logs::local_date(1711915200 - 8 * 3600 - 1), D("2024-03-31"));
  {
    zarvo_test::ScopedEnv utc("TZ", "UTC");
    tzset();
    EXPECT_EQ(logs::local_date(1711915200), D("2024-03-31"));
  }
  tzset();
}

TEST(LogFiles, PrunesByAgeThenByTotalSize) {
  {
    TempDir t;
    // 1 March is exactly 30 days old and stays, while both parts of 29 February go. Names that do
    // not parse as dated files stay however old they look.
    for (const char* n : {"agent-2024-03-01.log", "agent-2024-02-29.log", "agent-2024-02-29.4.log",
                          "agent-2024-13-01.log", "agent-x.log", "agent-2000-01-01.a.log"})
      write_file(t / n, "x\n");
    logs::prune(t.path(), D("2024-03-31"));
    EXPECT_EQ(names(t.path()), (std::set<std::string>{"agent-2024-03-01.log", "agent-2024-13-01.log",
                                                      "agent-x.log", "agent-2000-01-01.a.log"}));
  }
  {
    TempDir t;
    // The dated files add up to 370 MiB. Removing the oldest leaves 250, which is within the
    // limit, so pruning stops there.
    sparse(t / "agent-2024-03-27.log", 120ull << 20);
    sparse(t / "agent-2024-03-28.log", 100ull << 20);
    sparse(t / "agent-2024-03-29.log", 90ull << 20);
    sparse(t / "agent-2024-03-30.log", 60ull << 20);
    sparse(t / "agent.log", 500ull << 20);  // undated files never count towards the limit
    logs::prune(t.path(), D("2024-03-31"));
    EXPECT_EQ(names(t.path()), (std::set<std::string>{"agent-2024-03-28.log", "agent-2024-03-29.log",
                                                      "agent-2024-03-30.log", "agent.log"}));
  }
  {
    TempDir t;
    sparse(t / "agent-2024-03-30.log", 400ull << 20);  // the newest file is never deleted for size
    logs::prune(t.path(), D("2024-03-31"));
    EXPECT_TRUE(fs::exists(t / "agent-2024-03-30.log"));
  }
  {
    TempDir t;
    auto now = system_clock::now();
    // Undated files carry no date in their names, so their age comes from the modification time,
    // measured against the real clock and not the date passed to prune. The spare minute keeps the
    // last file under 30 days while the test runs.
    const std::pair<const char*, system_clock::time_point> files[] = {
        {"agent.log", now - days{31}},
        {"agent.1.log", now - days{29}},
        {"agent.2.log", now + days{400}},  // a time in the future stays
        {"agent.3.log", now - days{30} + minutes{1}},
    };
    for (const auto& [n, when] : files) {
      write_file(t / n, "x\n");
      set_mtime(t / n, when);
    }
    logs::prune(t.path(), D("2024-03-31"));
    EXPECT_EQ(names(t.path()), (std::set<std::string>{"agent.1.log", "agent.2.log", "agent.3.log"}));
  }
}

// A log that cannot be opened must not disturb its caller: records are dropped but reported as
// written in full, and a new attempt to make the folder waits for the date to change.
TEST(LogFiles, AFolderThatCannotBeMadeDropsRecordsUntilALaterDay) {
  TempDir t;
  write_file(t / "logs", "a file where the folder should be");
  ManualDay day("2024-01-05");
  auto f = logs::LogFile::open(t / "logs", day.fn());
  EXPECT_EQ(f.current_path(), std::nullopt);
  auto n = f.write("dropped\n");
  ASSERT_TRUE(n);
  // "dropped" and its newline make 8 bytes, the full length, although nothing was stored.
  EXPECT_EQ(*n, 8u);
  EXPECT_TRUE(f.write_all("dropped too\n"));

  fs::remove(t / "logs");
  // The obstacle is gone, but the day has not changed, so the folder is still not made.
  ASSERT_TRUE(f.write_all("same day: still dropped\n"));
  EXPECT_FALSE(fs::exists(t / "logs"));
  day.set("2024-01-06");
  ASSERT_TRUE(f.write_all("a new day\n"));
  EXPECT_EQ(read_file(t / "logs" / "agent-2024-01-06.log"), "a new day\n");
}

TEST(LogFiles, AWriteThatTakesNothingIsReportedAndTheNextRecordLands) {
  TempDir t;
  auto f = logs::LogFile::open(t / "logs", [] { return D("2024-01-05"); });
  ASSERT_TRUE(f.write_all("first\n"));
  // Starts out as success, so the failure checked below can come only from the write made inside
  // the lambda.
  std::expected<void, zarvo_core::error::IoError> r;
  // The log file keeps its descriptor open between writes, which lets the test find it and affect
  // writes to that file alone.
  const int fd = zarvo_test::open_descriptor_of(t / "logs" / "agent-2024-01-05.log");
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(zarvo_test::run_with_zero_writes(fd, [&] { r = f.write_all("taken by nobody\n"); }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "failed to write whole buffer");
  ASSERT_TRUE(f.write_all("second\n"));
  // The failed record left nothing behind, not even a part of a line, and the log file stayed
  // usable.
  EXPECT_EQ(read_file(t / "logs" / "agent-2024-01-05.log"), "first\nsecond\n");
}

TEST(LogFiles, ManyThreadsThroughTheLoggerTearAndLoseNothing) {
  TempDir t;
  fs::path dir = t / "logs";
  // The logger's settings belong to the whole process, so stderr output is turned off for this
  // flood of records and turned on again at the end.
  logs::set_stderr(false);
  logs::install(logs::LogFile::open(dir, [] { return D("2024-01-05"); }));
  // 16 x 2,000 records of about 700 bytes: more than 20 MiB, so exactly one rotation.
  constexpr int kThreads = 16, kEach = 2000;
  // Static, so the threads can use it without capturing it. The lambda copies th, as the loop
  // variable changes while the threads run.
  static const std::string pad(600, 'p');
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; ++th)
    threads.emplace_back([th] {
      for (int i = 0; i < kEach; ++i)
        logs::info("zarvo_core::queue", "record written by a test thread",
                   {{"thread", th}, {"i", i}, {"pad", pad}});
    });
  for (auto& th : threads) th.join();
  // Takes the writer away from the logger once the threads have finished, before the files are
  // read and the folder is removed.
  logs::set_writer(nullptr);
  logs::set_stderr(true);

  EXPECT_EQ(names(dir), (std::set<std::string>{"agent-2024-01-05.log", "agent-2024-01-05.2.log"}));
  // The next record number expected from each thread. The files are read in the order they were
  // written, so the count runs on from the first into the second.
  std::vector<int> next(kThreads, 0);
  std::size_t lines = 0;
  for (const char* n : {"agent-2024-01-05.log", "agent-2024-01-05.2.log"}) {
    std::string body = read_file(dir / n);
    ASSERT_FALSE(body.empty());
    ASSERT_EQ(body.back(), '\n');  // no record split across the two files
    std::istringstream in(body);
    std::string line;
    while (std::getline(in, line)) {
      ++lines;
      int th = -1, i = -1;
      auto pos = line.find(" INFO zarvo_core::queue: record written by a test thread thread=");
      // The stamp before the level takes 24 characters; a torn or mixed line would move this text.
      ASSERT_EQ(pos, 24u) << line;
      ASSERT_EQ(std::sscanf(line.c_str() + pos,
                            " INFO zarvo_core::queue: record written by a test thread "
                            "thread=%d i=%d pad=",
                            &th, &i),
                2)
          << line;
      // The padding is the last field, so the line must end right after it: 5 characters for "
      // pad=" and 600 for the padding.
      ASSERT_EQ(line.size(), line.find(" pad=") + 5 + pad.size()) << line;
      // Threads may interleave with each other, but within one thread a lost, repeated or
      // reordered record breaks the count.
      ASSERT_EQ(i, next[th]++) << line;
    }
  }
  EXPECT_EQ(lines, std::size_t{kThreads} * kEach);
}

TEST(LogFiles, ARealProcessCrossesLocalMidnight) {
  // log_probe is built beside this test; faketime moves its wall clock, Ulaanbaatar is UTC+8.
  const fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "log_probe";
  ASSERT_TRUE(fs::exists(probe)) << probe;
  TempDir t;
  write_file(t / "agent-2024-03-01.log", "31 days before the new day\n");
  write_file(t / "agent-2024-03-02.log", "30 days before the new day\n");
  // The clock starts two seconds before midnight. faketime works by preloading a library, and
  // AddressSanitizer would refuse to start when it is not loaded first, so that check is turned
  // off, as is leak detection.
  const std::string cmd = fmt::format(
      "TZ=Asia/Ulaanbaatar ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 "
      "faketime -m '2024-03-31 23:59:58' '{}' '{}' 16 250",
      probe.string(), t.path().string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  // The file of 1 March is 31 days old on 1 April and is pruned when the probe changes day; the
  // one of 2 March is exactly 30 days old and stays.
  EXPECT_EQ(names(t.path()),
            (std::set<std::string>{"agent-2024-03-02.log", "agent-2024-03-31.log", "agent-2024-04-01.log"}));
  int next = 0;
  for (const char* day : {"2024-03-31", "2024-04-01"}) {
    std::istringstream in(read_file(t / fmt::format("agent-{}.log", day)));
    std::string line;
    int here = 0;
    while (std::getline(in, line)) {
      ++here;
      EXPECT_TRUE(line.starts_with(day)) << line;  // the stamp's local date is the file's date
      // The tick number runs on across both files, so a record lost at midnight or written to the
      // wrong day would show here.
      EXPECT_TRUE(line.ends_with(fmt::format(" INFO zarvo_core::probe: tick i={}", next++))) << line;
    }
    // Requires several ticks on both sides of midnight; otherwise the change of day would hardly
    // have been tested.
    EXPECT_GT(here, 2) << day;
  }
  EXPECT_EQ(next, 16);
}
