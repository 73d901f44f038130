/*
 * Tests the ledger that remembers which orders and stations were printed, so that a repeated
 * delivery is recognised. It keeps keys with their times in memory and saves the whole set to
 * printed.json through a temporary file, a flush and a rename. claim takes a key and saves at
 * once; reserve takes it in memory and record_order saves it later together with the order's
 * station keys. Tests work in a temporary folder, and often delete the file so that its return, or
 * absence, shows whether a call saved. Time comes from a clock moved by hand where ages matter.
 */
#include "spool/printed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "json/value.hpp"
#include "logs/capture.hpp"
#include "support/builders.hpp"
#include "support/disk_ops.hpp"
#include "support/fake_clock.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace zarvo_core;
namespace fs = std::filesystem;
using models::Order;
using models::OrderItem;
using printed::kKeepMs;
using zarvo_test::read_file;
using zarvo_test::TempDir;
using zarvo_test::write_file;

// A clock the test moves by hand.
struct ManualClock {
  // Shared with the ledger through fn(), so a later set() changes the time that an open ledger
  // sees. The methods can be const because they change the clock pointed to, not the pointer.
  std::shared_ptr<zarvo_test::FakeClock> now = std::make_shared<zarvo_test::FakeClock>(1'700'000'000'000);
  std::shared_ptr<clock::Clock> fn() const { return now; }
  void set(std::uint64_t t) const { now->set(t); }
  std::uint64_t get() const { return now->now_ms(); }
};

// Id and creation time are fixed, so two keys can differ only through the items or the print type.
Order order(std::vector<OrderItem> items, std::optional<std::string> print_type = std::nullopt) {
  auto o = zarvo_test::order("o1", std::nullopt, std::move(items), "2026-12-21T10:00:00Z");
  o.print_type = std::move(print_type);
  return o;
}

OrderItem item(std::string name, int quantity, std::vector<std::string> options = {},
               std::optional<std::string> comment = std::nullopt, double price = 1.0) {
  auto it = zarvo_test::item(std::move(name), quantity);
  it.options = std::move(options);
  it.comment = std::move(comment);
  it.price = price;
  return it;
}

// The record as stored, member by member.
std::map<std::string, std::uint64_t> stored(const PrintedLedger& ledger) {
  // Reads the file and not the ledger's memory, so it shows what a restart would find.
  auto doc = json::parse(read_file(ledger.path()));
  EXPECT_TRUE(doc);
  std::map<std::string, std::uint64_t> out;
  for (const auto& m : doc->as_object()) out[m.key] = m.value.as_uint();
  return out;
}

TEST(PrintedLedger, OrderKeyHashesWhatThePrintedTicketShows) {
  EXPECT_EQ(PrintedLedger::key(order({item("Soup", 2, {"large"})})),
            "o1|2026-12-21T10:00:00Z||86abf5b9f58871a0");
  // The key is id, creation time, print type and a hash of the items, joined by bars. Without
  // items the hash part is the same whatever the print type, and an empty print type counts as
  // none.
  EXPECT_EQ(PrintedLedger::key(order({})), "o1|2026-12-21T10:00:00Z||cbf29ce484222325");
  EXPECT_EQ(PrintedLedger::key(order({}, "RETURN_ITEM")),
            "o1|2026-12-21T10:00:00Z|RETURN_ITEM|cbf29ce484222325");
  EXPECT_EQ(PrintedLedger::key(order({}, "")), PrintedLedger::key(order({})));

  const auto base =
      PrintedLedger::key(order({item("Soup", 2, {"large", "hot"}, "no salt"), item("Tea", -1)}));
  // Price, categories, code and the kitchen flag do not enter the hash, so changing them still
  // counts as the same ticket. The list below holds what does: quantity, options and their order,
  // comment, and the items and their order.
  auto other_price = order({item("Soup", 2, {"large", "hot"}, "no salt", 9.5), item("Tea", -1)});
  other_price.items[0].categories = {"c9"};
  other_price.items[0].code = "X1";
  other_price.items[0].kitchen = true;
  EXPECT_EQ(PrintedLedger::key(other_price), base);
  const Order changed[] = {
      order({item("Soup", 3, {"large", "hot"}, "no salt"), item("Tea", -1)}),
      order({item("Soup", 2, {"hot", "large"}, "no salt"), item("Tea", -1)}),
      order({item("Soup", 2, {"large"}, "no salt"), item("Tea", -1)}),
      order({item("Soup", 2, {"large", "hot"}, "no sugar"), item("Tea", -1)}),
      order({item("Soup", 2, {"large", "hot"}), item("Tea", -1)}),
      order({item("Tea", -1), item("Soup", 2, {"large", "hot"}, "no salt")}),
      order({item("Soup", 2, {"large", "hot"}, "no salt")}),
  };
  for (const auto& o : changed) EXPECT_NE(PrintedLedger::key(o), base);
  EXPECT_EQ(PrintedLedger::station_key("o1", "grill"), "station|o1|grill");
}

