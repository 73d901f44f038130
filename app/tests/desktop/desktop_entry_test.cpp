// The launch-at-login and link-handler entries: Exec quoting by the Desktop Entry rules, atomic
// writes, and removal of a missing entry as success.
#include "desktop/desktop_entry.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace zarvo_pos::xdg;

TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscapedByTheFileRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/zarvo/bin/zarvo-pos", "/opt/zarvo/bin/zarvo-pos"},
      {"/home/my till/zarvo-pos", "\"/home/my till/zarvo-pos\""},
      {"/a\"b", R"("/a\\"b")"},
      {"/a$HOME", R"("/a\\$HOME")"},
      {"/a`id`", R"("/a\\`id\\`")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/x", "/100%%/x"},
      {"/a;b", "\"/a;b\""},
      {"/a\nb", "\"/a\\nb\""},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(exec_argument(arg), want) << arg;
}

TEST(DesktopEntry, AutostartIsWrittenAndRemovedAndAMissingEntryIsNoError) {
  zarvo_test::TempDir dir;
  // Moves the per-user configuration folder into the temporary one, so the real login entries stay
  // untouched.
  zarvo_test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  const fs::path entry = dir / "autostart/zarvo-pos.desktop";
  EXPECT_EQ(autostart_path(), entry);

  ASSERT_TRUE(set_autostart(false, "/x/zarvo-pos"));  // nothing there yet
  ASSERT_TRUE(set_autostart(true, "/opt/my tills/zarvo-pos"));
  // The whole file is compared, so the order of the keys counts too.
  EXPECT_EQ(
      zarvo_test::read_file(entry),
      "[Desktop Entry]\nType=Application\nName=Zarvo\nComment=Zarvo POS and print agent\n"
      "Exec=\"/opt/my tills/zarvo-pos\"\nIcon=zarvo-pos\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_FALSE(fs::exists(dir / "autostart/zarvo-pos.desktop.tmp"));
  ASSERT_TRUE(set_autostart(false, "/opt/my tills/zarvo-pos"));
  EXPECT_FALSE(fs::exists(entry));
}

TEST(DesktopEntry, TheLinkHandlerPassesTheLinkAsOneArgument) {
  zarvo_test::TempDir dir;
  zarvo_test::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  ASSERT_TRUE(write_link_handler("/opt/zarvo/bin/zarvo-pos"));
  const std::string text = zarvo_test::read_file(dir / "applications/zarvo-pos.desktop");
  // %u must stay a single field code: passed through exec_argument, its percent sign would be
  // doubled. The leading line break ties the match to the start of a line.
  EXPECT_NE(text.find("\nExec=/opt/zarvo/bin/zarvo-pos %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/zarvo-pos;\n"), std::string::npos) << text;
}
