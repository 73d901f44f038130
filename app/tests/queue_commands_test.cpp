// The queue commands against real spool folders and a private CUPS scheduler with held jobs, and
// the spooler cleaner's schedule on the manual clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/clock.hpp"
#include "config/app_config.hpp"
#include "logs/capture.hpp"
#include "spool/queue.hpp"
#include "support/builders.hpp"
#include "support/command_harness.hpp"
#include "support/cups_server.hpp"
#include "support/loopback_printer.hpp"
#include "support/sandbox.hpp"
#include "till/queue.hpp"
#include "transport/spooler.hpp"

namespace zarvo_pos {
namespace {

using namespace std::chrono_literals;
using zarvo_core::QueuedJob;
using zarvo_core::SpoolQueue;
using zarvo_core::config::AppConfig;
using zarvo_core::models::Endpoint;
using zarvo_core::models::PrinterConfig;
using zarvo_pos_test::CommandHarness;
using zarvo_pos_test::json_text;
namespace logs = zarvo_core::logs;

// Writes a configuration and job files into a sandbox, runs the queue commands, then checks both
// the reply and what is left in the folders. Rows come from the spool's waiting and failed folders
// and from the OS queues of the configured spooler stations; the configuration turns a job's
// station id into a name. OS queues are either real ones on a private CUPS scheduler or shell
// scripts placed first on PATH. The cleaner tests need no dispatcher: they call the cleaning pass
// directly, or run its thread on a clock moved by hand, which must be shut down before the thread
// is joined.
PrinterConfig station(std::string id, std::string name, Endpoint endpoint) {
  auto p = zarvo_test::station(std::move(id), std::move(name), true, std::move(endpoint));
  p.channel_id = "*";
  return p;
}

// Starts from the defaults, so only the printers differ. An ASSERT here returns from this helper
// alone: a failed write marks the test as failed, but the caller goes on.
void save(const CommandHarness& h, std::vector<PrinterConfig> printers) {
  auto config = AppConfig::defaults();
  config.printers = std::move(printers);
  ASSERT_TRUE(AppConfig::save(config, h.sandbox.data_dir() / "config.json"));
}

// Opens a handle of the test's own on the folder the commands use, so that jobs can be planted and
// looked at behind their back.
SpoolQueue spool(const CommandHarness& h) { return *SpoolQueue::open(h.sandbox.data_dir() / "spool"); }

// The job id is built from the arguments: seq 1, station `k1` and order `o1` give
// `000000000001-k1-o1`, and the order number becomes `No1`. The tests name jobs by these ids, so a
// change to the arguments changes the ids they must ask for.
QueuedJob job(std::uint64_t seq, std::string station, std::string order, std::uint32_t attempts = 0,
              std::chrono::seconds age = 0s) {
  auto j = QueuedJob::create(station, Endpoint::socket("127.0.0.1", 9), false, {'x'}, "1x Tea", order,
                             "N" + order, seq);
  j.attempts = attempts;
  // The extra 100 ms keep the age in whole seconds steady: 90 s is stored as 90.1 s ago and still
  // reads 90 if the listing comes within the next 900 ms. They also keep an age of 0 from lying in
  // the future.
  j.queued_at_ms = zarvo_core::clock::unix_now_ms() - static_cast<std::uint64_t>(age.count()) * 1000 - 100;
  return j;
}

// With neither a configuration nor a spool folder written, the commands answer as for an empty
// queue. Discarding a job that does not exist counts as done.
TEST(QueueCommands, NothingAnywhere) {
  CommandHarness h;
  EXPECT_EQ(h.ok("queue_list"), "[]");
  EXPECT_EQ(h.ok("queue_clear"), "0");
  EXPECT_EQ(h.ok("queue_discard", R"({"id":"000000000001-k1-o1"})"), "null");
}

TEST(QueueCommands, SpoolRowsComeWaitingThenFailedWithTheirStations) {
  CommandHarness h;
  // Two stations share the id `k1`, and the rows must carry the name of the first, `Grill`. No
  // station has the id `gone`, so that job's row shows the id itself.
  save(h, {station("k1", "Grill", Endpoint::socket("127.0.0.1", 9)),
           station("k1", "Grill again", Endpoint::builtin())});
  auto q = spool(h);
  // Job 2 is written before job 1, yet job 1 must be listed first: it has the lower number and the
  // earlier queue time, so the order of writing does not count.
  ASSERT_TRUE(q.write_atomic(q.pending_dir(), job(2, "gone", "o2")));
  ASSERT_TRUE(q.write_atomic(q.pending_dir(), job(1, "k1", "o1", 0, 90s)));
  ASSERT_TRUE(q.write_atomic(q.failed_dir(), job(3, "k1", "o3", 19)));

  EXPECT_EQ(
      h.ok("queue_list"),
      R"([{"id":"000000000001-k1-o1","source":"waiting","station":"Grill","queueName":null,"orderNumber":"No1","summary":"1x Tea","ageSecs":90,"attempts":0},)"
      R"({"id":"000000000002-gone-o2","source":"waiting","station":"gone","queueName":null,"orderNumber":"No2","summary":"1x Tea","ageSecs":0,"attempts":0},)"
      R"({"id":"000000000003-k1-o3","source":"failed","station":"Grill","queueName":null,"orderNumber":"No3","summary":"1x Tea","ageSecs":0,"attempts":19}])");

  // Reprint: back to waiting, attempts from 0.
  EXPECT_EQ(h.ok("queue_reprint", R"({"id":"000000000003-k1-o3"})"), "null");
  // The reprinted job is last of three because it keeps its number, 3; its attempts drop from 19
  // to 0.
  auto pending = q.pending();
  ASSERT_EQ(pending->size(), 3u);
  EXPECT_EQ(pending->at(2).attempts, 0u);
  EXPECT_TRUE(q.failed()->empty());
  // Reprinting moves the job out of the failed folder, so a second try finds nothing to read.
  // Unlike a discard, that is an error.
  EXPECT_TRUE(h.error("queue_reprint", R"({"id":"000000000003-k1-o3"})")
                  .starts_with("spool queue: reading failed ticket "));

  EXPECT_EQ(h.ok("queue_discard", R"({"id":"000000000002-gone-o2"})"), "null");
  EXPECT_EQ(q.pending()->size(), 2u);
  // Capturing starts only now, so at(0) is the record of the clear below.
  logs::Capture cap;
  EXPECT_EQ(h.ok("queue_clear"), "2");
  EXPECT_EQ(cap.find("print queue cleared by the operator").at(0).field("cleared"), "2");
  EXPECT_EQ(h.ok("queue_list"), "[]");
}

TEST(QueueCommands, IdsThatCouldNameAnotherFileNeverReachOne) {
  CommandHarness h;
  save(h, {});
  // The file's bytes serve as the witness: from a folder inside the spool, `../../config` climbs
  // to the data directory where config.json lies.
  const auto config_before = zarvo_test::read_file(h.sandbox.data_dir() / "config.json");
  // A failed job whose file a traversal would hit if the id were used as it stands.
  std::filesystem::create_directories(h.sandbox.data_dir() / "spool");
  const std::string ids[] = {"",    ".",      "..",        "../../config", "../pending/x",
                             "a/b", "a\\\\b", "a\\u0000b", "/etc/passwd"};
  for (const auto& id : ids) {
    const std::string args = R"({"id":")" + id + R"("})";
    // The error repeats the id as the command read it, so the expected text has to go through JSON
    // decoding too.
    const std::string shown = json_text("\"" + id + "\"");
    EXPECT_EQ(h.error("queue_reprint", args), "spool queue: invalid job id `" + shown + "`") << id;
    EXPECT_EQ(h.error("queue_discard", args), "spool queue: invalid job id `" + shown + "`") << id;
  }
  EXPECT_EQ(zarvo_test::read_file(h.sandbox.data_dir() / "config.json"), config_before);
  // An id with a leading dash is an ordinary file name here; it reaches no tool.
  EXPECT_EQ(h.ok("queue_discard", R"({"id":"-a"})"), "null");
}

TEST(QueueCommands, AQueueThatCannotBeListedIsLeftOutWithAWarning) {
  CommandHarness h;
  // The name `-a` is refused as a queue name, which makes this station's queue unreadable while
  // the spool job of `k1` must still be listed.
  save(h, {station("s1", "Bad", Endpoint::spooler("-a")), station("k1", "Grill", Endpoint::builtin())});
  auto q = spool(h);
  ASSERT_TRUE(q.write_atomic(q.pending_dir(), job(1, "k1", "o1")));
  logs::Capture cap;
  // Called directly to get typed rows; the harness is still needed for its sandbox.
  auto rows = queue_commands::queue_list();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  auto warned = cap.find("could not read the OS print queue");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "zarvo_pos_lib");
  EXPECT_EQ(warned[0].field("printer"), "-a");
  EXPECT_EQ(warned[0].field("error"), "configuration error: invalid print queue name `-a`");
  // And a queue that cannot be cleared is not counted.
  EXPECT_EQ(h.ok("queue_clear"), "1");
  EXPECT_EQ(cap.count("could not clear the OS print queue"), 1u);
}

// One scheduler serves the whole suite, so queues and jobs left by one test are there for the
// next. The suite owns the pointer: it is set before the first SetUp runs and deleted after the
// last test.
class QueueWithCups : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new zarvo_test::CupsServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Standing in SetUp, a skip or fatal failure raised here keeps the test body from running.
  void SetUp() override { ZARVO_REQUIRE_CUPS(*server_); }
  static zarvo_test::CupsServer* server_;
};
zarvo_test::CupsServer* QueueWithCups::server_ = nullptr;

