// The windows, the tray and the web cache timer on the headless shell: what opens where, what a
// close or a menu entry does, and when the caches are purged.
#include "desktop/windows.hpp"

#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "config/app_config.hpp"
#include "desktop/tray.hpp"
#include "desktop/webcache.hpp"
#include "logs/capture.hpp"
#include "support/app_sandbox.hpp"
#include "support/headless.hpp"

namespace zarvo_pos {
namespace {

using namespace std::chrono_literals;
using shell::Display;
using shell::HeadlessShell;
using zarvo_core::config::AppConfig;

class WindowsTest : public ::testing::Test {
 protected:
  zarvo_pos_test::AppSandbox sandbox;
  HeadlessShell shell;
  AppState state;

  // Every test in this fixture begins with the main window already open.
  void SetUp() override { ASSERT_TRUE(shell.create_window(windows::main_window_spec())); }
  void save_pos_url(const std::string& url) {
    AppConfig c = AppConfig::defaults();
    c.pos_url = url;
    // An assertion in a helper returns from the helper only; the calling test goes on after a
    // failed save.
    ASSERT_TRUE(AppConfig::save(c, zarvo_core::config::config_path()));
  }
};

TEST_F(WindowsTest, ThePosWindowOpensOnceAtTheTrimmedAddressWithTheToken) {
  auto r = windows::show_pos_at(shell, state, "  https://pos.example.invalid/app#old  ", "tok123");
  ASSERT_TRUE(r) << r.error();
  // The returned address is trimmed but keeps its own fragment, whereas the window's address has
  // #old replaced by #token=tok123.
  EXPECT_EQ(*r, "https://pos.example.invalid/app#old");
  auto pos = shell.state("pos");
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->url, "https://pos.example.invalid/app#token=tok123");
  EXPECT_EQ(pos->title, "Zarvo POS");
  EXPECT_EQ(std::pair(pos->width, pos->height), std::pair(1280u, 860u));
  EXPECT_EQ(std::pair(pos->min_width, pos->min_height), std::pair(900u, 600u));

  // A second request brings it forward and neither navigates it nor applies a token.
  shell.set_window_state("pos", [](auto& s) {
    s.minimized = true;
    s.visible = false;
  });
  // The call succeeds although its address and token are ignored, because a window labelled pos
  // already exists.
  ASSERT_TRUE(windows::show_pos_at(shell, state, "https://other.example.invalid", "t2"));
  EXPECT_EQ(shell.state("pos")->url, "https://pos.example.invalid/app#token=tok123");
  EXPECT_TRUE(shell.state("pos")->visible);
  EXPECT_FALSE(shell.state("pos")->minimized);

