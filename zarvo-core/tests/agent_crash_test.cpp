// The whole agent killed at random moments while the back office publishes orders. The AppSync
// simulator publishes a steady stream of orders for branch b1; a child process runs the real
// agent (order stream, pump, print service, spool) with a kitchen and a bar station on loopback
// printers, and is killed with SIGKILL again and again, now during its start-up, now while
// orders flow. After each kill the spool is read as the next start will find it. At the end a
// last run prints what is left, and the spool, the log and the printers' bytes must agree:
//
// - every order the spool ever held (a note, a ticket or its key in the printed-orders record)
//   printed each of its two tickets at least once;
// - a ticket printed twice only because a kill cut its send short: its first copy is the last
//   ticket its printer received before that kill;
// - no file in the spool is ever empty or unreadable.
//
// An order the back office published while no agent listened, or that a kill caught before the
// spool knew of it, is never printed: the stream has no replay, and that is not a loss here.
//
// Settings (environment): ZARVO_AGENT_CRASH_KILLS (6), ZARVO_AGENT_CRASH_SEED (2027),
// ZARVO_AGENT_CRASH_PACE_MS between two published orders (20). bench/agent-crash.sh runs it long.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "agent/agent.hpp"
#include "json/read.hpp"
#include "logs/dates.hpp"
#include "logs/file.hpp"
#include "logs/log.hpp"
#include "support/backoffice.hpp"
#include "support/builders.hpp"
#include "support/child_process.hpp"
#include "support/loopback_printer.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace zarvo_core;
using namespace std::chrono_literals;
using zarvo_test::LoopbackPrinter;

namespace {

constexpr const char* kDirVariable = "ZARVO_AGENT_CRASH_DIR";
constexpr const char* kUrlVariable = "ZARVO_AGENT_CRASH_URL";
constexpr const char* kKitchenVariable = "ZARVO_AGENT_CRASH_KITCHEN";
constexpr const char* kBarVariable = "ZARVO_AGENT_CRASH_BAR";
constexpr std::string_view kIdPrefix = "crash-";
constexpr std::size_t kIdDigits = 6;

int setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

std::string order_id(int n) { return fmt::format("{}{:0{}}", kIdPrefix, n, kIdDigits); }

// The numbers of every order id the text names.
std::set<int> ids_in(std::string_view text) {
  std::set<int> out;
  for (auto at = text.find(kIdPrefix); at != std::string_view::npos; at = text.find(kIdPrefix, at + 1)) {
    const auto digits = text.substr(at + kIdPrefix.size(), kIdDigits);
    if (digits.size() != kIdDigits) break;
    int n = 0;
    bool ok = true;
    for (char c : digits) {
      ok = ok && c >= '0' && c <= '9';
      n = n * 10 + (c - '0');
    }
    if (ok) out.insert(n);
  }
  return out;
}

// What the spool holds when nothing runs: the orders it names anywhere, and its broken files.
// Unfinished temporary files (*.tmp) are the next start's to remove and count for neither.
struct SpoolLook {
  std::set<int> orders;
  std::vector<std::string> corrupt;
};

SpoolLook look_at(const fs::path& spool) {
  SpoolLook look;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(spool, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file() || it->path().filename().string().ends_with(".tmp")) continue;
    const std::string text = zarvo_test::read_file(it->path());
    if (text.empty() || !json::parse(text)) look.corrupt.push_back(it->path().string());
    look.orders.merge(ids_in(text));
  }
  return look;
}

std::string read_logs(const fs::path& dir) {
  std::string all;
  for (const auto& [name, path] : logs::dated_files(dir)) all += zarvo_test::read_file(path);
  return all;
}

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The order ids on the lines of the log that carry `message`.
std::set<int> ids_on_lines(std::string_view log, std::string_view message) {
  std::set<int> out;
  for (auto at = log.find(message); at != std::string_view::npos; at = log.find(message, at + 1)) {
    const auto end = log.find('\n', at);
    out.merge(ids_in(log.substr(at, end == std::string_view::npos ? end : end - at)));
  }
  return out;
}

// Every ticket a printer received, with the run of the agent that sent it.
struct Printed {
  int id = -1;  // -1: cut off before the item's name
  int run = 0;
};

}  // namespace