TEST_F(QueueWithCups, HeldSpoolerJobsAreListedCancelledOnlyWhenListedAndCleared) {
  // Held jobs stay in the queue until cancelled, which keeps the counts below steady. An empty
  // string from add_raw_queue means success.
  ASSERT_EQ(server_->add_raw_queue("zarvo-held", zarvo_test::closed_port(), /*held=*/true), "");
  zarvo_core::transport::spooler::SpoolerTransport lp("zarvo-held");
  ASSERT_TRUE(lp.send(std::vector<std::uint8_t>(10, 'x')));
  ASSERT_TRUE(lp.send(std::vector<std::uint8_t>(20, 'y')));
  // This listing is the reference: the ids and times in the rows below are compared with it.
  auto listed = *zarvo_core::transport::spooler::jobs("zarvo-held");
  ASSERT_EQ(listed.size(), 2u);

  CommandHarness h;
  // Two stations share the queue: its jobs show once per station.
  save(h, {station("b1", "Bar", Endpoint::spooler("zarvo-held")),
           station("b2", "Bar 2", Endpoint::spooler("zarvo-held"))});
  auto q = spool(h);
  ASSERT_TRUE(q.write_atomic(q.pending_dir(), job(1, "b1", "o1")));

  auto rows = queue_commands::queue_list();
  ASSERT_TRUE(rows) << rows.error();
  // Five rows: one waiting spool job, then two spooler jobs for each of the two stations.
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ(rows->at(0).source, "waiting");
  for (std::size_t i = 1; i < 5; ++i) {
    const auto& row = rows->at(i);
    EXPECT_EQ(row.source, "spooler");
    // Rows 1 and 2 are jobs 0 and 1 under `Bar`; rows 3 and 4 are the same two under `Bar 2`,
    // since (3 - 1) % 2 is 0 again.
    EXPECT_EQ(row.id, listed[(i - 1) % 2].id);
    EXPECT_EQ(row.station, i < 3 ? "Bar" : "Bar 2");
    EXPECT_EQ(row.queue_name, "zarvo-held");
    EXPECT_EQ(row.order_number, "");
    EXPECT_EQ(row.summary, listed[(i - 1) % 2].when);
    EXPECT_EQ(row.attempts, 0u);
    // Only an upper bound, because the jobs' times come from the scheduler and not from the test.
    EXPECT_LT(row.age_secs, 120u);
  }

  // Ids the queue does not list, and queue names a tool would read as options, are refused.
  EXPECT_EQ(h.error("queue_discard", R"({"id":"-a","queueName":"zarvo-held"})"),
            "could not cancel on `zarvo-held`: no job `-a` in this queue");
  EXPECT_EQ(h.error("queue_discard", R"({"id":"zarvo-held-99999","queueName":"zarvo-held"})"),
            "could not cancel on `zarvo-held`: no job `zarvo-held-99999` in this queue");
  EXPECT_EQ(h.error("queue_discard", R"({"id":"x","queueName":"-a"})"),
            "configuration error: invalid print queue name `-a`");
  // The three refusals above must have left both jobs alone.
  EXPECT_EQ(zarvo_core::transport::spooler::jobs("zarvo-held")->size(), 2u);

  EXPECT_EQ(h.ok("queue_discard", R"({"id":")" + listed[0].id + R"(","queueName":"zarvo-held"})"), "null");
  EXPECT_EQ(zarvo_core::transport::spooler::jobs("zarvo-held")->size(), 1u);

  // One spool job, plus the spooler job counted by the first station; the second finds none left.
  EXPECT_EQ(h.ok("queue_clear"), "2");
  EXPECT_TRUE(zarvo_core::transport::spooler::jobs("zarvo-held")->empty());
  EXPECT_TRUE(q.pending()->empty());
}