  // New-window requests of the page go to the browser, and only addresses a browser takes.
  shell.open_window_request("pos", "https://help.example.invalid/");
  // Lets the main thread finish its posted work before the opened addresses are read.
  shell.drain();
  EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://help.example.invalid/"});
  EXPECT_TRUE(shell.faults().empty());
}

TEST_F(WindowsTest, BadAddressesGiveThePartsTexts) {
  EXPECT_EQ(windows::show_pos_at(shell, state, " \t ", std::nullopt).error(), windows::kNoPosUrl);
  // Without a scheme the text parses as a relative address, which is refused rather than completed
  // with https.
  EXPECT_EQ(windows::show_pos_at(shell, state, "example.com/x", std::nullopt).error(),
            "`example.com/x` is not a valid URL: relative URL without a base");
  EXPECT_EQ(windows::show_pos_at(shell, state, "https://", std::nullopt).error(),
            "`https://` is not a valid URL: empty host");
  // The injected failure is tied to the pos label, and its text must come back after the window's
  // own prefix.
  shell.fail("create_window:pos", "no display");
  EXPECT_EQ(windows::show_pos_at(shell, state, "https://p.example.invalid", std::nullopt).error(),
            "could not open the POS window: no display");
  EXPECT_FALSE(shell.state("pos"));
}

TEST_F(WindowsTest, OpenPosWithReloadNavigatesAnOpenWindowEvenToABlankAddress) {
  save_pos_url("https://pos.example.invalid/");
  ASSERT_TRUE(windows::open_pos(shell, state, true));  // no window yet: opens it
  // Stands for a page that has moved on since opening, so the next call has something to navigate
  // back from.
  shell.set_window_state("pos", [](auto& s) { s.url = "https://pos.example.invalid/elsewhere"; });
  ASSERT_EQ(windows::open_pos(shell, state, true).value(), "https://pos.example.invalid/");
  EXPECT_EQ(shell.state("pos")->url, "https://pos.example.invalid/");
  // The three blanks are trimmed before parsing, which is why the message below quotes an empty
  // address. With the window open, reload goes straight to navigation and gets the parser's error
  // instead of kNoPosUrl.
  save_pos_url("   ");
  EXPECT_EQ(windows::open_pos(shell, state, true).error(),
            "`` is not a valid URL: relative URL without a base");
  EXPECT_EQ(windows::open_pos(shell, state, false).error(),
            windows::kNoPosUrl);  // checked before the look-up
}

TEST_F(WindowsTest, TheOrderMonitorFillsTheFirstOtherDisplay) {
  AppConfig c = AppConfig::defaults();
  // The outer spaces and all three trailing slashes must go before /order is appended, or the
  // result would hold a run of slashes.
  c.pos_url = " https://pos.example.invalid/// ";
  shell.set_displays({Display{"a", 0, 0, 1920, 1080, 1.0}});
  EXPECT_EQ(windows::show_order_monitor(shell, c).error(), "No second monitor detected.");

  const Display second{"b", 1920, 0, 2560, 1440, 2.0};
  // Both b and c are candidates; b must win because it comes first in the list.
  shell.set_displays({Display{"a", 0, 0, 1920, 1080, 1.0}, second, Display{"c", 4480, 0, 800, 600, 1.0}});
  auto r = windows::show_order_monitor(shell, c);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "https://pos.example.invalid/order");
  auto m = shell.state("order_monitor");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->title, "Zarvo — Order Monitor");
  EXPECT_FALSE(m->bridge);
  // Creation takes logical units, so b's physical values are divided by its scale of 2.0: x 1920
  // becomes 960, and 2560 by 1440 becomes 1280 by 720.
  EXPECT_EQ(std::tuple(m->x, m->y, m->width, m->height), std::tuple(960, 0, 1280u, 720u));  // logical

  // Open already: moved and sized in physical pixels, not navigated; one display still refuses.
  shell.set_window_state("order_monitor", [](auto& s) { s.url = "https://pos.example.invalid/order?x"; });
  ASSERT_TRUE(windows::show_order_monitor(shell, c));
  EXPECT_EQ(shell.state("order_monitor")->url, "https://pos.example.invalid/order?x");
  // The monitor window is still open here, yet the call is refused: the display check applies to
  // an open window as well.
  shell.set_displays({second});
  EXPECT_EQ(windows::show_order_monitor(shell, c).error(), "No second monitor detected.");
}

TEST_F(WindowsTest, ClosingMainHidesItUntilQuitAndQuitExitsWithZero) {
  zarvo_core::logs::Capture logs;
  shell::Hooks hooks;
  hooks.close_requested = [&](shell::Window& w) { return tray::on_close_requested(w, state); };
  hooks.tray_selected = [&](std::string id) { tray::on_menu(shell, state, id); };
  // The hooks must be in place before the first close or tray selection, since they carry both to
  // the tray code.
  shell.set_hooks(hooks);
  ASSERT_TRUE(tray::build(shell));
  EXPECT_EQ(shell.tray()->items.size(), 5u);
  EXPECT_EQ(shell.tray()->items[3].id, "");

  shell.request_close("main");
  shell.drain();
  // The close hook turned the close down, so the window still exists and is merely hidden.
  ASSERT_TRUE(shell.state("main"));
  EXPECT_FALSE(shell.state("main")->visible);
  shell.select_tray("open");
  shell.drain();
  EXPECT_TRUE(shell.state("main")->visible);
  shell.select_tray("bogus");
  shell.select_tray("open_order_monitor");  // one display: logged, nothing opens
  // The three selections are handled in order, so a single drain covers them all.
  shell.select_tray("quit");
  shell.drain();
  // The exit code is optional, and an unset one does not equal 0, so this also proves that exit
  // was called.
  EXPECT_EQ(shell.exit_code(), 0);
  EXPECT_TRUE(state.quitting.load());
  EXPECT_EQ(logs.count("window hidden; the agent is still printing"), 1u);
  ASSERT_EQ(logs.count("unknown tray menu item"), 1u);
  EXPECT_EQ(logs.find("unknown tray menu item")[0].field("id"), "bogus");
  ASSERT_EQ(logs.count("could not open the order monitor from the tray"), 1u);
  EXPECT_EQ(logs.find("could not open the order monitor from the tray")[0].field("error"),
            "No second monitor detected.");
  // No agent was started in this test, so quitting has nothing to stop and must not log that it
  // did.
  EXPECT_EQ(logs.count("stopping the agent before exit"), 0u);
  EXPECT_EQ(logs.count("exiting from the tray"), 1u);
  // Quitting: the close now passes.
  shell.request_close("main");
  shell.drain();
  // Accepts either outcome of a passed close: no state for the label any more, or a state marked
  // as not existing.
  EXPECT_FALSE(shell.state("main") && shell.state("main")->exists);
}