// The child's body: run only when the crash test starts this program with ZARVO_AGENT_CRASH_DIR.
TEST(AgentCrash, ChildBody) {
  const char* dir = std::getenv(kDirVariable);
  if (!dir) GTEST_SKIP() << "the body of the agent crash test's child process";
  const fs::path base(dir);
  logs::set_stderr(false);
  logs::install(logs::LogFile::open(base / "logs", logs::today_local));
  service::ServiceConfig config;
  config.spool_dir = base / "spool";
  config.retry_base = 10ms;
  config.retry_max = 50ms;
  const auto port = [](const char* name) { return static_cast<std::uint16_t>(std::atoi(std::getenv(name))); };
  std::vector<models::PrinterConfig> stations = {
      zarvo_test::kitchen_station("kitchen", models::Endpoint::socket("127.0.0.1", port(kKitchenVariable)),
                                  {"food"}),
      zarvo_test::kitchen_station("bar", models::Endpoint::socket("127.0.0.1", port(kBarVariable)),
                                  {"drink"}),
  };
  auto started = agent::Agent::start_with(api::auth::Credentials::create(std::getenv(kUrlVariable), "k1"),
                                          config, stations, std::make_shared<service::SystemTransports>());
  ASSERT_TRUE(started) << started.error().message();
  // Runs until killed; the last run ends once everything waiting has printed.
  const bool last_run = fs::exists(base / "finish");
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    agent::AgentEvent e;
    if (started->events.recv_timeout(50ms, e) == channel::RecvStatus::Item) {
      const auto* s = e.get_if<agent::AgentEvent::Subscription>();
      if (s && std::holds_alternative<api::subscription::SubscriptionEvent::Connected>(s->value))
        zarvo_test::write_file(base / "subscribed", "1");  // orders reach this run from now on
    }
    if (last_run && started->agent.queue_depth() == 0) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "tickets still waiting";
  }
  started->agent.stop();
  zarvo_test::write_file(base / "done", "1");
}

