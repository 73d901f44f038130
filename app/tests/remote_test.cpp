// The remote control channel and its device commands: commands run straight through
// remote::run in a data directory of their own, and whole round trips through the back-office
// simulator (publish a command for the till's device, read the report it sends back).
#include "remote/remote.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/paths.hpp"
#include "config/app_config.hpp"
#include "desktop/windows.hpp"
#include "json/read.hpp"
#include "logs/capture.hpp"
#include "remote/sysinfo.hpp"
#include "spool/queue.hpp"
#include "support/app_sandbox.hpp"
#include "support/backoffice.hpp"
#include "support/backoffice_calls.hpp"
#include "support/builders.hpp"
#include "support/headless.hpp"
#include "support/loopback_printer.hpp"
#include "support/sandbox.hpp"

namespace zarvo_pos {
namespace {

namespace json = zarvo_core::json;
using namespace std::chrono_literals;
using remote::DeviceCommand;
using remote::DeviceCommandType;
using zarvo_core::config::AppConfig;

// The sandbox is declared first, so the environment already points into the temporary folder when
// the shell and the state are built, and still does while they are destroyed in reverse order.
class RemoteCommands : public ::testing::Test {
 protected:
  zarvo_pos_test::AppSandbox sandbox;
  shell::HeadlessShell shell;
  AppState state;