TEST(PrintedLedger, ClaimRecordsOnceAndWritesOnlyWhenNew) {
  TempDir dir;
  ManualClock clock;
  PrintedLedger ledger(dir.path(), clock.fn());
  EXPECT_EQ(ledger.path(), dir / "printed.json");
  EXPECT_TRUE(ledger.claim("k1"));
  EXPECT_EQ(read_file(ledger.path()), "{\"k1\":" + std::to_string(clock.get()) + "}");
  // Only the owner may read or write the record, and the temporary file is gone once the rename is
  // done.
  EXPECT_EQ(fs::status(ledger.path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir / "printed.json.tmp"));

  // With the file removed, a save by the repeated claim would bring it back. The claim of k2 then
  // restores k1 too, because a save writes everything in memory.
  fs::remove(ledger.path());
  clock.set(clock.get() + 5);
  EXPECT_FALSE(ledger.claim("k1"));
  EXPECT_FALSE(fs::exists(ledger.path()));

  EXPECT_TRUE(ledger.claim("k2"));
  // The repeat did not renew the first time.
  EXPECT_EQ(stored(ledger),
            (std::map<std::string, std::uint64_t>{{"k1", clock.get() - 5}, {"k2", clock.get()}}));
}

TEST(PrintedLedger, ForgetWritesOnlyWhenTheKeyWasThere) {
  TempDir dir;
  PrintedLedger ledger(dir.path());
  ASSERT_TRUE(ledger.claim("a"));
  ASSERT_TRUE(ledger.claim("b"));
  fs::remove(ledger.path());
  ledger.forget("missing");
  EXPECT_FALSE(fs::exists(ledger.path()));
  ledger.forget("a");
  EXPECT_FALSE(ledger.contains("a"));
  auto kept = stored(ledger);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.contains("b"));
}

// An order's key is taken in memory first and reaches the file with its station keys in one
// save, which replaces printed.json only when the caller's step before the rename says so.
TEST(PrintedLedger, ReservedKeysReachTheDiskWithTheOrdersRecord) {
  TempDir dir;
  PrintedLedger ledger(dir.path());
  EXPECT_TRUE(ledger.reserve("order"));
  EXPECT_FALSE(ledger.reserve("order"));
  EXPECT_FALSE(ledger.claim("order"));
  EXPECT_TRUE(ledger.contains("order"));
  EXPECT_FALSE(fs::exists(ledger.path()));

  const std::vector<std::string> stations{"grill"};
  bool asked = false;
  // The callback runs after the temporary file is flushed and before the rename. Returning false
  // cancels the save: the temporary file is removed and the new station keys are dropped, but the
  // order key stays reserved.
  ledger.record_order("order", "o1", stations, [&] {
    asked = true;
    EXPECT_FALSE(fs::exists(ledger.path()));  // flushed beside it, not yet in place
    return false;
  });
  EXPECT_TRUE(asked);
  EXPECT_FALSE(fs::exists(ledger.path()));
  EXPECT_FALSE(fs::exists(dir / "printed.json.tmp"));
  // The order was not written: its station keys are not kept, so a later delivery of it does not
  // print as additions to tickets that never were. Its key is the caller's to forget.
  EXPECT_FALSE(ledger.contains("station|o1|grill"));
  EXPECT_TRUE(ledger.contains("order"));

  ledger.record_order("order", "o1", stations, [] { return true; });
  auto kept = stored(ledger);
  EXPECT_TRUE(kept.contains("order"));
  EXPECT_TRUE(kept.contains("station|o1|grill"));
}

