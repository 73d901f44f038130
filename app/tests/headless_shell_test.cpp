/*
 * Exercises a HeadlessShell and two sleepers from ordinary test threads and checks what they
 * report. Window, event and call work goes in from the test thread or a helper, is carried out on
 * the shell's own main thread, and is read back through recorded operations, state, events and
 * faults. Some of that work is asynchronous, so a test drains, waits or joins before it reads the
 * outcome. Each test builds its own shell or sleeper, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "json/value.hpp"
#include "support/headless.hpp"
#include "support/sandbox.hpp"

namespace zarvo_pos::shell {
namespace {

using namespace std::chrono_literals;

// The label alone varies; the tests look windows up by it and find it in operation names and error
// texts.
WindowSpec spec(std::string label) {
  WindowSpec s;
  s.label = std::move(label);
  s.url = "https://pos.example.invalid/";
  s.title = "t";
  s.width = 1280;
  s.height = 860;
  return s;
}

TEST(HeadlessShell, WindowWorkRunsOnTheMainThreadWhoeverAsks) {
  HeadlessShell shell;
  EXPECT_FALSE(shell.on_main_thread());
  auto w = shell.create_window(spec("pos"));
  ASSERT_TRUE(w.has_value()) << w.error();

  // From a thread of its own, from the test thread, and from inside main-thread work (inline,
  // which would deadlock if it posted and waited).
  std::thread other([&] { EXPECT_TRUE((*w)->hide().has_value()); });
  other.join();
  EXPECT_FALSE(shell.state("pos")->visible);
  // Set on the main thread and read on the test thread; it is already true when call_on_main
  // returns, which shows that the call waits for its work.
  std::atomic<bool> ran = false;
  shell.call_on_main([&] {
    EXPECT_TRUE(shell.on_main_thread());
    EXPECT_TRUE((*w)->show().has_value());
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(shell.state("pos")->visible);
  EXPECT_EQ(shell.operations(), (std::vector<std::string>{"pos:create", "pos:hide", "pos:show"}));
  EXPECT_TRUE(shell.faults().empty());
}

TEST(HeadlessShell, LabelsAreUniqueAndClosedWindowsAreGone) {
  HeadlessShell shell;
  bool keep_main = true;
  std::vector<std::string> closed;
  Hooks hooks;
  // Returning false keeps the window open. With keep_main true, `main` gives !(true && true),
  // which is false, and `pos` gives true.
  hooks.close_requested = [&](Window& w) { return !(w.label() == "main" && keep_main); };
  hooks.closed = [&](std::string label) { closed.push_back(label); };
  shell.set_hooks(hooks);
  auto main = shell.create_window(spec("main"));
  auto pos = shell.create_window(spec("pos"));
  ASSERT_TRUE(main && pos);
  auto again = shell.create_window(spec("pos"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "a window labelled `pos` already exists");

  shell.request_close("main");
  shell.request_close("pos");
  shell.drain();
  EXPECT_TRUE(shell.window("main"));
  EXPECT_FALSE(shell.window("pos"));
  EXPECT_EQ(closed, std::vector<std::string>{"pos"});
  // A handle kept across the close reports the window gone instead of acting on it.
  EXPECT_FALSE((*pos)->exists());
  EXPECT_EQ((*pos)->show().error(), "window `pos` is closed");
  // And the label can be used again.
  EXPECT_TRUE(shell.create_window(spec("pos")).has_value());
}

TEST(HeadlessShell, InjectedFailuresReachTheCaller) {
  HeadlessShell shell;
  // A failure key can name an operation and a window label, as here, so creating `pos` still
  // works; it can also be `label:operation` or a bare operation such as `open_url`.
  shell.fail("create_window:order_monitor", "no display");
  EXPECT_EQ(shell.create_window(spec("order_monitor")).error(), "no display");
  EXPECT_TRUE(shell.create_window(spec("pos")).has_value());

  auto pos = shell.window("pos");
  shell.fail("pos:is_focused", "focus unknown");
  EXPECT_EQ(pos->is_focused().error(), "focus unknown");
  shell.clear_failure("pos:is_focused");
  EXPECT_TRUE(pos->set_focus().has_value());
  EXPECT_EQ(pos->is_focused().value(), true);

  shell.fail("open_url", "no browser");
  EXPECT_EQ(shell.open_url("https://x.invalid").error(), "no browser");
  EXPECT_TRUE(shell.opened_urls().empty());
  EXPECT_TRUE(shell.open_path("/tmp").has_value());
  EXPECT_EQ(shell.opened_paths().size(), 1u);
}

TEST(HeadlessShell, EventsArriveInOrderWithoutWaitingForTheMainThread) {
  HeadlessShell shell;
  // Main-thread work that blocks until the test lets it go: emitting must not wait for it.
  std::atomic<bool> release = false;
  shell.post_main([&] {
    while (!release) std::this_thread::yield();
  });
  for (int i = 0; i < 3; ++i) {
    zarvo_core::json::Value payload = zarvo_core::json::Value::object();
    payload.set("n", i);
    ASSERT_TRUE(shell.emit("zarvo://agent", payload).has_value());
  }
  ASSERT_TRUE(shell.emit_to("main", "zarvo://activation-key", zarvo_core::json::Value("K")).has_value());
  EXPECT_TRUE(shell.emitted().empty());
  release = true;
  ASSERT_TRUE(shell.wait_emitted(4));
  auto got = shell.emitted();
  EXPECT_EQ(got[0].payload, R"({"n":0})");
  EXPECT_EQ(got[2].payload, R"({"n":2})");
  EXPECT_EQ(got[3].target, "main");
  EXPECT_EQ(got[3].event, "zarvo://activation-key");
}

TEST(HeadlessShell, CallsReachTheHookAndSettleOnce) {
  HeadlessShell shell;
  // With no hook set, the call settles with ok false; get() would otherwise block for good.
  EXPECT_FALSE(shell.invoke("main", std::string(kEmbeddedOrigin), "x").get().ok);

  // Lives outside the hook, since the thread it holds outlasts the hook's return and is joined at
  // the end. The thread takes its own copy of the call for the same reason.
  std::thread answerer;
  Hooks hooks;
  hooks.deliver = [&](Call call) {
    EXPECT_TRUE(shell.on_main_thread());
    EXPECT_EQ(call.label, "pos");
    EXPECT_EQ(call.origin, "https://pos.example.invalid");
    // Answer from another thread, then (wrongly) again.
    answerer = std::thread([call] {
      call.resolve(Reply{true, call.args});
      call.resolve(Reply{true, "null"});
    });
  };
  shell.set_hooks(hooks);
  auto reply = shell.invoke("pos", "https://pos.example.invalid", "log_ipc", R"({"a":1})").get();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, R"({"a":1})");
  // get() returns on the first answer, while the second may still be on its way, so the fault has
  // to be waited for.
  ASSERT_TRUE(zarvo_test::wait_until([&] { return !shell.faults().empty(); }));
  answerer.join();
  EXPECT_EQ(shell.faults(), std::vector<std::string>{"command `log_ipc` was answered twice"});
}

TEST(HeadlessShell, NewWindowRequestsGoToTheWindowsHandler) {
  HeadlessShell shell;
  std::vector<std::string> asked;
  auto s = spec("pos");
  s.on_new_window = [&](std::string url) { asked.push_back(url); };
  ASSERT_TRUE(shell.create_window(s).has_value());
  // No window opens by itself: the URL goes to the handler and the count of windows stays at one.
  shell.open_window_request("pos", "https://help.example.invalid/");
  shell.drain();
  EXPECT_EQ(asked, std::vector<std::string>{"https://help.example.invalid/"});
  EXPECT_EQ(shell.windows().size(), 1u);
}

TEST(HeadlessShell, CurrentDisplayFollowsThePosition) {
  HeadlessShell shell;
  // B starts at x 1920, where A ends, so a window at 2000,10 is on B and one at -50,-50 is on
  // neither. In that last case the call succeeds and holds an empty optional.
  shell.set_displays({{"A", 0, 0, 1920, 1080, 1.0}, {"B", 1920, 0, 2560, 1440, 2.0}});
  auto w = *shell.create_window(spec("main"));
  EXPECT_EQ(w->current_display().value()->name, "A");
  ASSERT_TRUE(w->move_to(2000, 10).has_value());
  EXPECT_EQ(w->current_display().value()->name, "B");
  ASSERT_TRUE(w->move_to(-50, -50).has_value());
  EXPECT_FALSE(w->current_display().value().has_value());
  EXPECT_EQ(shell.displays().value().size(), 2u);
}

TEST(ManualSleeper, WakesSleepersOnlyWhenTheClockPassesTheirDeadline) {
  ManualSleeper clock;
  std::atomic<int> woke = 0;
  std::thread t([&] {
    while (clock.sleep_for(600s)) ++woke;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(599s);
  // Still asleep: the deadline has not come.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(woke, 0);
  clock.advance(1s);
  ASSERT_TRUE(zarvo_test::wait_until([&] { return woke == 1; }));
  EXPECT_EQ(woke, 1);
  clock.shutdown();
  t.join();
  // After its one wake the loop asks to sleep again, which makes the second request; shutdown
  // turns that sleep's result false and ends the loop.
  EXPECT_GE(clock.requested().size(), 2u);
  EXPECT_EQ(clock.requested()[0], 600s);
  EXPECT_FALSE(clock.sleep_for(1s));
}

TEST(SystemSleeper, ShutdownWakesASleeper) {
  auto sleeper = system_sleeper();
  // Shutdown may come before or after the sleep begins; sleep_for has to return false either way,
  // or the join would wait an hour.
  std::thread t([&] { EXPECT_FALSE(sleeper->sleep_for(std::chrono::hours(1))); });
  sleeper->shutdown();
  t.join();
}

}  // namespace
}  // namespace zarvo_pos::shell
