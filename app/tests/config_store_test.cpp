// config.json's store: what it answers after a broken file, a save, a change made behind its back
// and reads from several threads at once, always what the file itself reads to at that moment.
#include "state/config_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "json/write.hpp"
#include "support/app_sandbox.hpp"
#include "support/sandbox.hpp"

namespace zarvo_pos {
namespace {

using zarvo_core::config::AppConfig;
namespace fs = std::filesystem;

class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(sandbox.data_dir()); }
  fs::path file() const { return sandbox.data_dir() / "config.json"; }
  // What the file reads to on its own, the yardstick for every answer of the store.
  ConfigStore::Loaded on_disk() const {
    auto loaded = AppConfig::load(file());
    if (!loaded) return std::unexpected(loaded.error().message());
    return std::move(*loaded);
  }
  static AppConfig with_key(std::string key) {
    auto c = AppConfig::defaults();
    c.api_key = std::move(key);
    return c;
  }

  zarvo_pos_test::AppSandbox sandbox;
  ConfigStore store;
};

TEST_F(ConfigStoreTest, ABrokenFileFailsWithItsTextUntilFixedAndIsNeverOverwritten) {
  zarvo_test::write_file(file(), "{ not json");
  auto first = store.current();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), on_disk().error());
  EXPECT_NE(first.error().find("is not valid config"), std::string::npos) << first.error();
  EXPECT_EQ(store.current().error(), first.error());
  EXPECT_EQ(store.reload().error(), first.error());
  EXPECT_EQ(ConfigStore::read_file().error(), first.error());
  // Callers that may go on without the file get the defaults; the file stays as it was.
  EXPECT_EQ(store.current_or_defaults(), AppConfig::defaults());
  EXPECT_EQ(ConfigStore::read_file_or_defaults(), AppConfig::defaults());
  EXPECT_EQ(zarvo_test::read_file(file()), "{ not json");

  zarvo_test::write_file(file(), with_key("fixed").to_json(zarvo_core::json::Style::Pretty));
  ASSERT_TRUE(store.current());
  EXPECT_EQ(store.current()->api_key, "fixed");
}

TEST_F(ConfigStoreTest, WhatIsSavedIsWhatTheNextReadGivesMigratedAsTheFileReads) {
  // A missing file reads as the defaults and is not created by reading.
  EXPECT_EQ(store.current().value(), AppConfig::defaults());
  EXPECT_FALSE(fs::exists(file()));

  auto config = with_key("k1");
  config.pos_domain_migrated = false;  // the read migrates it, as a load of the file does
  config.pos_url = "";
  ASSERT_TRUE(store.save(config));
  EXPECT_EQ(zarvo_test::read_file(file()), config.to_json(zarvo_core::json::Style::Pretty));
  EXPECT_EQ(store.current().value(), on_disk().value());
  EXPECT_TRUE(store.current()->pos_domain_migrated);
  EXPECT_EQ(store.current()->api_key, "k1");

  // A save through the file path is seen by a store as well.
  ASSERT_TRUE(ConfigStore::save_file(with_key("k2")));
  EXPECT_EQ(store.current()->api_key, "k2");
  EXPECT_EQ(store.reload()->api_key, "k2");

  // A save that cannot write leaves the file and every answer as they were.
  fs::remove(file());
  fs::create_directory(file());  // a folder in the file's place: the rename fails
  auto failed = store.save(with_key("k3"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("cannot save"), std::string::npos) << failed.error();
  EXPECT_EQ(store.current().error(), on_disk().error());
}

TEST_F(ConfigStoreTest, EveryChangeBehindItsBackIsSeenAtTheNextRead) {
  // Each step changes the file without the store, straight after a read through it; the next
  // read answers what the file now holds. Same-sized rewrites in place come first: their stamps
  // can equal the last ones.
  const std::string a = with_key("aaaa").to_json(zarvo_core::json::Style::Pretty);
  const std::string b = with_key("bbbb").to_json(zarvo_core::json::Style::Pretty);
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string key;  // the key read back; empty: defaults
    bool reads = true;
  };
  const std::vector<Step> steps{
      {"created", [&] { zarvo_test::write_file(file(), a); }, "aaaa"},
      {"rewritten in place, same size", [&] { zarvo_test::write_file(file(), b); }, "bbbb"},
      {"rewritten in place again", [&] { zarvo_test::write_file(file(), a); }, "aaaa"},
      {"replaced by a rename",
       [&] {
         zarvo_test::write_file(sandbox.data_dir() / "new.json", b);
         fs::rename(sandbox.data_dir() / "new.json", file());
       },
       "bbbb"},
      {"broken", [&] { zarvo_test::write_file(file(), "[]"); }, "", false},
      {"removed", [&] { fs::remove(file()); }, ""},
      {"back again", [&] { zarvo_test::write_file(file(), a); }, "aaaa"},
  };
  ASSERT_EQ(store.current().value(), AppConfig::defaults());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    auto now = store.current();
    ASSERT_EQ(now.has_value(), step.reads) << (now ? "" : now.error());
    EXPECT_EQ(now, on_disk());
    if (now) {
      EXPECT_EQ(now->api_key, step.key);
    }
  }
}

TEST_F(ConfigStoreTest, ReadsOnSeveralThreadsMeetSavesAndSeeOneWholeVersion) {
  ASSERT_TRUE(store.save(with_key("even")));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!done.load()) {
        auto c = store.current();
        if (!c || (c->api_key != "even" && c->api_key != "odd")) bad.fetch_add(1);
      }
    });
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(store.save(with_key(i % 2 ? "odd" : "even")));
  done.store(true);
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(store.current()->api_key, "odd");
}

}  // namespace
}  // namespace zarvo_pos
