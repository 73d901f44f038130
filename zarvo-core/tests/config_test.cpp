/*
 * Covers the life of the settings file: where it lives, its exact bytes, how it is read, migrated
 * and saved, and what a killed save leaves behind. Most tests save or load in a temporary folder
 * and then compare the record, the raw file and its mode. Loading reads the text, fills in absent
 * keys and migrates the result in memory without writing it back. Saving goes through a
 * neighbouring ".tmp" file that is renamed over the target, which is why the old file survives a
 * failed or interrupted save.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "base/paths.hpp"
#include "config/app_config.hpp"
#include "config/build.hpp"
#include "config/text.hpp"
#include "support/builders.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
namespace build = zarvo_core::config::build;
using zarvo_core::PrintError;
using zarvo_core::config::AppConfig;
using zarvo_core::models::Endpoint;
using zarvo_core::models::PrinterConfig;
using zarvo_test::read_file;
using zarvo_test::ScopedEnv;
using zarvo_test::TempDir;
using zarvo_test::write_file;

namespace {

// The mask drops the file type and keeps the permission, set-id and sticky bits. stat() follows
// links, so a link gives the mode of its target.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Folds success, another kind of error and a configuration error into one string, so a single
// comparison tells them apart and a failure prints what came instead.
std::string config_error(const std::expected<AppConfig, PrintError>& r) {
  if (r) return "<loaded>";
  const auto* c = r.error().get_if<PrintError::Config>();
  return c ? c->message : "<not a configuration error: " + r.error().message() + ">";
}

// An empty name falls back to the id. An empty category list matters to migration, which prefers
// such a station for receipts.
PrinterConfig station(std::string id, bool active, std::vector<std::string> categories,
                      std::string name = "") {
  auto p = zarvo_test::station(id, name.empty() ? id : std::move(name), active,
                               Endpoint::socket("192.168.1.50", 9100));
  p.channel_id = "*";
  p.collection_ids = std::move(categories);
  return p;
}

// A configuration touching every field, in its migrated form (so loading it changes nothing).
AppConfig full_config() {
  AppConfig c = AppConfig::defaults();
  c.api_url = "https://backoffice.example.invalid/graphql";
  c.api_key = "key-\"quoted\"-\u00f6";
  c.printers.push_back(station("kitchen", true, {"c1", "c2"}, "Гал тогоо"));
  c.printers.push_back(station("bar", false, {}));
  c.printers[1].endpoint = Endpoint::spooler("Bar_Printer");
  c.printers[1].receives_receipts = true;
  c.printers[0].codepage_table = 17;
  c.printers.push_back(station("front", true, {}));
  // This active station already takes receipts, so migration has none to choose and adds no mark.
  // Without it the loaded record could differ from the saved one.
  c.printers[2].receives_receipts = true;
  c.failover_to = "front";
  c.http.enabled = true;
  c.http.port = 65535;
  c.http.token = "local-secret";
  c.http.allowed_origins = {};
  c.pos_url = "https://pos.example.invalid/";
  // The largest unsigned 64-bit value; a reader or writer that went through a double would round
  // it and fail the comparison.
  c.pos_cache_hours = 18446744073709551615ull;
  c.auto_open_pos = false;
  c.auto_start = false;
  // The admin address has to be blank as well, because migration fills a blank admin key with the
  // default when an address is present.
  c.admin_url = "";
  c.admin_key = "";
  // Migration would set this anyway, given the key and the active stations above, so it must be
  // true already for the round trip to be exact.
  c.onboarded = true;
  c.kitchen_paused = true;
  return c;
}

}  // namespace

TEST(DataDir, FollowsXdgThenHomeThenTheTemporaryDirectory) {
  {
    // Both variables are set, and the result shows that HOME is not used while XDG_CONFIG_HOME is
    // present.
    ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/cfg");
    ScopedEnv home("HOME", "/home/till");
    EXPECT_EQ(zarvo_core::config::data_dir(), fs::path("/srv/cfg/zarvo"));
    EXPECT_EQ(zarvo_core::config::config_path(), fs::path("/srv/cfg/zarvo/config.json"));
    EXPECT_EQ(zarvo_core::config::spool_dir(), fs::path("/srv/cfg/zarvo/spool"));
  }
  {
    // Present but empty still counts, and gives a relative folder.
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", "/home/till");
    EXPECT_EQ(zarvo_core::config::data_dir(), fs::path("zarvo"));
    EXPECT_EQ(zarvo_core::config::config_path(), fs::path("zarvo/config.json"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/till");
    EXPECT_EQ(zarvo_core::config::data_dir(), fs::path("/home/till/.config/zarvo"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    {
      // The folder does not exist and the path is still returned: the location is put together
      // without checking the disk.
      ScopedEnv tmp("TMPDIR", "/var/tmp/does-not-exist");
      EXPECT_EQ(zarvo_core::config::data_dir(), fs::path("/var/tmp/does-not-exist/zarvo"));
    }
    // An empty TMPDIR counts as unset and gives /tmp, unlike an empty XDG_CONFIG_HOME, which is
    // taken as it stands.
    ScopedEnv tmp("TMPDIR", "");
    EXPECT_EQ(zarvo_core::config::data_dir(), fs::path("/tmp/zarvo"));
  }
}

// The values depend on the build, so their shape is checked and not their text.
TEST(BuildSettings, HaveTheirForms) {
  EXPECT_TRUE(build::api_url().starts_with("https://") && build::api_url().ends_with("/graphql"));
  EXPECT_TRUE(build::admin_url().starts_with("https://") && build::admin_url().ends_with("/graphql"));
  EXPECT_TRUE(build::pos_url().starts_with("https://"));
  // Migration replaces the retired address with this one; if they were equal, the replacement
  // would change nothing.
  EXPECT_NE(build::pos_url(), build::retired_pos_url());
  // Real keys are 50 letters and digits; test builds may hold tokens of their own.
  EXPECT_FALSE(build::admin_key().empty());
  EXPECT_FALSE(build::access_key().empty());
  EXPECT_EQ(zarvo_core::config::default_admin_key(), build::admin_key());
}

TEST(AppConfigFile, DefaultBytesArePrettyWithoutTrailingNewline) {
  // Doubled braces are fmt's escape for one literal brace; the four single pairs take the build's
  // addresses and admin key. Key order, indentation and the missing final newline are all
  // compared.
  const std::string expected =
      fmt::format(R"({{
  "apiUrl": "{}",
  "apiKey": "",
  "printers": [],
  "failoverTo": null,
  "http": {{
    "enabled": false,
    "port": 5001,
    "allowedOrigins": [
      "http://localhost",
      "http://127.0.0.1"
    ],
    "token": null,
    "allowRaw": false
  }},
  "posUrl": "{}",
  "posCacheHours": 2,
  "autoOpenPos": true,
  "autoStart": true,
  "adminUrl": "{}",
  "adminKey": "{}",
  "onboarded": false,
  "posDomainMigrated": true,
  "kitchenPaused": false
}})",
                  build::api_url(), build::pos_url(), build::admin_url(), build::admin_key());
  EXPECT_EQ(AppConfig::defaults().to_json(zarvo_core::json::Style::Pretty), expected);

  TempDir tmp;
  // Neither "data" nor "zarvo" exists yet, so save() has to create both levels.
  auto path = tmp / "data" / "zarvo" / "config.json";
  ASSERT_TRUE(AppConfig::save(AppConfig::defaults(), path));
  EXPECT_EQ(read_file(path), expected);
  // The file holds keys, so its owner alone may read it, and the folder made for it is closed to
  // others too.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  // The temporary file has become config.json by renaming, so nothing may remain under its name.
  EXPECT_FALSE(fs::exists(tmp / "data" / "zarvo" / "config.json.tmp"));

  auto compact = AppConfig::defaults().to_json(zarvo_core::json::Style::Compact);
  EXPECT_TRUE(compact.starts_with(R"({"apiUrl":")")) << compact;
  EXPECT_NE(compact.find(R"("printers":[],"failoverTo":null,"http":{"enabled":false,"port":5001,)"),
            std::string::npos);
  // This holds because none of the default values contains a space; the check would also trip on a
  // blank inside a string.
  EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);
}

TEST(AppConfigFile, RoundTripsByteForByte) {
  TempDir tmp;
  auto path = tmp / "config.json";
  const AppConfig original = full_config();
  ASSERT_TRUE(AppConfig::save(original, path));
  const std::string first = read_file(path);

  auto loaded = AppConfig::load(path);
  ASSERT_TRUE(loaded) << config_error(loaded);
  // Equality with the record before saving also shows that the migration during load() changed
  // nothing.
  EXPECT_EQ(*loaded, original);
  ASSERT_TRUE(AppConfig::save(*loaded, path));
  EXPECT_EQ(read_file(path), first);

  // The compact form reads back to the same record too.
  auto again = AppConfig::deserialize(std::string_view(original.to_json(zarvo_core::json::Style::Compact)));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, original);
}

TEST(AppConfigFile, MissingFileGivesDefaultsAndCreatesNothing) {
  TempDir tmp;
  auto path = tmp / "zarvo" / "config.json";
  auto loaded = AppConfig::load(path);
  ASSERT_TRUE(loaded) << config_error(loaded);
  EXPECT_EQ(*loaded, AppConfig::defaults());
  // Fresh defaults carry the flag already set, so the retired-address step does not apply to a new
  // installation.
  EXPECT_TRUE(loaded->pos_domain_migrated);
  // Loading must not create even the folder; that is left to save().
  EXPECT_FALSE(fs::exists(tmp / "zarvo"));
}

TEST(AppConfigFile, AbsentKeysTakeTheirReadingValues) {
  const std::string url = "https://a.invalid/graphql";
  auto read = AppConfig::deserialize(std::string_view(R"({"apiUrl":"https://a.invalid/graphql"})"));
  ASSERT_TRUE(read) << read.error();
  // The comparison covers the whole record: apart from the address given in the file, the
  // migration flag is the one field whose absent-key value differs from defaults().
  AppConfig expected = AppConfig::defaults();
  expected.api_url = url;
  expected.pos_domain_migrated = false;  // a file from before the key existed
  EXPECT_EQ(*read, expected);

  // The positional form: missing trailing values take the same absent-key values.
  auto positional = AppConfig::deserialize(std::string_view(R"(["https://a.invalid/graphql","k",[],"x"])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->api_key, "k");
  EXPECT_EQ(positional->failover_to, std::optional<std::string>("x"));
  EXPECT_FALSE(positional->pos_domain_migrated);
  EXPECT_EQ(positional->http, zarvo_core::http::HttpConfig::defaults());

  // Null and absence both mean no failover station; unknown keys are dropped.
  for (auto text : {R"({"apiUrl":"","failoverTo":null,"legacyThing":{"a":[1,2]}})", R"({"apiUrl":""})"}) {
    auto c = AppConfig::deserialize(std::string_view(text));
    ASSERT_TRUE(c) << c.error();
    EXPECT_FALSE(c->failover_to);
    EXPECT_EQ(c->api_url, "");
    auto out = c->to_json(zarvo_core::json::Style::Compact);
    EXPECT_NE(out.find(R"("failoverTo":null)"), std::string::npos);
    EXPECT_EQ(out.find("legacyThing"), std::string::npos);
  }

  // Loading the smallest file migrates the address flag without touching the default address.
  TempDir tmp;
  write_file(tmp / "config.json", R"({"apiUrl":"https://a.invalid/graphql"})");
  auto loaded = AppConfig::load(tmp / "config.json");
  ASSERT_TRUE(loaded) << config_error(loaded);
  EXPECT_TRUE(loaded->pos_domain_migrated);
  EXPECT_EQ(loaded->pos_url, build::pos_url());
  // Migration changed the record in memory while the file kept its old bytes, so the same steps
  // run again at each load until something saves.
  EXPECT_EQ(read_file(tmp / "config.json"), R"({"apiUrl":"https://a.invalid/graphql"})");
}

TEST(AppConfigFile, InvalidFilesAreReportedAndLeftAsTheyAre) {
  struct Case {
    std::string text;
    std::string reason;  // the reader's text inside the message
  };
  // Columns count from 1 and point at the start of the offending item. In
  // {"apiUrl":"a","apiUrl":"b"} the second key opens at column 15. In {"apiUrl":"a"} x the object
  // ends at 14, a space follows, and x stands at 16. A missing field is reported at its object's
  // opening brace. The long array holds one element too many: its fifteenth, the final 1, is at
  // column 120.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {" \n\t ", "EOF while parsing a value at line 2 column 3"},
      {"{}", "missing field `apiUrl` at line 1 column 1"},
      {"[]", "invalid length 0, expected struct AppConfig with 14 elements at line 1 column 1"},
      {R"("config")", "invalid type: string \"config\", expected struct AppConfig at line 1 column 1"},
      {R"({"apiUrl":"a","apiUrl":"b"})", "duplicate field `apiUrl` at line 1 column 15"},
      {R"({"apiUrl":"a","apiKey":null})", "invalid type: null, expected a string at line 1 column 24"},
      {R"({"apiUrl":"a","posCacheHours":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 31"},
      {R"({"apiUrl":"a","http":{"enabled":true}})", "missing field `port` at line 1 column 22"},
      {R"({"apiUrl":"a"} x)", "trailing characters at line 1 column 16"},
      {"[\"a\",\"\",[],null,{\"enabled\":false,\"port\":1,\"allowedOrigins\":[],\"allowRaw\":false},\"\",2,"
       "true,"
       "true,\"\",\"\",false,false,false,1]",
       "invalid length 15, expected fewer elements in array at line 1 column 120"},
  };
  TempDir tmp;
  auto path = tmp / "config.json";
  for (const auto& c : cases) {
    write_file(path, c.text);
    auto r = AppConfig::load(path);
    // The message carries the path and tells the user that the file was kept, which the byte
    // comparison below then confirms.
    EXPECT_EQ(config_error(r),
              fmt::format("{} is not valid config: {}. Fix or delete it; it has not been overwritten.",
                          path.string(), c.reason))
        << c.text;
    if (!r) {
      EXPECT_TRUE(r.error().message().starts_with("configuration error: "));
    }
    EXPECT_EQ(read_file(path), c.text);
  }

  // A folder where the file should be cannot be read.
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(config_error(AppConfig::load(path)),
            fmt::format("cannot read {}: Is a directory (os error 21)", path.string()));
}

TEST(AppConfigFile, SaveFailuresNameTheStepAndKeepTheOldFile) {
  TempDir tmp;
  // A plain file stands where the parent folder should be, so the save fails while preparing the
  // folder, before it writes anything.
  write_file(tmp / "file", "not a folder");
  auto blocked = AppConfig::save(AppConfig::defaults(), tmp / "file" / "config.json");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(),
            fmt::format("configuration error: cannot create {}: Not a directory (os error 20)",
                        (tmp / "file").string()));

  // A folder in the file's place: the rename fails and the folder with its content stays.
  auto target = tmp / "config.json";
  // The folder is given content so that the check below can show that a failed save does not clear
  // the way by deleting it.
  fs::create_directories(target / "keep");
  auto renamed = AppConfig::save(AppConfig::defaults(), target);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(
      renamed.error().message(),
      fmt::format("configuration error: cannot save {}: Is a directory (os error 21)", target.string()));
  EXPECT_TRUE(fs::is_directory(target / "keep"));
  // The new text had been written by the time the rename failed; the temporary file is removed
  // again rather than left with keys in it.
  EXPECT_FALSE(fs::exists(tmp / "config.json.tmp"));

  // A data folder that is a link (possibly planted by someone else) is refused.
  fs::create_directory(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "zarvo");
  auto linked = AppConfig::save(AppConfig::defaults(), tmp / "zarvo" / "config.json");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), fmt::format("configuration error: cannot create {}: is a symbolic link",
                                                  (tmp / "zarvo").string()));
  // Nothing was written through the link before it was refused.
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

TEST(AppConfigFile, SavesBesideARelativePath) {
  TempDir tmp;
  // A bare file name has an empty parent path, so save() must cope with having no folder to
  // create.
  const auto cwd = fs::current_path();
  fs::current_path(tmp.path());
  auto saved = AppConfig::save(AppConfig::defaults(), "config.json");
  auto loaded = AppConfig::load("config.json");
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // since a failing ASSERT returns at once and would leave later tests in a temporary folder.
  fs::current_path(cwd);
  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_TRUE(loaded) << config_error(loaded);
  EXPECT_EQ(*loaded, AppConfig::defaults());
  EXPECT_EQ(mode_of(tmp / "config.json"), 0600u);
}

TEST(AppConfigFile, RestrictPermissionsIgnoresFailuresAndLinks) {
  TempDir tmp;
  write_file(tmp / "config.json", "{}");
  ::chmod((tmp / "config.json").c_str(), 0664);
  zarvo_core::config::restrict_permissions(tmp / "config.json");
  EXPECT_EQ(mode_of(tmp / "config.json"), 0600u);

  write_file(tmp / "other", "x");
  ::chmod((tmp / "other").c_str(), 0644);
  fs::create_symlink(tmp / "other", tmp / "link");
  // chmod() on a link would change its target, so a link has to be recognised and left alone; the
  // target keeps 0644.
  zarvo_core::config::restrict_permissions(tmp / "link");
  EXPECT_EQ(mode_of(tmp / "other"), 0644u);
  zarvo_core::config::restrict_permissions(tmp / "missing");  // nothing to report
}

TEST(AppConfigFile, ReadsAnAlreadyParsedValue) {
  // What the settings page sends arrives parsed; a repeated key keeps its last value there.
  auto value =
      zarvo_core::json::parse(R"({"apiUrl":"a","apiKey":"first","apiKey":"second","kitchenPaused":true})");
  ASSERT_TRUE(value);
  // The text reader refuses a repeated key as a duplicate field. Here the JSON parser has already
  // merged the two, so the record reader sees a single value.
  auto c = AppConfig::deserialize(*value);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->api_key, "second");
  EXPECT_TRUE(c->kitchen_paused);
  auto bad = AppConfig::deserialize(zarvo_core::json::Value(nullptr));
  ASSERT_FALSE(bad);
  // A parsed value no longer knows its place in the text, so the message ends without line and
  // column.
  EXPECT_EQ(bad.error(), "invalid type: null, expected struct AppConfig");
}

TEST(AppConfigMigration, Steps) {
  const std::string retired(build::retired_pos_url());
  // Each case changes a fresh record, runs the migration once and checks the outcome; the text in
  // "what" labels a failure.
  struct Case {
    const char* what;
    std::function<void(AppConfig&)> setup;
    std::function<void(const AppConfig&)> check;
  };
  auto base = [] {
    AppConfig c = AppConfig::defaults();
    // defaults() has the flag set, which would skip the address step in each case.
    c.pos_domain_migrated = false;
    return c;
  };
  const Case cases[] = {
      {"retired address with slashes and spaces is replaced",
       [&](AppConfig& c) { c.pos_url = "  " + retired + "//  "; },
       [](const AppConfig& c) {
         EXPECT_EQ(c.pos_url, build::pos_url());
         EXPECT_TRUE(c.pos_domain_migrated);
       }},
      {"already migrated keeps the retired address",
       [&](AppConfig& c) {
         // The same address as in the case above, but with the flag set: somebody may have entered
         // it after the migration, so it stays, spaces and slashes included.
         c.pos_url = "  " + retired + "//  ";
         c.pos_domain_migrated = true;
       },
       [&](const AppConfig& c) { EXPECT_EQ(c.pos_url, "  " + retired + "//  "); }},
      {"blank address is replaced", [](AppConfig& c) { c.pos_url = " /// "; },
       [](const AppConfig& c) { EXPECT_EQ(c.pos_url, build::pos_url()); }},
      {"another address stays untrimmed", [](AppConfig& c) { c.pos_url = " https://pos.example.invalid/ "; },
       [](const AppConfig& c) {
         // Trimming serves the comparison alone; an address that is kept is stored exactly as it
         // was typed.
         EXPECT_EQ(c.pos_url, " https://pos.example.invalid/ ");
         EXPECT_TRUE(c.pos_domain_migrated);
       }},
      {"retired address in other case stays", [&](AppConfig& c) { c.pos_url = "HTTPS" + retired.substr(5); },
       [&](const AppConfig& c) { EXPECT_EQ(c.pos_url, "HTTPS" + retired.substr(5)); }},
      {"blank admin key with an admin address gets the default key",
       [](AppConfig& c) { c.admin_key = " \u3000"; },
       [](const AppConfig& c) { EXPECT_EQ(c.admin_key, build::admin_key()); }},
      {"blank admin key without an admin address stays",
       [](AppConfig& c) {
         c.admin_key = "";
         // A lone tab counts as blank, so there is no admin address that would need a key.
         c.admin_url = "\t";
       },
       [](const AppConfig& c) { EXPECT_EQ(c.admin_key, ""); }},
      {"key and active station mark the till onboarded",
       [](AppConfig& c) {
         // The key is not blank once trimmed, which is enough here.
         c.api_key = " k ";
         c.printers = {station("a", true, {"c"})};
       },
       [](const AppConfig& c) { EXPECT_TRUE(c.onboarded); }},
      {"a key of Unicode blanks does not",
       [](AppConfig& c) {
         // A no-break space and a figure space: both are Unicode white space, so the key is blank
         // despite its bytes.
         c.api_key = "\u00a0\u2007";
         c.printers = {station("a", true, {"c"})};
       },
       [](const AppConfig& c) { EXPECT_FALSE(c.onboarded); }},
      {"onboarded is never taken back", [](AppConfig& c) { c.onboarded = true; },
       [](const AppConfig& c) { EXPECT_TRUE(c.onboarded); }},
      {"receipts go to the first active station without categories",
       [](AppConfig& c) {
         // "a" and "b" have categories and "off" is inactive, so "c" is the first match. "d" would
         // qualify as well, but one mark is set and the search ends there.
         c.printers = {station("a", true, {"c1"}), station("off", false, {}), station("b", true, {"c2"}),
                       station("c", true, {}), station("d", true, {})};
       },
       [](const AppConfig& c) {
         std::vector<bool> marks;
         for (const auto& p : c.printers) marks.push_back(p.receives_receipts);
         EXPECT_EQ(marks, (std::vector<bool>{false, false, false, true, false}));
       }},
      {"else to the first active station",
       [](AppConfig& c) {
         // No active station is without categories, so the first active one is taken. "off" comes
         // earlier and has none, but being inactive it is passed over.
         c.printers = {station("off", false, {}), station("a", true, {"c1"}), station("b", true, {"c2"})};
       },
       [](const AppConfig& c) {
         EXPECT_FALSE(c.printers[0].receives_receipts);
         EXPECT_TRUE(c.printers[1].receives_receipts);
         EXPECT_FALSE(c.printers[2].receives_receipts);
       }},
      {"an inactive receipt station does not count, and no active station changes nothing",
       [](AppConfig& c) {
         c.printers = {station("off", false, {})};
         c.printers[0].receives_receipts = false;
       },
       [](const AppConfig& c) { EXPECT_FALSE(c.printers[0].receives_receipts); }},
      {"an existing receipt station is kept",
       [](AppConfig& c) {
         // By the choosing rule "a" would win, being active and without categories. The mark
         // already on "b" keeps the rule from running.
         c.printers = {station("a", true, {}), station("b", true, {"c"})};
         c.printers[1].receives_receipts = true;
       },
       [](const AppConfig& c) {
         EXPECT_FALSE(c.printers[0].receives_receipts);
         EXPECT_TRUE(c.printers[1].receives_receipts);
       }},
  };
  for (const auto& c : cases) {
    // The checks run inside shared lambdas, so without this label a failure would not say which
    // case it belongs to.
    SCOPED_TRACE(c.what);
    AppConfig config = base();
    c.setup(config);
    AppConfig::migrate(config);
    c.check(config);
  }
}

TEST(AppConfigMigration, IsConfiguredNeedsAKeyAndAnActiveStation) {
  AppConfig c = AppConfig::defaults();
  EXPECT_FALSE(AppConfig::is_configured(c));
  c.api_key = "k";
  EXPECT_FALSE(AppConfig::is_configured(c));
  c.printers = {station("a", false, {})};
  EXPECT_FALSE(AppConfig::is_configured(c));
  c.printers.push_back(station("b", true, {}));
  EXPECT_TRUE(AppConfig::is_configured(c));
  // The active station is still there; a key made of white space alone is enough to undo the
  // configured state.
  c.api_key = " \u00a0\n";
  EXPECT_FALSE(AppConfig::is_configured(c));
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  using zarvo_core::config::trim_white_space;
  // Trimming works on both ends and leaves the space between x and y. The characters are several
  // bytes long in UTF-8, so whole code points have to be recognised.
  EXPECT_EQ(trim_white_space(" \t\n\u00a0\u2007\u202f\u3000x y\u2028\u0085"), "x y");
  // U+FEFF and U+200B are not white space; neither are broken bytes.
  EXPECT_EQ(trim_white_space("\ufeffx\u200b"), "\ufeffx\u200b");
  // 0xFF cannot occur in UTF-8. It stops the trimming like any visible character and is kept,
  // while the plain spaces around it go.
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_TRUE(zarvo_core::config::is_blank("\u3000"));
}

// A child process saves one version after another until it is killed; whenever that happens,
// config.json must still be exactly one of the versions it saved, never a mix or an empty file.
TEST(AppConfigCrashSafety, KillingASaverNeverLeavesABrokenFile) {
  TempDir tmp;
  const auto path = tmp / "zarvo" / "config.json";
  // The content depends on the number alone, so the parent can rebuild the exact bytes of
  // whichever version it finds by reading the number back from the key.
  auto version = [](int i) {
    AppConfig c = full_config();
    c.api_key = fmt::format("version-{}", i);
    // Large enough that a write takes several system calls' worth of time.
    for (int p = 0; p < 60; ++p) c.printers.push_back(station(fmt::format("p{}-{}", i, p), true, {"c"}));
    return c;
  };
  // A complete file exists before the first child starts, so even a kill before its first save
  // leaves something to read.
  ASSERT_TRUE(AppConfig::save(version(0), path));

  // The seed fixes the sleep lengths, not the point a child has reached when it is killed; that
  // still varies from run to run.
  std::mt19937 rng(7);
  int next = 1;
  int rounds_with_new_versions = 0;
  for (int round = 0; round < 40; ++round) {
    const int first = next;
    // Each round has its own block of numbers, 1 onwards and then 100001 onwards, so a number at
    // or above "first" proves that this round's child completed a save.
    next += 100000;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child leaves this loop through a failed save or the kill. _exit() skips the exit
      // handlers and stream buffers copied from the parent, which would otherwise run twice.
      for (int i = first;; ++i)
        if (!AppConfig::save(version(i), path)) ::_exit(3);
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(5000, 40000)(rng)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Once the child is reaped nobody writes the file any more, so the reads below see one settled
    // state.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An ordinary exit means that a save failed. That includes saves in later rounds, which must
    // succeed despite a temporary file a killed child may have left.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped on its own: " << status;

    // The bytes are parsed directly, because load() would accept a missing file by returning
    // defaults.
    auto loaded = AppConfig::deserialize(std::string_view(read_file(path)));
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error();
    ASSERT_TRUE(loaded->api_key.starts_with("version-"));
    // "version-" is eight characters long, so "version-100001" gives 100001.
    const int saved = std::stoi(loaded->api_key.substr(8));
    if (saved >= first) ++rounds_with_new_versions;
    EXPECT_EQ(read_file(path), version(saved).to_json(zarvo_core::json::Style::Pretty));
    EXPECT_EQ(mode_of(path), 0600u);
  }
  // Otherwise every kill came before the first save and nothing was shown.
  EXPECT_GT(rounds_with_new_versions, 0);
}

// A std::string holding the file's text reads as text, not as a parsed value.
TEST(AppConfigReading, StdStringArgumentMeansText) {
  const std::string text = R"({"apiUrl":"https://api.example.invalid/graphql"})";
  // Taken as a parsed value, the argument would be a JSON string and be refused for its type;
  // success shows that its content was parsed.
  auto c = zarvo_core::config::AppConfig::deserialize(text);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->api_url, "https://api.example.invalid/graphql");
}