// Stand-ins for lpstat and cancel: every queue holds one job from the year 2000; each cancel is
// appended to a file.
class OldJobTools {
 public:
  // The scripts' folder comes first on PATH, so its lpstat and cancel win over the system's.
  OldJobTools() : path_("PATH", dir_.path().string() + ":/usr/bin:/bin") {
    // Asked `lpstat -o Old`, it prints a job `Old-1`; any other call prints nothing. The closing
    // `exit 0` is needed because the failed test would otherwise leave a non-zero status.
    script("lpstat", "[ \"$1\" = -o ] && echo \"$2-1 root 1024 Sat Jan  1 00:00:00 2000\"; exit 0");
    // All arguments go on one line, so a test that expects `Old-1` alone also shows that cancel
    // got no options.
    script("cancel", "echo \"$@\" >>\"" + (dir_ / "cancelled").string() + "\"");
  }
  // Before the first cancel the file does not exist, which reads as an empty text.
  std::string cancelled() const {
    auto f = dir_ / "cancelled";
    return std::filesystem::exists(f) ? zarvo_test::read_file(f) : "";
  }

 private:
  // The execute bit is set after writing; without it the script could not be run from PATH.
  void script(const std::string& name, const std::string& body) {
    zarvo_test::write_file(dir_ / name, "#!/bin/sh\n" + body + "\n");
    ::chmod((dir_ / name).c_str(), 0755);
  }
  // Must stay ahead of path_: members are built in this order, and path_ is set from this folder's
  // name.
  zarvo_test::TempDir dir_;
  zarvo_test::ScopedEnv path_;
};