// Every save is flushed before it replaces printed.json: whenever a power cut comes, the record
// on disk is the old one or the new one, never empty (which would lose every key of the day).
TEST(PrintedLedger, ASaveIsFlushedBeforeItReplacesTheRecord) {
  TempDir dir;
  PrintedLedger ledger(dir.path());
  ASSERT_TRUE(ledger.claim("first"));
  std::vector<std::size_t> sizes_at_rename;
  // Runs just before each rename and opens a second ledger on the folder. During the claim of
  // "second" the disk still holds one key, and during the forget it still holds both, hence sizes
  // 1 and 2.
  zarvo_test::DiskOps disk([&](const fs::path& p) {
    sizes_at_rename.push_back(PrintedLedger(p.parent_path()).size());  // what a start after a cut reads
  });
  ASSERT_TRUE(ledger.claim("second"));
  ledger.forget("first");
  // The content is flushed first, so that the new name cannot point to unwritten data, and the
  // folder last, so that the rename itself lasts. The first claim is not listed because it ran
  // before the recorder existed.
  EXPECT_EQ(disk.by_name(), (std::vector<std::pair<zarvo_core::fsutil::DiskOp, std::string>>{
                                {zarvo_core::fsutil::DiskOp::SyncFile, "printed.json.tmp"},
                                {zarvo_core::fsutil::DiskOp::Rename, "printed.json"},
                                {zarvo_core::fsutil::DiskOp::SyncFolder, dir.path().filename().string()},
                                {zarvo_core::fsutil::DiskOp::SyncFile, "printed.json.tmp"},
                                {zarvo_core::fsutil::DiskOp::Rename, "printed.json"},
                                {zarvo_core::fsutil::DiskOp::SyncFolder, dir.path().filename().string()}}));
  EXPECT_EQ(sizes_at_rename, (std::vector<std::size_t>{1, 2}));
}

TEST(PrintedLedger, StationKeysSaveOnlyWhenOneIsNewAndRenewTheirTimes) {
  TempDir dir;
  ManualClock clock;
  PrintedLedger ledger(dir.path(), clock.fn());
  const std::vector<std::string> stations{"grill", "bar"};
  ledger.record_stations("o1", {});
  EXPECT_FALSE(fs::exists(ledger.path()));
  ledger.record_stations("o1", stations);
  EXPECT_TRUE(ledger.contains("station|o1|grill"));
  EXPECT_TRUE(ledger.contains("station|o1|bar"));
  ASSERT_TRUE(ledger.claim("o1|c||cbf29ce484222325"));
  EXPECT_TRUE(ledger.contains("o1|c||cbf29ce484222325"));
  EXPECT_EQ(stored(ledger).size(), 3u);

  // Renewed close to the end of the day: kept in memory, not written.
  const auto first = clock.get();
  clock.set(first + kKeepMs - 10);
  fs::remove(ledger.path());
  ledger.record_stations("o1", stations);
  EXPECT_FALSE(fs::exists(ledger.path()));

  // A day after the first record, the renewed keys stay and the order key goes.
  clock.set(first + kKeepMs + 1);
  // The new fryer key forces a save, which also drops old entries. The order key is kKeepMs + 1
  // old and goes; bar, renewed in memory without a save, is 11 ms old and stays with its renewed
  // time.
  ledger.record_stations("o1", std::vector<std::string>{"grill", "fryer"});
  EXPECT_EQ(stored(ledger),
            (std::map<std::string, std::uint64_t>{{"station|o1|bar", first + kKeepMs - 10},
                                                  {"station|o1|fryer", first + kKeepMs + 1},
                                                  {"station|o1|grill", first + kKeepMs + 1}}));
}

TEST(PrintedLedger, PruneDropsWhatIsADayOldAndBoundsTheSize) {
  // Ten keep periods leave room to subtract without the unsigned time wrapping. An age of exactly
  // kKeepMs is dropped and one millisecond less is kept. A time ahead of the clock must stay,
  // though now minus that time would wrap to a huge age.
  const std::uint64_t now = 10 * kKeepMs;
  printed::Entries e{
      {"day-old", now - kKeepMs}, {"almost", now - kKeepMs + 1}, {"future", now + 1000}, {"ancient", 0}};
  printed::prune(e, now);
  EXPECT_EQ(e, (printed::Entries{{"almost", now - kKeepMs + 1}, {"future", now + 1000}}));

  printed::Entries many;
  // The loop includes kMaxEntries, so there is one entry too many. Times rise with i, which makes
  // k0 the oldest and the one to go.
  for (std::uint64_t i = 0; i <= printed::kMaxEntries; ++i) many["k" + std::to_string(i)] = now - 1000 + i;
  printed::prune(many, now);
  EXPECT_EQ(many.size(), printed::kMaxEntries);
  EXPECT_FALSE(many.contains("k0"));
  EXPECT_TRUE(many.contains("k1"));
  EXPECT_TRUE(many.contains("k" + std::to_string(printed::kMaxEntries)));
}

