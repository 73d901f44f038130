// The configuration, log and legacy-import commands, through the dispatcher on a headless shell,
// with a data directory of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/app_config.hpp"
#include "config/build.hpp"
#include "json/value.hpp"
#include "logs/capture.hpp"
#include "logs/file.hpp"
#include "logs/log.hpp"
#include "support/command_harness.hpp"
#include "support/sandbox.hpp"
#include "till/config.hpp"

namespace zarvo_pos {
namespace {

using zarvo_core::config::AppConfig;
using zarvo_pos_test::CommandHarness;
using zarvo_pos_test::json_text;
namespace logs = zarvo_core::logs;

// Only puts the path together and touches no disk, so a test can ask for it before the file or its
// folder exists.
std::filesystem::path config_file(const CommandHarness& h) { return h.sandbox.data_dir() / "config.json"; }

TEST(ConfigCommands, LoadBeforeTheFirstSaveAnswersTheDefaultsAndWritesNothing) {
  CommandHarness h;
  // Compared as raw text, so the order of the fields and the spacing of the compact style count as
  // well as the values.
  EXPECT_EQ(h.ok("load_config"), AppConfig::defaults().to_json(zarvo_core::json::Style::Compact));
  // Checked after the load, because a load that stored its defaults would have created the file by
  // now.
  EXPECT_FALSE(std::filesystem::exists(config_file(h)));
  EXPECT_EQ(json_text(h.ok("config_location")), config_file(h).string());
  // ok() hands back the raw JSON answer: a string still has its quotes, which the literals on both
  // sides of the macro supply, while a boolean has none. Where the plain text is wanted, json_text
  // takes the quotes off.
  EXPECT_EQ(h.ok("app_version"), "\"" ZARVO_APP_VERSION "\"");
  EXPECT_EQ(h.ok("is_dev"), "false");
}

TEST(ConfigCommands, SaveWritesWhateverItGetsOwnerOnlyAndAnswersItsProblems) {
  CommandHarness h;
  // The problems come back as a successful answer, not as an error, so an incomplete configuration
  // can be saved and finished later.
  auto problems = h.ok("save_config", R"({"config":{"apiUrl":"https://api.example.invalid/graphql"}})");
  // No key, no stations: saved all the same.
  EXPECT_EQ(problems, R"([{"code":"noKey","args":[]},{"code":"noPrinters","args":[]}])");
  struct stat st {};
  ASSERT_EQ(::stat(config_file(h).c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and keeps the nine permission bits. 0600 is read
  // and write for the owner and nothing for group or others, which matters because the file holds
  // keys.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The save writes config.json.tmp first and renames it into place, so a leftover here would mean
  // that the rename did not happen.
  EXPECT_FALSE(std::filesystem::exists(config_file(h).string() + ".tmp"));

  // What load answers is what was saved, keys included (the interface edits and sends them back).
  auto config = AppConfig::defaults();
  config.api_url = "https://api.example.invalid/graphql";
  config.api_key = "key-1";
  config.kitchen_paused = true;
  const auto compact = config.to_json(zarvo_core::json::Style::Compact);
  // The configuration is spliced in as a JSON object, without quotes: the command takes the object
  // itself, not a string that holds JSON.
  h.ok("save_config", R"({"config":)" + compact + "}");
  EXPECT_EQ(h.ok("load_config"), compact);
  // One configuration in two styles: the page gets the compact text, the file holds the indented
  // one.
  EXPECT_EQ(zarvo_test::read_file(config_file(h)), config.to_json(zarvo_core::json::Style::Pretty));
}

TEST(ConfigCommands, AnUnreadableFileIsReportedAndNeverOverwritten) {
  CommandHarness h;
  std::filesystem::create_directories(h.sandbox.data_dir());
  zarvo_test::write_file(config_file(h), "{ not json");
  const auto error = h.error("load_config");
  // The start and the end of the message are pinned, while the parser's own words between them are
  // left free to change.
  EXPECT_TRUE(error.starts_with("configuration error: " + config_file(h).string() + " is not valid config: "))
      << error;
  EXPECT_TRUE(error.ends_with("Fix or delete it; it has not been overwritten.")) << error;
  EXPECT_EQ(zarvo_test::read_file(config_file(h)), "{ not json");

  // A save that cannot write leaves the old file: the folder is taken by a plain file.
  CommandHarness blocked;
  // Only the parent is created, so that the data directory's own path is free for the plain file
  // that blocks it.
  std::filesystem::create_directories(blocked.sandbox.data_dir().parent_path());
  zarvo_test::write_file(blocked.sandbox.data_dir(), "not a folder");
  // The text is checked no further than "cannot ", so the test does not depend on which step of
  // the save fails first.
  EXPECT_TRUE(blocked.error("save_config", R"({"config":{"apiUrl":"u"}})")
                  .starts_with("configuration error: cannot "));
}

TEST(LogCommands, LevelsAreChosenByExactNameAndTheTextIsCutByCharacters) {
  CommandHarness h;
  struct Case {
    std::string level;
    logs::Level expected;
  };
  // The three lower-case names map to their own levels and everything else falls back to Info:
  // another case, an empty name, and "debug" too, which does not give a lower level.
  const Case cases[] = {{"error", logs::Level::Error}, {"warn", logs::Level::Warn},
                        {"info", logs::Level::Info},   {"ERROR", logs::Level::Info},
                        {"Warn", logs::Level::Info},   {"", logs::Level::Info},
                        {"debug", logs::Level::Info},  {"warning", logs::Level::Info}};
  for (const auto& c : cases) {
    // A fresh capture for each case. The message is the same each time, so the single event found
    // must belong to this case.
    logs::Capture cap;
    EXPECT_EQ(h.ok("log_ipc", R"({"level":")" + c.level + R"(","message":"from the page"})"), "null");
    auto events = cap.find("from the page");
    ASSERT_EQ(events.size(), 1u) << c.level;
    EXPECT_EQ(events[0].level, c.expected) << c.level;
    // The target is fixed for page messages whatever their level, so they can be told from the
    // program's own lines.
    EXPECT_EQ(events[0].target, "zarvo_core::client");
    EXPECT_TRUE(events[0].fields.empty());
  }

  logs::Capture cap;
  h.ok("log_ipc", R"({"level":"info","message":")" + std::string(2500, 'a') + R"("})");
  // Two-byte letters: 2,000 of them is 4,000 bytes, never half a letter.
  std::string mongolian;
  // Each letter is two bytes in UTF-8, so the message is 5,000 bytes long. A limit counted in
  // bytes would keep 1,000 letters instead of 2,000.
  for (int i = 0; i < 2500; ++i) mongolian += "ө";
  h.ok("log_ipc", R"({"level":"info","message":")" + mongolian + R"("})");
  auto events = cap.events();
  // The events stand in the order of the calls, the plain letters first, and the indexes below
  // rely on that.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, std::string(2000, 'a'));
  EXPECT_EQ(events[1].message.size(), 4000u);
  EXPECT_EQ(events[1].message, mongolian.substr(0, 4000));
}

TEST(LogCommands, TheTailShowsPageTextOnOneLineAndHidesEverySecret) {
  CommandHarness h;
  auto config = AppConfig::defaults();
  config.api_url = "https://api.example.invalid/graphql";
  config.api_key = "ApiKeyOfThisTill123";
  config.admin_key = "AdminKeyOfTheMaker456";
  config.http.token = "LocalHttpToken789";
  // Saved straight to the file, past the command. These three secrets and the built-in access key
  // are what the tail must hide.
  ASSERT_TRUE(AppConfig::save(config, config_file(h)));
  // LogFile::open() is given no path, so the harness with its data directory has to exist before
  // this call.
  logs::install(logs::LogFile::open());
  logs::set_stderr(false);
  const std::string access(zarvo_core::config::build::access_key());

  // A page tries to forge a line of its own.
  h.ok("log_ipc",
       R"({"level":"warn","message":"paid\n2026-01-01 00:00:00.000 ERROR zarvo_core::ticket: forged"})");
  // The token is optional and is dereferenced here because it was set above. The loop adds four
  // lines, one for each secret.
  for (const std::string& secret : {config.api_key, config.admin_key, *config.http.token, access})
    logs::info("zarvo_pos_lib", "a line with " + secret + " inside");
  // These lines come last, so a tail of 20 holds "filler 10" to "filler 29" and none of the lines
  // before them.
  for (int i = 0; i < 30; ++i) logs::info("zarvo_pos_lib", "filler " + std::to_string(i));

  // With null the caller names no number, and all the lines written here come back.
  const auto all = json_text(h.ok("tail_logs", R"({"lines":null})"));
  const auto twenty = json_text(h.ok("tail_logs", R"({"lines":20})"));
  // The logger is shared by the whole process, so the file inside this test's sandbox is let go
  // and stderr is turned on again before the checks.
  logs::set_writer({});
  logs::set_stderr(true);

  // The doubled backslash in the literal means a backslash and an n in the text. json_text has
  // already decoded the answer, so this escape stands in the log line itself.
  EXPECT_NE(all.find("paid\\n2026-01-01 00:00:00.000 ERROR"), std::string::npos) << all;
  EXPECT_EQ(all.find("\nforged"), std::string::npos);
  for (const std::string& secret : {config.api_key, config.admin_key, *config.http.token, access})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  // The last line has no line break after it, hence the + 1. One page message, four secrets and 30
  // fillers make 35; a forged break would make 36.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n') + 1, 35);
  EXPECT_EQ(std::count(twenty.begin(), twenty.end(), '\n') + 1, 20);
  EXPECT_TRUE(twenty.ends_with("filler 29"));
}

TEST(LogCommands, OpenLogsHandsTheFolderToTheOpener) {
  CommandHarness h;
  EXPECT_EQ(json_text(h.ok("open_logs")), (h.sandbox.data_dir() / "logs").string());
  // The whole list is compared, so one command must lead to exactly one opening.
  EXPECT_EQ(h.shell->opened_paths(), std::vector<std::filesystem::path>{h.sandbox.data_dir() / "logs"});
  // From here the shell refuses to open paths, and its text must reach the caller unchanged, with
  // no prefix.
  h.shell->fail("open_path", "no file manager here");
  EXPECT_EQ(h.error("open_logs"), "no file manager here");
}

// The queue name goes in without XML escaping, so callers must pass plain text free of & and <.
std::string properties(const std::string& queue) {
  return "<Properties><Printers><Config><Id>1</Id><Printer>" + queue +
         "</Printer><CollectionName>Kitchen</CollectionName><Active>true</Active></Config></Printers></"
         "Properties>";
}

TEST(LegacyImport, FillsAnEmptyConfigurationOnceAndSaysSo) {
  zarvo_pos_test::AppSandbox sandbox;
  const auto file = sandbox.root() / "Properties.xml";
  const auto config = sandbox.data_dir() / "config.json";
  zarvo_test::write_file(file, properties("EPSON"));

  {
    logs::Capture cap;
    // Called directly, not through the dispatcher, so a sandbox without the command harness is
    // enough.
    config_commands::import_legacy_printers(file);
    auto done = cap.find("imported printers from the old agent");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].field("count"), "1");
    EXPECT_EQ(done[0].field("source"), file.string());
    auto saved = AppConfig::load(config);
    ASSERT_EQ(saved->printers.size(), 1u);
    EXPECT_EQ(saved->printers[0].endpoint.describe(), "EPSON");
  }
  {
    // Stations already there: the file is not read (it is gone now) and nothing is logged.
    std::filesystem::remove(file);
    logs::Capture cap;
    config_commands::import_legacy_printers(file);
    // A path that cannot be read logs a warning, as the next test shows, so an empty capture
    // proves that the file was not even tried.
    EXPECT_TRUE(cap.events().empty());
  }
  {
    // No file found on this platform: nothing happens.
    std::filesystem::remove(config);
    logs::Capture cap;
    // An explicit nullopt and the function's own default argument must behave alike when there is
    // nothing to import.
    config_commands::import_legacy_printers(std::nullopt);
    config_commands::import_legacy_printers();
    EXPECT_TRUE(cap.events().empty());
    // An import that finds nothing must not leave a file of defaults behind.
    EXPECT_FALSE(std::filesystem::exists(config));
  }
}

TEST(LegacyImport, FailuresAreWarningsAndLeaveTheConfigurationAlone) {
  zarvo_pos_test::AppSandbox sandbox;
  const auto config = sandbox.data_dir() / "config.json";
  {
    logs::Capture cap;
    // With no config.json there are no stations, so the import goes ahead. A path that was given
    // but is missing is a warning, unlike no path at all.
    config_commands::import_legacy_printers(sandbox.root() / "missing.xml");
    auto warned = cap.find("could not import printers from the old agent");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].field("error")->starts_with("configuration error: cannot read "))
        << *warned[0].field("error");
    EXPECT_FALSE(std::filesystem::exists(config));
  }
  {
    // An unreadable config.json: no import and no line.
    std::filesystem::create_directories(sandbox.data_dir());
    zarvo_test::write_file(config, "[");
    // The XML is good, so only the broken configuration can be what stops the import.
    zarvo_test::write_file(sandbox.root() / "Properties.xml", properties("EPSON"));
    logs::Capture cap;
    config_commands::import_legacy_printers(sandbox.root() / "Properties.xml");
    EXPECT_TRUE(cap.events().empty());
    EXPECT_EQ(zarvo_test::read_file(config), "[");
  }
  {
    // The save fails: a folder stands where its temporary file goes.
    std::filesystem::remove(config);
    // config.json is removed first so that it reads as the defaults and the import gets as far as
    // its save. Properties.xml is still there from the block above.
    std::filesystem::create_directories(config.string() + ".tmp");
    logs::Capture cap;
    config_commands::import_legacy_printers(sandbox.root() / "Properties.xml");
    EXPECT_EQ(cap.count("could not save printers imported from the old agent"), 1u);
  }
}

}  // namespace
}  // namespace zarvo_pos