TEST(SpoolerCleaner, PassesAtOnceThenEveryTenMinutesEachQueueOnce) {
  zarvo_pos_test::AppSandbox sandbox;
  auto config = AppConfig::defaults();
  // `Old` belongs to two stations and must be cleaned once per pass; the built-in printer has no
  // queue. A pass therefore clears two queues.
  config.printers = {station("a", "A", Endpoint::spooler("Old")), station("b", "B", Endpoint::spooler("Old")),
                     station("c", "C", Endpoint::spooler("Other")), station("d", "D", Endpoint::builtin())};
  ASSERT_TRUE(AppConfig::save(config, sandbox.data_dir() / "config.json"));
  // PATH is changed before the cleaner's thread starts, so the thread never sees the system's
  // tools.
  OldJobTools tools;
  logs::Capture cap;
  shell::ManualSleeper clock;

  auto cleaner = queue_commands::spawn_spooler_cleaner(clock);
  ASSERT_TRUE(cleaner.joinable());
  // The thread goes to sleep only after a pass, so once it sleeps the first pass is complete and
  // its results can be read.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(tools.cancelled(), "Old-1\nOther-1\n");
  auto cleared = cap.find("cleared stale jobs from the OS print queue");
  ASSERT_EQ(cleared.size(), 2u);
  EXPECT_EQ(cleared[0].level, logs::Level::Warn);
  // A list of pairs is compared, so the order of the fields counts as well as their values.
  EXPECT_EQ(cleared[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                   {"printer", "Old"}, {"removed", "1"}, {"max_age_hours", "6"}}));

  // One second short of the 600 asked for: the thread must still be asleep and the count still 2.
  clock.advance(599s);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(cap.count("cleared stale jobs from the OS print queue"), 2u);
  clock.advance(1s);
  // Waits for the count and not just for a sleeper, which could still be the one just woken. The
  // scripted cancel removes nothing, so the second pass finds both jobs again: 2 + 2 = 4.
  ASSERT_TRUE(
      zarvo_test::wait_until([&] { return cap.count("cleared stale jobs from the OS print queue") == 4; }));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(clock.requested(), (std::vector<std::chrono::milliseconds>{600s, 600s}));

  // Without the shutdown, join would wait for a thread asleep on a clock that no one moves.
  clock.shutdown();
  cleaner.join();
}

TEST(SpoolerCleaner, ReportsAQueueItCannotCleanAndSaysNothingWhenNothingIsOld) {
  zarvo_pos_test::AppSandbox sandbox;
  auto config = AppConfig::defaults();
  // The blank makes the queue name unacceptable, so the pass has to warn and carry on without
  // throwing.
  config.printers = {station("a", "A", Endpoint::spooler("bad name"))};
  ASSERT_TRUE(AppConfig::save(config, sandbox.data_dir() / "config.json"));
  logs::Capture cap;
  queue_commands::clean_stale_spooler_jobs();
  auto warned = cap.find("could not clean the OS print queue");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("printer"), "bad name");

  // No configuration at all: the defaults have no spooler queue, nothing runs.
  zarvo_pos_test::AppSandbox empty;
  // Drops the warning from the first pass, so the check below speaks for the second pass alone.
  cap.clear();
  queue_commands::clean_stale_spooler_jobs();
  EXPECT_TRUE(cap.events().empty());
}

}  // namespace
}  // namespace zarvo_pos