  // Each call builds a new App around bare pointers to the fixture's shell and state, so work that
  // keeps a copy has to end before the fixture does.
  remote::App app() { return remote::App{&shell, &state, agent_control::system_launcher()}; }
  // Starts from the defaults, not from the file on disk, so a second save in the same test drops
  // what the first one set. A failed ASSERT here leaves only this helper; the test itself goes on.
  void save(const std::function<void(AppConfig&)>& change) {
    AppConfig c = AppConfig::defaults();
    change(c);
    ASSERT_TRUE(AppConfig::save(c, zarvo_core::config::config_path()));
  }
  // Runs the command on the test's own thread under the fixed id "c1", past the sink and the
  // channel. The result is the command's output, or its error text.
  std::expected<std::string, std::string> run(DeviceCommandType type,
                                              std::optional<std::string> payload = {}) {
    return remote::run(app(), DeviceCommand{"c1", type, std::move(payload)});
  }
};

// Checks how a command record is read: which fields must be there, which types they take, and that
// the command's name has to match in upper and lower case.
TEST(DeviceCommandRecord, ReadsAndRefuses) {
  struct Case {
    std::string record;
    std::string error;  // empty: readable
  } cases[] = {
      {R"({"id":"1","type":"TailLogs","deviceId":"d","issuedAt":"x","issuedBy":"y"})", ""},
      {R"({"id":"1","type":"SetApiKey","payload":null})", ""},
      {R"({"id":"1","type":"taillogs"})", "unknown variant `taillogs`"},
      {R"({"type":"TailLogs"})", "missing field `id`"},
      {R"({"id":"1"})", "missing field `type`"},
      {R"({"id":"1","type":"TestPrint","payload":7})", "invalid type: integer `7`, expected a string"},
      {R"({"id":1,"type":"TestPrint"})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so every record in the table must be well-formed
    // JSON; the refusals under test come from from_value alone.
    auto r = DeviceCommand::from_value(*json::parse(c.record));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.record << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.record;
      // The expected text may stand anywhere in the message, so words around it can change without
      // breaking the case.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
  // The table shows that a null payload is accepted; here the field is absent altogether, which
  // gives an empty optional and not an empty string.
  auto none = DeviceCommand::from_value(*json::parse(R"({"id":"1","type":"SetApiKey"})"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->payload);
}

TEST_F(RemoteCommands, ASinkRunsOnlyItsOwnDevicesReadableCommands) {
  zarvo_core::logs::Capture logs;
  // These items are refused or ignored before anything is reported, so the address is never
  // expected to answer.
  remote::CommandSink sink(app(), "http://127.0.0.1:1/graphql");
  sink.connected("device-1");
  // The device matches, so only the name can be at fault: `getConfig` is not `GetConfig`.
  auto bad = sink.item(*json::parse(R"({"id":"1","type":"getConfig","deviceId":"device-1"})"));
  ASSERT_FALSE(bad);
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with the text.
  EXPECT_EQ(
      bad.error().message().rfind("protocol: undecodable device command: unknown variant `getConfig`", 0), 0u)
      << bad.error().message();
  // Command 2 names another device and command 3 names none. Both are passed over without an
  // error, so item still succeeds, and each leaves one line in the log.
  for (const char* other :
       {R"({"id":"2","type":"StopAgent","deviceId":"device-2"})", R"({"id":"3","type":"StopAgent"})"})
    EXPECT_TRUE(sink.item(*json::parse(other)));
  EXPECT_EQ(logs.count("ignoring a device command for another device"), 2u);
  EXPECT_EQ(logs.count("remote command received"), 0u);
}

TEST_F(RemoteCommands, EachCommandRunsOnAThreadOfItsOwnNamedZarvoCommand) {
  zarvo_core::logs::Capture logs;
  remote::CommandSink sink(app(), "http://127.0.0.1:1/graphql");
  sink.connected("device-1");
  // The doubled braces are fmt's escapes for single ones in the JSON; only the `{}` after "id" is
  // filled in.
  for (const char* id : {"a", "b"})
    ASSERT_TRUE(sink.item(
        *json::parse(fmt::format(R"({{"id":"{}","type":"GetConfig","deviceId":"device-1"}})", id))));
  // (Their reports find no back office; the threads are done once they have said so.)
  ASSERT_TRUE(zarvo_test::wait_until([&] { return logs.count("could not report the result") == 2; }));
  for (const auto& e : logs.find("remote command received"))
    EXPECT_EQ(e.thread, "zarvo-command") << *e.field("id");
}

// A key that is set reads "[redacted]", an empty one stays "" and a missing token stays null, so
// the reader can tell set from unset without seeing a value.
TEST_F(RemoteCommands, GetConfigHidesTheKeys) {
  // (An empty admin key next to an admin address is refilled with the build's when loaded.)
  save([](AppConfig& c) {
    c.api_key = "secret-api-key";
    c.admin_url = "";
    c.admin_key = "";
  });
  auto r = run(DeviceCommandType::GetConfig);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->find("\"apiKey\": \"[redacted]\""), std::string::npos) << *r;
  EXPECT_NE(r->find("\"adminKey\": \"\""), std::string::npos);
  EXPECT_NE(r->find("\"token\": null"), std::string::npos);
  // Searches the whole output, so the key would also be found under a field the checks above do
  // not name.
  EXPECT_EQ(r->find("secret-api-key"), std::string::npos);

  // This starts from the defaults again, so the first key is gone and the two secrets left out
  // before are now the ones set.
  save([](AppConfig& c) {
    c.admin_key = "secret-admin";
    c.http.token = "secret-token";
  });
  r = run(DeviceCommandType::GetConfig);
  ASSERT_TRUE(r);
  EXPECT_NE(r->find("\"adminKey\": \"[redacted]\""), std::string::npos);
  EXPECT_NE(r->find("\"token\": \"[redacted]\""), std::string::npos);
}

TEST_F(RemoteCommands, TestPrintReportsEveryPrinter) {
  zarvo_test::LoopbackPrinter up;
  // The inactive station prints to the same endpoint as k1, so the ticket count of that one
  // printer shows whether it was wrongly included.
  auto inactive = zarvo_test::kitchen_station("quiet", up.endpoint());
  inactive.active = false;
  save([&](AppConfig& c) {
    c.printers = {zarvo_test::kitchen_station("k1", up.endpoint()),
                  zarvo_test::kitchen_station(
                      "down", zarvo_core::models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port())),
                  inactive};
  });
  // A missing payload and a blank one both mean all active printers. Each round sends k1 one
  // ticket, which makes the two awaited after the loop.
  for (std::optional<std::string> payload :
       {std::optional<std::string>{}, std::optional<std::string>{"   "}}) {
    auto r = run(DeviceCommandType::TestPrint, payload);
    ASSERT_TRUE(r) << r.error();
    auto list = json::parse(*r);
    ASSERT_TRUE(list && list->is_array());
    // Three stations are configured, but only k1 and down are active, so two entries come back.
    ASSERT_EQ(list->as_array().size(), 2u) << *r;
    const auto& ok = list->as_array()[0];
    // Writing the parsed entry out again drops the reply's layout, so the comparison covers every
    // field and value but not the spacing.
    EXPECT_EQ(
        json::write(ok),
        fmt::format(
            R"({{"active":true,"error":null,"id":"k1","ok":true,"station":"Kitchen k1","target":"{}"}})",
            zarvo_core::models::Endpoint::describe(up.endpoint())));
    // A printer that cannot be reached is an entry with ok false and an error text; the command as
    // a whole still succeeds.
    const auto& down = list->as_array()[1];
    EXPECT_EQ(down.find("ok")->as_bool(), false);
    EXPECT_TRUE(down.find("error")->is_string());
  }
  EXPECT_TRUE(up.wait_for_tickets(2));

  // Naming a printer by its id prints even when it is inactive: two tickets from the loop and this
  // one make three.
  auto one = run(DeviceCommandType::TestPrint, "quiet");
  ASSERT_TRUE(one) << one.error();
  EXPECT_NE(one->find("\"id\": \"quiet\""), std::string::npos);
  EXPECT_TRUE(up.wait_for_tickets(3));

  // The id is trimmed before the lookup, which is why the message quotes `nope` without the
  // spaces.
  auto unknown = run(DeviceCommandType::TestPrint, " nope ");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no printer with id `nope` is configured on this till");

  // With nothing to print to, the command fails with a message instead of returning an empty list.
  save([](AppConfig& c) { c.printers = {}; });
  EXPECT_EQ(run(DeviceCommandType::TestPrint).error(), "this till has no active printers configured");
}

TEST_F(RemoteCommands, AgentQueueCacheAndKeyCommandsWithoutABackOffice) {
  EXPECT_EQ(run(DeviceCommandType::StopAgent).error(), "The agent is not running.");
  // A configuration that cannot start is refused with its problems, and nothing starts.
  save([](AppConfig& c) { c.api_key = ""; });
  auto reload = run(DeviceCommandType::ReloadConfig);
  ASSERT_FALSE(reload);
  EXPECT_FALSE(reload.error().empty());
  // The first star unwraps the result of the lock and the second reaches the slot behind it, which
  // must still be empty after the refused reload.
  EXPECT_FALSE(**state.agent.lock());

  EXPECT_EQ(run(DeviceCommandType::ClearQueue), "0 ticket(s) discarded");

  // Purging caches is an operation of a window, so the main window has to be open first.
  ASSERT_TRUE(shell.create_window(windows::main_window_spec()));
  EXPECT_EQ(run(DeviceCommandType::ClearCache), "web cache cleared");

  EXPECT_EQ(run(DeviceCommandType::SetApiKey).error(), "no key supplied");
  // A payload of blanks counts as no key at all, so it cannot overwrite the stored one.
  EXPECT_EQ(run(DeviceCommandType::SetApiKey, "  ").error(), "no key supplied");
  save([](AppConfig& c) { c.api_key = "same"; });
  // The key is trimmed before it is compared, so " same " equals the stored "same" and the command
  // succeeds without changing anything.
  EXPECT_EQ(run(DeviceCommandType::SetApiKey, " same "), "that key is already in use; nothing changed");

  // There is no month 13 and no day 40, so this payload is refused.
  auto bad_query = run(DeviceCommandType::TailLogs, "2024-13-40");
  ASSERT_FALSE(bad_query);
}

TEST_F(RemoteCommands, SystemStatusReadsTheSystemAndAnUnreachableBackOffice) {
  save([](AppConfig& c) {
    // Nothing listens on a closed port, so the back office is unreachable without a real network
    // being involved.
    c.api_url = fmt::format("http://127.0.0.1:{}/graphql", zarvo_test::closed_port());
    c.api_key = "k1";
  });
  auto r = run(DeviceCommandType::SystemStatus);
  ASSERT_TRUE(r) << r.error();
  auto v = json::parse(*r);
  ASSERT_TRUE(v && v->is_object());
  std::vector<std::string> keys;
  for (const auto& m : v->as_object()) keys.push_back(m.key);
  // Comparing whole vectors fixes the order of the keys as well as the set; a new key in the
  // status has to be added here.
  EXPECT_EQ(keys, (std::vector<std::string>{"agentVersion", "api", "cpu", "host", "memory"}));
  EXPECT_EQ(v->find("agentVersion")->as_string(), shell.package().version);
  const auto* api = v->find("api");
  // An unreachable back office is a finding in the status and not a failure of the command, and
  // the latency is still given as a whole number.
  EXPECT_FALSE(api->find("reachable")->as_bool());
  EXPECT_EQ(api->find("error")->as_string().rfind("network: ", 0), 0u) << api->find("error")->as_string();
  EXPECT_TRUE(api->find("latencyMs")->is_integer());
  EXPECT_EQ(v->find("cpu")->find("cores")->as_uint(), std::thread::hardware_concurrency());
  const auto* mem = v->find("memory");
  const auto proc = sysinfo::memory();
  ASSERT_TRUE(proc);
  // Total memory is the same in both readings and can be compared exactly. Used memory moves
  // between them, so it is only required to be above zero.
  EXPECT_EQ(mem->find("totalBytes")->as_uint(), proc->total_bytes);
  EXPECT_GT(mem->find("usedBytes")->as_uint(), 0u);
  EXPECT_EQ(v->find("host")->find("hostname")->as_string(), *sysinfo::hostname());
}

TEST(SystemInformation, ReadsProcFiles) {
  zarvo_test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "proc");
  // The figures are in kB. 16777216 kB is 16 GiB; used is the total less MemAvailable, 8388608 kB
  // or 8 GiB, and the tiny MemFree shows that field is not the one taken. Used swap is 100 - 40 =
  // 60 kB.
  zarvo_test::write_file(dir.path() / "proc/meminfo",
                         "MemTotal:       16777216 kB\nMemFree:  1 kB\nMemAvailable:    8388608 kB\n"
                         "SwapTotal: 100 kB\nSwapFree: 40 kB\n");
  // Two cores are expected from the lines cpu0 and cpu1; the line `cpu`, which sums them up, must
  // not be counted as a third.
  zarvo_test::write_file(dir.path() / "proc/stat",
                         "cpu  10 0 10 70 10 0 0 0 0 0\ncpu0 1 0 1 1 1\ncpu1 1 0 1 1 1\nintr 1\n");
  zarvo_test::write_file(dir.path() / "proc/uptime", "12345.67 999.0\n");
  zarvo_test::write_file(dir.path() / "os-release",
                         "NAME=X\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  const sysinfo::Sources s{dir.path() / "proc", dir.path() / "os-release"};
  auto m = sysinfo::memory(s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total_bytes, 16ull << 30);
  EXPECT_EQ(m->used_bytes, 8ull << 30);
  EXPECT_EQ(m->swap_total_bytes - m->swap_free_bytes, 60u * 1024);
  EXPECT_EQ(sysinfo::cores(s), 2u);
  // The fraction of 12345.67 seconds is cut off, not rounded up.
  EXPECT_EQ(sysinfo::uptime_seconds(s), 12345u);
  EXPECT_EQ(sysinfo::os_version(s), "Debian GNU/Linux 12 (bookworm)");
  // The pairs are busy and total time at two moments: busy grows by 45 - 20 = 25 while the total
  // grows by 200 - 100 = 100, which is 25 percent.
  EXPECT_DOUBLE_EQ(sysinfo::usage_percent({20, 100}, {45, 200}), 25.0);
  // With no time between the readings there is nothing to divide by, and the answer is NaN, which
  // callers have to expect.
  EXPECT_TRUE(std::isnan(sysinfo::usage_percent({20, 100}, {20, 100})));
  EXPECT_DOUBLE_EQ(sysinfo::one_decimal(33.35), 33.4);
  EXPECT_DOUBLE_EQ(sysinfo::one_decimal(50.0), 50.0);
}

// ---- Round trips through the back office ------------------------------------------------------

class RemoteChannel : public RemoteCommands {
 protected:
  zarvo_test::BackOffice office;

  // The channel lives as long as the process in the application; a test's ends with the test.
  void TearDown() override {
    // TearDown runs before any member is destroyed, so the channel's thread is joined while the
    // office, shell and state still exist. The flag is cleared before the join, which would
    // otherwise wait for a thread that was never told to stop.
    auto slot = state.control_channel.lock();
    if (slot && **slot) {
      (**slot)->running->store(false);
      if ((**slot)->handle && (**slot)->handle->joinable()) (**slot)->handle->join();
    }
  }

  // Both addresses lead to the simulator. The default key "k1" is what makes this till
  // "device-k1", the name the tests publish to.
  void configure(const std::string& api_key = "k1") {
    save([&](AppConfig& c) {
      c.api_url = office.url();
      c.admin_url = office.url();
      c.api_key = api_key;
      c.admin_key = zarvo_test::BackOffice::access_value();
    });
  }
  // Publishes a command record to the device until the channel is listening (the first publish
  // may come before the subscription is acknowledged).
  void publish(const std::string& device, const std::string& record) {
    // The record travels as text inside JSON, as AWSJSON asks, so it is written as a string value;
    // that quotes and escapes it.
    auto r = zarvo_test::graphql(
        office, "mutation($d: ID!, $c: AWSJSON!){ publishDeviceCommand(deviceId: $d, command: $c){ id } }",
        *json::parse(fmt::format(R"({{"d":{},"c":{}}})", json::write(json::Value(device)),
                                 json::write(json::Value(record)))));
    ASSERT_TRUE(r) << r.error().message();
  }
  // The report of command `id`, waiting (bounded) for it.
  std::optional<json::Value> report(const std::string& id, std::chrono::seconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // Looks through the calls the simulator has recorded so far, so a report that came in before
      // this was called is found as well.
      for (const auto& c : zarvo_test::calls(office, "Mutation.reportDeviceCommand"))
        if (c.find("id") && c.find("id")->as_string() == id) return c;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // Polls the captured log and gives false after 20 seconds, leaving it to the caller to fail the
  // test.
  bool wait_listening(const zarvo_core::logs::Capture& logs) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (logs.count("listening for control commands") > 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST_F(RemoteChannel, CommandsPublishedForTheTillRunAndAreReported) {
  ZARVO_REQUIRE_BACKOFFICE(office);
  // The capture has to exist before the channel is opened, or the line that wait_listening looks
  // for could be missed.
  zarvo_core::logs::Capture logs;
  configure();
  auto opened = remote::ensure_control_channel(app());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(*opened);
  EXPECT_EQ(remote::ensure_control_channel(app()), false);  // one channel per process
  ASSERT_TRUE(wait_listening(logs));
  EXPECT_EQ(logs.find("listening for control commands").at(0).field("device"), "device-k1");

  publish("device-k1", R"({"id":"cfg","type":"GetConfig"})");
  publish("device-k1", R"({"id":"stop","type":"StopAgent","payload":null})");
  publish("device-k1", R"({"id":"conn","type":"TestConnection"})");
  // The unreadable record is followed by more commands, so the report of key-bad also shows that
  // the channel survives it.
  publish("device-k1", R"({"id":"lower","type":"getconfig"})");
  publish("device-other", R"({"id":"other","type":"GetConfig"})");
  publish("device-k1", R"({"id":"key-bad","type":"SetApiKey","payload":"reject-me"})");

  auto cfg = report("cfg");
  ASSERT_TRUE(cfg);
  EXPECT_TRUE(cfg->find("ok")->as_bool());
  EXPECT_NE(cfg->find("output")->as_string().find("\"apiKey\": \"[redacted]\""), std::string::npos);
  auto stop = report("stop");
  ASSERT_TRUE(stop);
  EXPECT_FALSE(stop->find("ok")->as_bool());
  EXPECT_EQ(stop->find("output")->as_string(), "The agent is not running.");
  auto conn = report("conn");
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->find("output")->as_string(), "authenticated, branch b1");
  auto bad = report("key-bad");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->find("ok")->as_bool());
  EXPECT_EQ(
      bad->find("output")->as_string().rfind("that key was rejected, so the old one is still in place: ", 0),
      0u)
      << bad->find("output")->as_string();
  // Reads the file back from disk: the rejected key must not have been stored even for a moment
  // that a restart could pick up.
  EXPECT_EQ(AppConfig::load(zarvo_core::config::config_path())->api_key, "k1");

  // The rotation that works: verified, stored, and the key never reaches the log.
  publish("device-k1", R"({"id":"key-good","type":"SetApiKey","payload":"  k2@b7  "})");
  // The spaces around the key are removed before it is verified and stored, and the simulator
  // answers for branch b7.
  auto good = report("key-good");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->find("output")->as_string(), "key replaced and verified against branch b7");
  EXPECT_EQ(AppConfig::load(zarvo_core::config::config_path())->api_key, "k2@b7");

  // Nothing was reported for the unreadable record or the other device's command.
  EXPECT_FALSE(report("lower", 1s));
  // Commands published later have been reported by now, so one second of silence is enough in
  // place of the usual 20.
  EXPECT_FALSE(report("other", 1s));
  for (const auto& e : logs.events())
    for (const auto& [k, v] : e.fields) EXPECT_EQ(v.find("k2@b7"), std::string::npos) << e.message;
}

TEST_F(RemoteChannel, RestartWaitsForItsReport) {
  ZARVO_REQUIRE_BACKOFFICE(office);
  zarvo_core::logs::Capture logs;
  configure();
  remote::App a = app();
  // Shortens the wait for the test only; the text of the report is fixed and still speaks of 2
  // seconds.
  a.restart_delay = 200ms;
  remote::CommandSink sink(a, office.url());
  sink.connected("device-k1");
  ASSERT_TRUE(sink.item(*json::parse(R"({"id":"rs","type":"RestartAgent","deviceId":"device-k1"})")));
  auto r = report("rs");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->find("output")->as_string(), "restarting in 2 seconds");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The restart follows the report on a thread of its own, so it may not have happened yet when
  // the report is seen.
  while (shell.restarts() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(shell.restarts(), 1u);
  // The single-instance hold is given up once, so that a restarted process can take it.
  EXPECT_EQ(shell.releases(), 1u);
  EXPECT_EQ(logs.count("restarting before the command's report was sent"), 0u);
}

// Command threads are detached: one that marks its report while the process exits must find
// the gate alive (the sanitizers see the exit's destructors tear it down under the thread). The
// flag is relaxed so that, as with a real thread, nothing orders the marks before the exit.
TEST(ReportGate, ACommandThreadMarkingItsReportWhileTheProcessExitsFindsItAlive) {
  // This style runs the test binary afresh for the child process, so the child does not inherit a
  // copy of a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 is required, so a crash or a sanitizer's abort during the exit fails the test.
  EXPECT_EXIT(
      {
        static std::atomic<bool> marked{false};
        std::thread([] {
          // Never ends by itself: the process exits while marks are still being made. The flag is
          // static, so the thread needs no reference into the stack of the code that started it.
          for (int n = 0;; ++n) {
            remote::detail::reports().mark_sent("c" + std::to_string(n));
            marked.store(true, std::memory_order_relaxed);
          }
        }).detach();
        while (!marked.load(std::memory_order_relaxed)) std::this_thread::yield();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(RemoteCommands, NoChannelWithoutRemoteControlSettings) {
  zarvo_core::logs::Capture logs;
  save([](AppConfig& c) {
    c.admin_url = "";
    c.admin_key = "";
    c.api_key = "k";
  });
  // Missing settings are not an error: the call says false, meaning no channel was opened. Nothing
  // is remembered, so the second call checks again and logs a second line.
  EXPECT_EQ(remote::ensure_control_channel(app()), false);
  EXPECT_EQ(remote::ensure_control_channel(app()), false);
  EXPECT_EQ(logs.count("remote control is not configured; not opening the control channel"), 2u);
  EXPECT_FALSE(**state.control_channel.lock());
}

}  // namespace
}  // namespace zarvo_pos