TEST(AgentCrash, KilledAtRandomWhileOrdersArriveNothingTheSpoolHeldIsLost) {
  zarvo_test::BackOffice office;
  ZARVO_REQUIRE_BACKOFFICE(office);
  const int kills = setting("ZARVO_AGENT_CRASH_KILLS", 6);
  const auto seed = static_cast<std::uint32_t>(setting("ZARVO_AGENT_CRASH_SEED", 2027));
  const auto pace = std::chrono::milliseconds(setting("ZARVO_AGENT_CRASH_PACE_MS", 20));
  std::mt19937 rng(seed);

  zarvo_test::TempDir dir;
  LoopbackPrinter kitchen, bar;
  // Set once, before the publisher starts: every child inherits them.
  zarvo_test::ScopedEnv env_dir(kDirVariable, dir.path().string());
  zarvo_test::ScopedEnv env_url(kUrlVariable, office.url());
  zarvo_test::ScopedEnv env_kitchen(kKitchenVariable, std::to_string(kitchen.port()));
  zarvo_test::ScopedEnv env_bar(kBarVariable, std::to_string(bar.port()));

  std::atomic<bool> publishing{true};
  std::atomic<int> published{0};
  std::thread publisher([&] {
    for (int n = 1; publishing.load(); ++n) {
      const std::string id = order_id(n);
      auto o = zarvo_test::order(
          id, fmt::format("{}", n),
          {zarvo_test::item("Dish " + id, 1, {"food"}), zarvo_test::item("Drink " + id, 1, {"drink"})});
      if (office.publish("b1", zarvo_test::order_json(o))) published.fetch_add(1);
      std::this_thread::sleep_for(pace);
    }
  });

  const std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").string(),
                                         "--gtest_filter=AgentCrash.ChildBody"};
  std::set<int> held;  // every order the spool named after some kill
  std::vector<std::string> corrupt;
  // Per printer, how many tickets it had when each run ended.
  std::vector<std::size_t> kitchen_ends, bar_ends;
  const auto settle = [&] {
    // A killed agent's connections end with it; wait until the printers have seen them end.
    for (LoopbackPrinter* p : {&kitchen, &bar})
      EXPECT_TRUE(zarvo_test::wait_until([&] { return p->connections().size() == p->accepted(); }));
    kitchen_ends.push_back(kitchen.tickets().size());
    bar_ends.push_back(bar.tickets().size());
  };

  for (int k = 0; k < kills; ++k) {
    fs::remove(dir / "subscribed");
    zarvo_test::ChildProcess child;
    ASSERT_EQ(child.start(argv, dir / "child.out"), "");
    if (rng() % 4 == 0) {
      // During start-up: the repair of what the last kill interrupted, the replay, the sign-in.
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
    } else {
      ASSERT_TRUE(zarvo_test::wait_until([&] { return fs::exists(dir / "subscribed"); }, 30s))
          << "run " << k << " never subscribed";
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 800));
    }
    ASSERT_TRUE(child.running()) << "run " << k
                                 << " ended before its kill: " << zarvo_test::read_file(dir / "child.out");
    child.kill();
    settle();
    const auto look = look_at(dir / "spool");
    held.insert(look.orders.begin(), look.orders.end());
    corrupt.insert(corrupt.end(), look.corrupt.begin(), look.corrupt.end());
  }

  publishing.store(false);
  publisher.join();
  zarvo_test::write_file(dir / "finish", "1");
  {
    zarvo_test::ChildProcess last;
    ASSERT_EQ(last.start(argv, dir / "child.out"), "");
    ASSERT_TRUE(zarvo_test::wait_until([&] { return !last.running(); }, 180s));
    ASSERT_TRUE(fs::exists(dir / "done")) << zarvo_test::read_file(dir / "child.out");
  }
  settle();
  {
    const auto look = look_at(dir / "spool");
    held.insert(look.orders.begin(), look.orders.end());
    corrupt.insert(corrupt.end(), look.corrupt.begin(), look.corrupt.end());
  }
  EXPECT_TRUE(corrupt.empty()) << fmt::format("{}", fmt::join(corrupt, "\n"));
  const std::string child_out = zarvo_test::read_file(dir / "child.out");
  EXPECT_EQ(child_out.find("Sanitizer"), std::string::npos) << child_out;
  EXPECT_EQ(child_out.find("runtime error"), std::string::npos) << child_out;

  const std::string log = read_logs(dir / "logs");
  // Whatever the log says was queued the spool held, even if no kill came while it was there.
  held.merge(ids_on_lines(log, "ticket queued"));
  const std::set<int> received = ids_on_lines(log, "order received");

  // Each printer's tickets by order, in the order they arrived, with the run that sent them.
  std::size_t duplicates = 0, tickets = 0;
  std::set<int> lost;
  const auto check_printer = [&](const LoopbackPrinter& printer, const std::vector<std::size_t>& ends,
                                 std::string_view what) {
    std::map<int, std::vector<std::size_t>> copies;  // order -> positions among the tickets
    const auto all = printer.tickets();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto ids = ids_in(all[i]);
      EXPECT_LE(ids.size(), 1u) << what << " ticket " << i << " names two orders";
      if (!ids.empty()) copies[*ids.begin()].push_back(i);
    }
    const auto run_of = [&](std::size_t i) {
      return static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), i) - ends.begin());
    };
    for (const auto& [n, at] : copies) {
      EXPECT_TRUE(held.contains(n)) << what << " printed " << order_id(n) << ", which the spool never named";
      ASSERT_LE(at.size(), 2u) << what << " printed " << order_id(n) << " " << at.size() << " times";
      if (at.size() == 2) {
        ++duplicates;
        // The first copy went out just before a kill and was sent again after it.
        const std::size_t run = run_of(at[0]);
        EXPECT_LT(run, static_cast<std::size_t>(kills))
            << what << " " << order_id(n) << " twice in the last run";
        EXPECT_EQ(at[0] + 1, ends[run])
            << what << " " << order_id(n) << ": its first copy was not the send a kill cut";
        EXPECT_GT(run_of(at[1]), run) << what << " " << order_id(n) << " twice in one run";
      }
    }
    for (int n : held) {
      ++tickets;
      if (!copies.contains(n)) {
        lost.insert(n);
        ADD_FAILURE() << what << " never printed " << order_id(n) << ", which the spool held";
      }
    }
  };
  check_printer(kitchen, kitchen_ends, "the kitchen");
  check_printer(bar, bar_ends, "the bar");

  const std::string figures = fmt::format(
      "agent crash: seed={} kills={} published={} received={} held={} tickets={} duplicates={} "
      "corrupt={} lost={} resubmitted={} dropped={}",
      seed, kills, published.load(), received.size(), held.size(), tickets, duplicates, corrupt.size(),
      lost.size(), count_of(log, "interrupted order resubmitted"),
      count_of(log, "interrupted order dropped"));
  std::cout << figures << std::endl;
  RecordProperty("figures", figures);
  EXPECT_GT(held.size(), 0u) << "no order reached the agent";
}