TEST_F(WindowsTest, AutoHideLeavesThePanelWhenNoAgentRuns) {
  zarvo_core::logs::Capture logs;
  tray::schedule_auto_hide(shell, state);
  // The sleeper has to be waiting before the clock moves. If the clock were advanced first, the
  // deadline would be counted from the later time and nothing would wake it.
  ASSERT_TRUE(shell.clock().wait_for_sleepers(1));
  shell.clock().advance(10s);
  // The woken work runs on its own thread, so the log line is polled for in real time.
  ASSERT_TRUE(zarvo_test::wait_until(
      [&] { return logs.count("agent not running; leaving the printer panel visible") > 0; }));
  EXPECT_TRUE(shell.state("main")->visible);
}

TEST(WebCacheSchedule, PurgesEveryConfiguredHourAndRestartsOnZero) {
  webcache::Schedule s;
  int purges = 0;
  // One tick stands for one minute with a one-hour interval, so ticks 60, 120 and 180 purge and
  // the total is 3.
  for (int minute = 1; minute <= 180; ++minute) purges += s.tick(1) ? 1 : 0;
  EXPECT_EQ(purges, 3);
  for (int minute = 1; minute <= 59; ++minute) EXPECT_FALSE(s.tick(1));
  EXPECT_FALSE(s.tick(0));  // switched off: the count restarts
  // Had the earlier 59 minutes been kept, the first of these ticks would already purge. After the
  // restart it takes 60 new ones, the last being the tick below.
  for (int minute = 1; minute <= 59; ++minute) EXPECT_FALSE(s.tick(1));
  EXPECT_TRUE(s.tick(1));
  // Hours too large for seconds never wrap to a short interval.
  webcache::Schedule huge;
  // UINT64_MAX / 1000 hours times 3600 is about 3.6 times what 64 bits hold, so a plain
  // multiplication to seconds would wrap.
  for (int minute = 0; minute < 10000; ++minute) EXPECT_FALSE(huge.tick(UINT64_MAX / 1000));
}

TEST_F(WindowsTest, ThePurgeGoesToThePosWindowElseAnyWindow) {
  zarvo_core::logs::Capture logs;
  // Only the main window is open at this point, so it serves as the fallback.
  ASSERT_TRUE(webcache::purge_app(shell));
  shell.drain();
  EXPECT_EQ(shell.state("main")->purges, 1u);
  ASSERT_TRUE(windows::show_pos_at(shell, state, "https://pos.example.invalid", std::nullopt));
  ASSERT_TRUE(webcache::purge_app(shell));
  shell.drain();
  EXPECT_EQ(shell.state("pos")->purges, 1u);
  // Still 1 after the second purge: once the POS window exists it alone is purged, not every
  // window.
  EXPECT_EQ(shell.state("main")->purges, 1u);
  ASSERT_TRUE(zarvo_test::wait_until([&] { return logs.count("POS web cache purged") > 0; }));

  // The fixture's shell always has its main window, so the case without windows needs a shell of
  // its own.
  HeadlessShell empty;
  EXPECT_EQ(webcache::purge_app(empty).error(), "no window is open, so no cache can be reached");
}

}  // namespace
}  // namespace zarvo_pos
