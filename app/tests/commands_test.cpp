// The dispatcher: the table, how calls are decoded, refused and answered, and the commands that
// only answer (Android-only, card payments).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "commands/capabilities.hpp"
#include "commands/dispatcher.hpp"
#include "common/guarded.hpp"
#include "common/runtime.hpp"
#include "support/command_harness.hpp"
#include "support/sandbox.hpp"

namespace zarvo_pos {
namespace {

using namespace std::chrono_literals;
using zarvo_pos_test::CommandHarness;

// Drives the dispatcher from the outside: the command table, argument decoding, who may call what,
// the self-update, and commands that throw; the last tests go to the lock and the thread pools
// beneath. Most of them build a CommandHarness and compare exact reply texts, so the wording is
// part of what is kept. Replies are JSON text, which is why a string is unwrapped with json_text
// before it is compared. Where a call is refused, a missing config.json serves as proof that the
// command never ran.
TEST(CommandTable, HoldsTheFiftyOneCommandsWithTheirModes) {
  std::map<commands::Mode, int> modes;
  std::set<std::string_view> names;
  for (const auto& c : commands::table()) {
    // operator[] starts an unseen mode at zero, so the first increment gives 1.
    ++modes[c.mode];
    names.insert(c.name);
  }
  // The set counts distinct names while the map counts rows: 28 + 11 + 12 = 51. A row repeating a
  // name would raise a mode's count but not the set's size.
  EXPECT_EQ(names.size(), 51u);
  EXPECT_EQ(modes[commands::Mode::Immediate], 28);
  EXPECT_EQ(modes[commands::Mode::Task], 11);
  EXPECT_EQ(modes[commands::Mode::Pooled], 12);
  EXPECT_EQ(commands::find("show_agent_ui")->mode, commands::Mode::Immediate);
  EXPECT_EQ(commands::find("print_receipt_ipc")->mode, commands::Mode::Pooled);
  // find() matches exactly and gives null for an unknown name, so its result needs a check before
  // use.
  EXPECT_EQ(commands::find("Queue_list"), nullptr);
}

TEST(Dispatcher, UnknownNamesAreRefused) {
  CommandHarness h;
  // Letter case counts.
  EXPECT_EQ(h.error("Queue_list"), "command `Queue_list` not found");
  EXPECT_EQ(h.error("zizud_Available"), "command `zizud_Available` not found");
  // Every name of the table answers: with no sign-in token waiting, the signed-in window is not opened.
  EXPECT_EQ(h.ok("open_pos_with_session"), "false");
  // dispatch() reports an unknown name by returning false. This call has no reply function, so
  // that path must not try to answer it.
  shell::Call call{"main", std::string(shell::kEmbeddedOrigin), true, "nope", "{}", nullptr};
  EXPECT_FALSE(h.dispatcher->dispatch(call));
}

TEST(Dispatcher, ArgumentsAreDecodedInOrderWithTheCommandAndKeyNamed) {
  CommandHarness h;
  struct Case {
    std::string command, args, error;
  };
  // Each row is a call refused during decoding, and only the first fault in argument order is
  // reported. Values are not converted: the integer 1500 is refused for `amount`, which must be a
  // string. A number of the right kind but outside the range, such as -3 for `lines`, is an
  // "invalid value" and not an "invalid type".
  const Case cases[] = {
      {"log_ipc", R"({"message":"x"})", "command `log_ipc`: missing required argument `level`"},
      // Table order: level is read before message, so its fault is the one reported.
      {"log_ipc", R"({"level":5})",
       "command `log_ipc`: invalid argument `level`: invalid type: integer `5`, expected a string"},
      {"log_ipc", R"({"level":"info","message":null})",
       "command `log_ipc`: invalid argument `message`: invalid type: null, expected a string"},
      {"save_config", R"({"config":{"apiKey":"k"}})",
       "command `save_config`: invalid argument `config`: missing field `apiUrl`"},
      {"save_config", R"({"config":{"apiUrl":"u","apiUrl":"v"}})",
       "command `save_config`: invalid argument `config`: duplicate field `apiUrl`"},
      {"queue_discard", R"({"id":"a","queueName":7})",
       "command `queue_discard`: invalid argument `queueName`: invalid type: integer `7`, expected a string"},
      {"queue_reprint", "{}", "command `queue_reprint`: missing required argument `id`"},
      {"queue_discard", R"({"queueName":"q"})", "command `queue_discard`: missing required argument `id`"},
      {"zizud_lookup_invoice", R"({"invoiceId":1})",
       "command `zizud_lookup_invoice`: invalid argument `invoiceId`: invalid type: integer `1`, expected a "
       "string"},
      {"tail_logs", R"({"lines":-3})",
       "command `tail_logs`: invalid argument `lines`: invalid value: integer `-3`, expected u64"},
      {"zizud_pay", R"({"invoiceId":"i","amount":1500,"printReceipt":true})",
       "command `zizud_pay`: invalid argument `amount`: invalid type: integer `1500`, expected a string"},
      {"zizud_pay", R"({"amount":"1500","printReceipt":true})",
       "command `zizud_pay`: missing required argument `invoiceId`"},
      // Both missing: the argument table's order, amount first.
      {"zizud_pay", R"({"printReceipt":true})", "command `zizud_pay`: missing required argument `amount`"},
      {"zizud_void", R"({"traceNo":"t"})", "command `zizud_void`: missing required argument `printReceipt`"},
      {"android_update_install", "{}", "command `android_update_install`: missing required argument `url`"},
      {"app_version", "[1]", "command `app_version`: the arguments are not a JSON object"},
      {"app_version", "{",
       "command `app_version`: the arguments are not a JSON object: EOF while parsing an object at line 1 "
       "column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.error(c.command, c.args), c.error) << c.command << " " << c.args;
  // Nothing ran: no configuration was written by the refused save.
  EXPECT_FALSE(std::filesystem::exists(h.sandbox.data_dir() / "config.json"));
}

TEST(Dispatcher, AndroidOnlyAndCardPaymentCommandsAnswerTheirFixedReplies) {
  CommandHarness h;
  // Commands that would act on a payment give this error, while the question whether payments are
  // available succeeds with false. The arguments must be complete all the same, because decoding
  // comes first: zizud_void without printReceipt gets the missing-argument error instead.
  const std::string card = "card payments through M Bank's app are Android-only";
  EXPECT_EQ(h.ok("zizud_available"), "false");
  EXPECT_EQ(h.error("zizud_void", R"({"traceNo":"1","printReceipt":false})"), card);
  EXPECT_EQ(h.error("zizud_lookup_invoice", R"({"invoiceId":"1"})"), card);
  EXPECT_EQ(h.error("zizud_pay", R"({"invoiceId":"1","amount":"1500","printReceipt":true})"), card);
  EXPECT_EQ(h.error("android_update_install", R"({"url":"https://x.invalid/a.apk"})"),
            "APK updates only apply to the Android build");
  EXPECT_EQ(h.ok("android_update_open_settings"), "null");
  EXPECT_EQ(h.ok("android_update_can_install"), "false");
  // A check that cannot apply still returns the full object with empty strings, so the page can
  // read each key without testing for it.
  EXPECT_EQ(h.ok("android_update_check"), R"({"supported":false,"available":false,"version":"","url":""})");
  // Extra keys and injected names from the page are ignored.
  EXPECT_EQ(h.ok("is_dev", R"({"state":1,"app":"x"})"), "false");
}

TEST(Capabilities, WhoMayCallWhat) {
  // The two sets differ only in the last flag, so any difference between the expected columns
  // comes from the development origins.
  const capabilities::PosOrigins pos{"pos-old.maker.invalid", "maker.invalid", false};
  const capabilities::PosOrigins dev{"pos-old.maker.invalid", "maker.invalid", true};
  const std::string embedded(shell::kEmbeddedOrigin);
  // `origin` is that of the calling frame, not of the window, so a foreign page framed inside
  // "main" is refused. `release` is the answer expected with `pos`, `development` the one with
  // `dev`.
  struct Case {
    std::string label, origin, command;
    bool release, development;
  };
  const Case cases[] = {
      {"main", embedded, "print_codepage_sweep", true, true},
      {"main", embedded, "print_raster_command_test", true, true},
      {"main", embedded, "zizud_pay", true, true},
      // An iframe of another origin inside the agent window.
      {"main", "https://pos.maker.invalid", "agent_status", false, false},
      {"main", "null", "app_version", false, false},
      {"pos", "https://pos.maker.invalid", "print_receipt_ipc", true, true},
      {"pos", "https://POS.Maker.invalid", "this_device", true, true},
      {"pos", "https://a.b.maker.invalid", "log_ipc", true, true},
      {"pos", "https://pos-old.maker.invalid", "agent_health_ipc", true, true},
      {"pos", embedded, "show_agent_ui", true, true},
      {"pos", "https://pos.maker.invalid", "save_config", false, false},
      {"pos", "https://pos.maker.invalid", "zizud_pay", false, false},
      {"pos", "https://pos.maker.invalid", "queue_clear", false, false},
      // Plain http, the bare domain, look-alike hosts, ports, paths.
      {"pos", "http://pos.maker.invalid", "print_receipt_ipc", false, false},
      {"pos", "https://maker.invalid", "print_receipt_ipc", false, false},
      {"pos", "https://evilmaker.invalid", "print_receipt_ipc", false, false},
      {"pos", "https://maker.invalid.evil.invalid", "print_receipt_ipc", false, false},
      {"pos", "https://pos.maker.invalid:8443", "print_receipt_ipc", false, false},
      {"pos", "https://pos.maker.invalid/x", "print_receipt_ipc", false, false},
      {"pos", "https://user@pos.maker.invalid", "print_receipt_ipc", false, false},
      // Development origins only in development builds.
      {"pos", "http://localhost:3000", "print_receipt_ipc", false, true},
      {"pos", "https://app.localhost:3000", "print_receipt_ipc", false, true},
      {"pos", "http://app.localhost:3000", "log_ipc", false, true},
      {"pos", "https://localhost:3000", "print_receipt_ipc", false, false},
      {"pos", "http://localhost:3001", "print_receipt_ipc", false, false},
      {"order_monitor", embedded, "log_ipc", false, false},
      {"order_monitor", "https://pos.maker.invalid", "agent_health_ipc", false, false},
      {"other", embedded, "app_version", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capabilities::allowed(c.label, c.origin, c.command, pos), c.release)
        << c.label << " " << c.origin << " " << c.command;
    EXPECT_EQ(capabilities::allowed(c.label, c.origin, c.command, dev), c.development)
        << c.label << " " << c.origin << " " << c.command;
  }
}

TEST(Dispatcher, RefusesWhatTheWindowMayNotCallBeforeAnythingRuns) {
  CommandHarness h;
  // The domain is taken from the build's own settings, so the origin is a valid one and the
  // refusals below come from the window or the command.
  const std::string pos_origin = "https://pos." + capabilities::build_pos_origins().system_domain;
  auto refused = h.call("save_config", R"({"config":{"apiUrl":"x"}})", "pos", pos_origin);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(zarvo_pos_test::json_text(refused.json),
            "command `save_config` is not allowed in the window `pos`");
  EXPECT_FALSE(std::filesystem::exists(h.sandbox.data_dir() / "config.json"));
  // Same command, arguments and origin as the accepted "pos" call below; only the window label
  // differs.
  EXPECT_FALSE(h.call("log_ipc", R"({"level":"info","message":"m"})", "order_monitor", pos_origin).ok);
  EXPECT_FALSE(h.call("app_version", "{}", "main", "https://evil.invalid").ok);
  EXPECT_TRUE(h.call("log_ipc", R"({"level":"info","message":"m"})", "pos", pos_origin).ok);
  // The development origin is refused in this (release-like) build.
  EXPECT_FALSE(h.call("log_ipc", R"({"level":"info","message":"m"})", "pos", "http://localhost:3000").ok);
}

TEST(Dispatcher, TheSelfUpdateTakesTheSameDoor) {
  CommandHarness h;
  const std::string embedded(shell::kEmbeddedOrigin);
  // Only the agent window's own page, from its top frame, may update; the others learn it
  // before anything runs.
  auto from_pos = h.call("plugin:updater|check", "{}", "pos", embedded);
  EXPECT_FALSE(from_pos.ok);
  EXPECT_EQ(zarvo_pos_test::json_text(from_pos.json), "plugin:updater|check not allowed on window pos");
  EXPECT_FALSE(h.call("plugin:updater|install", "{}", "main", "https://evil.invalid").ok);
  // The reply arrives through a callback, possibly on another thread; the promise lets the test
  // wait for it.
  std::promise<shell::Reply> framed;
  // Label and origin are the ones that may update; only the `false` is different, marking a call
  // that does not come from the top frame.
  h.dispatcher->handle(shell::Call{"main", embedded, false, "plugin:updater|check", "{}",
                                   [&framed](shell::Reply r) { framed.set_value(std::move(r)); }});
  EXPECT_EQ(zarvo_pos_test::json_text(framed.get_future().get().json),
            "plugin:updater|check not allowed on window main");

  // With nothing on offer the check succeeds with null, and a download then has nothing to work
  // on.
  EXPECT_EQ(h.ok("plugin:updater|check"), "null");
  EXPECT_EQ(h.error("plugin:updater|download"), "no update has been found to download");
  // From here the steps depend on each other: the check must find the offer before download and
  // install can succeed.
  h.shell->offer_update(shell::UpdateOffer{"0.1.56", "fixes", "2027-01-02"});
  EXPECT_EQ(h.ok("plugin:updater|check"), R"({"version":"0.1.56","notes":"fixes","date":"2027-01-02"})");
  EXPECT_EQ(h.ok("plugin:updater|download"), "null");
  EXPECT_EQ(h.ok("plugin:updater|install"), "null");
  ASSERT_EQ(h.shell->installed().size(), 1u);
  EXPECT_EQ(h.shell->installed()[0].version, "0.1.56");
  // An allowed caller with an unknown updater command gets a different text from a caller that is
  // not allowed.
  EXPECT_EQ(h.error("plugin:updater|rollback"), "unknown command plugin:updater|rollback");
}

// Commands made for the test: one that fails while it holds the agent lock, one whose blocking
// work fails.
commands::Outcome throws_holding_the_agent_lock(commands::Context& c, const commands::Args&) {
  // The lock must be held by a named variable. A temporary would be released at the end of this
  // statement, before the throw, and the agent would not be poisoned.
  auto agent = c.state.agent.lock();
  throw std::runtime_error("boom");
}
commands::Outcome blocking_work_fails(commands::Context& c, const commands::Args&) {
  // The exception starts in the work handed to blocking(), so it has to be carried back before it
  // can become this call's reply.
  return c.blocking([]() -> commands::Outcome { throw std::runtime_error("printer vanished"); });
}

TEST(Dispatcher, EveryCallIsAnsweredEvenWhenTheCommandThrows) {
  CommandHarness h;
  // These commands are not in the table, so they go straight to run(), past the name lookup. The
  // calls below can therefore leave the origin empty.
  const commands::Command thrower{"thrower", commands::Mode::Immediate, throws_holding_the_agent_lock};
  const commands::Command pooled{"pooled", commands::Mode::Pooled, blocking_work_fails};
  auto run = [&](const commands::Command& c) {
    // The callback has to be copyable and a promise is not, hence the shared pointer. It also
    // keeps the promise alive for as long as the callback exists.
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto reply = promise->get_future();
    h.dispatcher->run(c, shell::Call{"main", "", true, std::string(c.name), "{}",
                                     [promise](shell::Reply r) { promise->set_value(std::move(r)); }});
    EXPECT_EQ(reply.wait_for(30s), std::future_status::ready);
    return reply.get();
  };
  auto r = run(thrower);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(zarvo_pos_test::json_text(r.json), "command `thrower` failed: boom");
  // The failed command has poisoned the agent lock. The second one never touches the agent, so it
  // still runs and reports its own failure.
  EXPECT_TRUE(h.state.agent.poisoned());
  EXPECT_EQ(zarvo_pos_test::json_text(run(pooled).json),
            "the blocking work of `pooled` failed: printer vanished");
}

TEST(Guarded, ATaskThatFailsInsideLeavesTheLockPoisonedAndReleased) {
  Guarded<int> value(1);
  // The exception is caught inside the thread, since one that escapes a std::thread ends the whole
  // process. `lock` lives in the try block, so it is released while the exception is unwinding.
  std::thread failing([&] {
    try {
      auto lock = value.lock();
      **lock = 2;
      // The value has already been changed to 2 here. Poison exists for such half-done work: later
      // holders are told and do not go on with it.
      throw std::runtime_error("half way");
    } catch (const std::runtime_error&) {
    }
  });
  // After the join the lock has been released and marked, so the checks below do not race with the
  // thread.
  failing.join();
  EXPECT_TRUE(value.poisoned());
  // Reported, and not held: a second look does not wait for ever.
  for (int i = 0; i < 2; ++i) {
    auto again = value.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(commands::fail(again.error()), "poisoned lock: another task failed inside");
  }
  // An ordinary holder leaves no poison, also when an exception is already in flight around it.
  Guarded<int> other;
  // ~Probe runs while "outside" is unwinding, so an exception is already in flight when the lock
  // is taken and when it is released. Only one thrown while the lock is held may poison it; a
  // guard asking merely whether an exception is in flight would fail here.
  try {
    struct Probe {
      Guarded<int>& g;
      ~Probe() { (void)g.lock(); }
    } probe{other};
    throw std::runtime_error("outside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(other.poisoned());
}

TEST(Runtime, ImmediateCallsRunOneAtATimeOffTheCallersThreadTasksTogether) {
  Runtime rt;
  // `running` counts the bodies active now, `most` the highest number seen at once, `done` the
  // finished ones.
  std::atomic<int> running = 0, most = 0, done = 0;
  const auto caller = std::this_thread::get_id();
  auto body = [&] {
    EXPECT_NE(std::this_thread::get_id(), caller);
    int now = ++running;
    // Raises `most` to `now` without a lock. If another thread changes it first, the exchange
    // fails and reloads `seen`; the loop ends once the stored peak is at least `now`. With now = 3
    // and most = 2 it stores 3, and if another thread has stored 4 it stops.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // The pause holds each body open long enough for others to overlap it, if the pool lets them.
    std::this_thread::sleep_for(20ms);
    --running;
    ++done;
  };
  for (int i = 0; i < 4; ++i) rt.calls().submit(body);
  // All four must be finished before the counters are reset below, or a late body would spoil the
  // second count.
  ASSERT_TRUE(zarvo_test::wait_until([&] { return done == 4; }));
  EXPECT_EQ(most, 1);

  // Tasks that wait on blocking work cannot starve it: the blocking pool is apart.
  most = 0;
  done = 0;
  std::atomic<int> released = 0;
  // Each of the eight tasks waits in f.get() for work it has handed to the blocking pool. If both
  // shared the same threads, the waiting tasks could take them all and the work would never start.
  for (int i = 0; i < 8; ++i)
    rt.tasks().submit([&] {
      std::promise<void> p;
      auto f = p.get_future();
      rt.blocking().submit([&] {
        body();
        p.set_value();
      });
      f.get();
      ++released;
    });
  ASSERT_TRUE(zarvo_test::wait_until([&] { return released == 8; }));
  // Only some overlap is required, not a fixed number, as the peak depends on the pool's size and
  // on timing.
  EXPECT_GT(most, 1);
}

}  // namespace
}  // namespace zarvo_pos