TEST(PrintedLedger, SurvivesAReopen) {
  TempDir dir;
  ManualClock clock;
  {
    PrintedLedger ledger(dir.path(), clock.fn());
    ASSERT_TRUE(ledger.claim("kept"));
    clock.set(clock.get() + 1);
    ASSERT_TRUE(ledger.claim("old"));
    ledger.record_stations("o1", std::vector<std::string>{"grill"});
  }
  logs::Capture cap;
  auto again = PrintedLedger::open(dir.path(), clock.fn());
  EXPECT_TRUE(again->contains("kept"));
  EXPECT_TRUE(again->contains("station|o1|grill"));
  EXPECT_FALSE(again->claim("old"));
  EXPECT_EQ(cap.events().size(), 0u);

  // Entries that grew old while the agent was stopped are gone after the next start.
  clock.set(clock.get() + kKeepMs);
  PrintedLedger later(dir.path(), clock.fn());
  EXPECT_EQ(later.size(), 0u);
}

TEST(PrintedLedger, FilesThatAreNotARecordStartEmptyWithAWarning) {
  struct Case {
    std::string content, error;
  };
  // One bad value rejects the whole file, even when a good entry stands before it. An empty error
  // means that only the warning is checked, not its text. An empty file warns, while a missing
  // one, tested last, is a normal first start.
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected a map at line 1 column 1"},
      {R"({"k":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 6"},
      {R"({"a":1,"k":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 12"},
      {R"({"k":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 6"},
      {R"({"k":1)", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "printed.json", c.content);
    logs::Capture cap;
    PrintedLedger ledger(dir.path());
    EXPECT_EQ(ledger.size(), 0u) << c.content;
    auto warned = cap.find("printed-orders record unreadable, starting empty");
    ASSERT_EQ(warned.size(), 1u) << c.content;
    EXPECT_EQ(warned[0].level, logs::Level::Warn);
    EXPECT_EQ(warned[0].target, "zarvo_core::printed");
    EXPECT_EQ(warned[0].field("path"), (dir / "printed.json").string());
    if (!c.error.empty()) {
      EXPECT_EQ(warned[0].field("error"), c.error);
    }
    // The bad file is replaced at the next change.
    ASSERT_TRUE(ledger.claim("k"));
    EXPECT_EQ(stored(ledger).size(), 1u);
  }
  TempDir empty;
  logs::Capture cap;
  PrintedLedger missing(empty.path());
  EXPECT_EQ(missing.size(), 0u);
  EXPECT_EQ(cap.events().size(), 0u);
}

TEST(PrintedLedger, AFailedSaveIsReportedAndTheChangeKept) {
  TempDir dir;
  // The folder does not exist and is not created, so the save fails. The claim still counts in
  // memory; its repeat does not try to save again, which is why there is a single warning.
  PrintedLedger ledger(dir / "no-such-spool");
  logs::Capture cap;
  EXPECT_TRUE(ledger.claim("k"));
  EXPECT_TRUE(ledger.contains("k"));
  EXPECT_FALSE(ledger.claim("k"));
  auto warned = cap.find("could not save printed-orders record");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, logs::Level::Warn);
  EXPECT_EQ(warned[0].field("path"), (dir / "no-such-spool" / "printed.json").string());
  EXPECT_NE(warned[0].field("error")->find("No such file or directory (os error 2)"), std::string::npos);
}

TEST(PrintedLedger, KeysThatAreNotUtf8KeepTheFileReadable) {
  TempDir dir;
  PrintedLedger ledger(dir.path());
  // The byte 0xff never occurs in UTF-8. What matters is that the file still loads with one entry
  // and no warning; the spelling that the key comes back with is not checked.
  ASSERT_TRUE(ledger.claim("o\xff|x"));
  logs::Capture cap;
  PrintedLedger again(dir.path());
  EXPECT_EQ(again.size(), 1u);
  EXPECT_EQ(cap.events().size(), 0u);
}

TEST(PrintedLedger, ConcurrentRepeatsClaimEachKeyOnce) {
  TempDir dir;
  PrintedLedger ledger(dir.path());
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads make 100 claims on 25 keys. A successful claim adds 1, so the total is 25
      // only if a single thread wins each key.
      for (int k = 0; k < 25; ++k) won += ledger.claim("order-" + std::to_string(k));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 25);
  EXPECT_EQ(stored(ledger).size(), 25u);
}

}  // namespace
