/*
 * Checks CUPS printing at three levels: line parsing and name checks alone, calls against fake
 * shell scripts, and the same calls against a real scheduler. The fake level puts its scripts
 * first in PATH, makes a call, then compares the error text, the retry flag and the recorded
 * arguments. The real level adds a raw queue to a test server and sends tickets through it. PATH
 * and TZ belong to the whole process, so a test that changes them holds a scoped object meanwhile.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "logs/capture.hpp"
#include "support/cups_server.hpp"
#include "support/loopback_printer.hpp"
#include "support/sandbox.hpp"
#include "transport/spooler_imp.hpp"

namespace {

using namespace zarvo_core;
using namespace zarvo_core::transport::spooler;
using namespace std::chrono_literals;
using models::Endpoint;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// ---- Parsing and checks, no tool involved ----

TEST(SpoolerParse, JobLines) {
  // The expected numbers are UTC seconds, and tzset makes the C library take up the changed TZ
  // before the first parse.
  zarvo_test::ScopedEnv tz("TZ", "UTC");
  tzset();
  struct Case {
    std::string line;
    std::optional<SpoolerJob> job;
  };
  // For the first line, 1 January 2026 is 1767225600, and 352 days and 9 hours later is
  // 1797670800. Two words are too few for a job. A size that is malformed, negative or too large
  // counts as 0, and an unreadable time leaves the timestamp empty but keeps its text.
  const Case cases[] = {
      {"Kitchen-12              alice             2048   Fri Dec 19 09:00:00 2026",
       SpoolerJob{1797670800, "Kitchen-12", "Kitchen-12", "Fri Dec 19 09:00:00 2026", 2048}},
      {"Kitchen-12 alice", std::nullopt},
      {"", std::nullopt},
      {"Kitchen-12 alice 12x Fri", SpoolerJob{std::nullopt, "Kitchen-12", "Kitchen-12", "Fri", 0}},
      {"Bar-3 bob +512", SpoolerJob{std::nullopt, "Bar-3", "Bar-3", "", 512}},
      {"Bar-3 bob 99999999999999999999 x", SpoolerJob{std::nullopt, "Bar-3", "Bar-3", "x", 0}},
      {"Bar-3 bob -5", SpoolerJob{std::nullopt, "Bar-3", "Bar-3", "", 0}},
      // %c pads single-digit days with a blank; the words are joined by one space.
      {"Bar-4 root 1024   Tue Dec  1 16:48:36 2026",
       SpoolerJob{1796143716, "Bar-4", "Bar-4", "Tue Dec 1 16:48:36 2026", 1024}},
  };
  for (const auto& c : cases) EXPECT_EQ(imp::parse_job_line(c.line), c.job) << c.line;
  // A time is read whole or not at all: an unknown month, day 32, missing seconds or an extra word
  // each give nothing.
  for (std::string_view bad : {"Fri Foo 19 09:00:00 2026", "Fri Dec 32 09:00:00 2026", "Fri Dec 19 9:00 2026",
                               "19.12.2026 09:00", "Fri Dec 19 09:00:00 2026 extra"})
    EXPECT_EQ(imp::parse_submitted(bad), std::nullopt) << bad;
}

TEST(SpoolerParse, VirtualQueues) {
  for (std::string_view name :
       {"Save as PDF", "TeamViewer Printer", "Microsoft XPS Document Writer", "OneNote (Desktop)", "FAX",
        "AnyDesk Printer", "RustDesk", "Kitchen (redirected 2)", "Microsoft Print to PDF", "Send To OneNote",
        "Snagit 2024", "CUPS-PDF", "PDFwriter"})
    EXPECT_TRUE(is_virtual_queue(name)) << name;
  for (std::string_view name : {"Kitchen Printer", "Bar", "EPSON_TM_T20", "Гал тогоо", ""})
    EXPECT_FALSE(is_virtual_queue(name)) << name;
}

// ---- Fake tools: the outcomes a real CUPS does not give on demand ----

// A PATH folder of shell scripts standing in for the CUPS tools. Each records its arguments, one
// a line, in <tool>.args and its standard input in <tool>.in.
class FakeTools {
 public:
  // dir_ is declared before path_, so the folder exists when its path goes into PATH. The system
  // folders stay behind it because the scripts call cat, so a tool the test does not define may be
  // found there.
  FakeTools() : path_("PATH", dir_.path().string() + ":/usr/bin:/bin") {}
  // The arguments are written before the body runs, so they are on disk even when the body fails.
  // Each run overwrites them, and a second call with the same name replaces the script.
  void tool(const std::string& name, const std::string& body) {
    auto file = dir_ / name;
    zarvo_test::write_file(file, "#!/bin/sh\nd=" + dir_.path().string() +
                                     "\nfor a in \"$@\"; do echo \"$a\"; done >\"$d/" + name + ".args\"\n" +
                                     body + "\n");
    ::chmod(file.c_str(), 0755);
  }
  // Nothing means the tool has not run: a run without arguments still creates the file, empty.
  std::optional<std::string> args(const std::string& name) const {
    auto f = dir_ / (name + ".args");
    if (!std::filesystem::exists(f)) return std::nullopt;
    return zarvo_test::read_file(f);
  }
  std::string in(const std::string& name) const { return zarvo_test::read_file(dir_ / (name + ".in")); }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  zarvo_test::TempDir dir_;
  zarvo_test::ScopedEnv path_;
};

constexpr const char* kSchedulerRuns = "echo 'scheduler is running'";

TEST(SpoolerTools, LpSuccessPassesTheBytesAndLogsTheRequestId) {
  FakeTools fake;
  fake.tool("lp", "cat >\"$d/lp.in\"; echo 'request id is Kitchen-7 (0 file(s))'");
  logs::Capture cap;
  // The length is given because the text holds NUL bytes and would otherwise end at the first one.
  // Twelve bytes reach the c of ticket, and the log field below must show the same 12.
  std::string ticket("\x1b@\x00\xff\x1dV\x41\x00 ticket", 12);
  SpoolerTransport t("Kitchen");
  ASSERT_TRUE(t.send(bytes_of(ticket)));
  // The raw option keeps CUPS from filtering the control bytes; the ticket itself goes through
  // standard input.
  EXPECT_EQ(fake.args("lp"), "-d\nKitchen\n-o\nraw\n-t\nZarvo ticket\n");
  EXPECT_EQ(fake.in("lp"), ticket);
  auto ev = cap.find("submitted to CUPS");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].target, "zarvo_core::transport::spooler::imp");
  EXPECT_EQ(ev[0].fields,
            (std::vector<std::pair<std::string, std::string>>{
                {"printer", "Kitchen"}, {"bytes", "12"}, {"job", "request id is Kitchen-7 (0 file(s))"}}));
}

TEST(SpoolerTools, LpFailures) {
  struct Case {
    std::string lp, lpstat;  // script bodies
    std::size_t ticket;      // bytes sent
    std::string message;
    bool retryable;
  };
  // These 262144 bytes cannot be written in full unless the script reads them, while 10 bytes fit
  // in the pipe unread.
  const std::size_t big = 256 << 10;  // more than a pipe holds
  // Text on standard error is trimmed and reported; without any, the exit code is. A child killed
  // by a signal has no exit code and shows as 4294967295, which is -1 in 32 unsigned bits. The
  // retry flag is set for a scheduler that is down or silent and for the broken pipe, and stays
  // off in the other cases.
  const Case cases[] = {
      {"cat >/dev/null; echo '  lp: Error - paper jam  ' >&2; exit 1", kSchedulerRuns, 10,
       "configuration error: lp failed for `Kitchen`: lp: Error - paper jam", false},
      {"cat >/dev/null; exit 2", kSchedulerRuns, 10, "spooler call `lp` failed for `Kitchen` (code 2)",
       false},
      {"cat >/dev/null; kill -9 $$", kSchedulerRuns, 10,
       "spooler call `lp` failed for `Kitchen` (code 4294967295)", false},
      // lp refuses a missing queue before it reads the ticket: its own error is reported
      // whatever the size of the ticket, not the broken pipe.
      {"echo 'lp: Error - The printer or class does not exist.' >&2; exit 1", kSchedulerRuns, big,
       "configuration error: lp failed for `Kitchen`: lp: Error - The printer or class does not exist.",
       false},
      // The same words from lp while the scheduler is down: the ticket waits for it.
      {"echo 'lp: Error - The printer or class does not exist.' >&2; exit 1",
       "echo 'scheduler is not running'", 10,
       "printer `Kitchen` is unreachable: the CUPS scheduler is not running", true},
      {"echo 'lp: Error - Scheduler not responding.' >&2; exit 1", kSchedulerRuns, 10,
       "printer `Kitchen` is unreachable: lp: Error - Scheduler not responding.", true},
      // A child that stops reading without a word: nothing reached CUPS, so it may be tried again.
      {"exit 0", kSchedulerRuns, big, "write to `Kitchen` failed after 0 bytes: Broken pipe (os error 32)",
       true},
  };
  for (const auto& c : cases) {
    FakeTools fake;
    fake.tool("lp", c.lp);
    fake.tool("lpstat", c.lpstat);
    auto r = SpoolerTransport("Kitchen").send(std::vector<std::uint8_t>(c.ticket, 'x'));
    ASSERT_FALSE(r) << c.lp;
    EXPECT_EQ(r.error().message(), c.message) << c.lp;
    EXPECT_EQ(r.error().retryable(), c.retryable) << c.lp;
  }
}

TEST(SpoolerTools, MissingCupsTools) {
  zarvo_test::TempDir empty;
  // PATH holds just the empty folder. FakeTools would not do here, as it keeps the system folders,
  // where real CUPS tools may be installed.
  zarvo_test::ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(list_printers(), std::vector<std::string>{});
  EXPECT_EQ(jobs("Kitchen"), std::vector<SpoolerJob>{});
  EXPECT_EQ(SpoolerTransport("Kitchen").send(bytes_of("x")).error().message(),
            "configuration error: `lp` was not found — CUPS printing is unavailable on this machine");
  EXPECT_EQ(cancel("Kitchen", "Kitchen-1").error().message(),
            "configuration error: `cancel` was not found — CUPS printing is unavailable on this machine");
  EXPECT_EQ(cancel_all("Kitchen").error().message(),
            "configuration error: `cancel` was not found — CUPS printing is unavailable on this machine");
  // Status never runs a tool.
  EXPECT_EQ(SpoolerTransport("Kitchen").status(), transport::PrinterStatus{});
}

TEST(SpoolerTools, ListingsAndCancelErrors) {
  FakeTools fake;
  // The script answers by its first argument. Among the names, the empty line is dropped and Bar
  // is trimmed; among the jobs, the id is built from the queue asked for, and the one-word line is
  // skipped.
  fake.tool("lpstat",
            "case \"$1\" in -e) printf 'Kitchen\\n\\n   Bar  \\n';; "
            "-o) echo \"$2-4 root 1024 Fri Dec 19 09:00:00 2026\"; echo junk;; esac");
  fake.tool("cancel", "echo '  cancel: cancel-job failed: Job #9 does not exist.' >&2; exit 1");
  EXPECT_EQ(list_printers(), (std::vector<std::string>{"Kitchen", "Bar"}));
  auto listed = jobs("Bar");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "Bar-4");
  EXPECT_EQ(fake.args("lpstat"), "-o\nBar\n");
  EXPECT_EQ(
      cancel("Bar", "Bar-9").error().message(),
      "configuration error: could not cancel on `Bar`: cancel: cancel-job failed: Job #9 does not exist.");
  EXPECT_EQ(fake.args("cancel"), "Bar-9\n");

  fake.tool("lpstat", "echo 'lpstat: Invalid destination name in list \"Bar\".' >&2; exit 1");
  EXPECT_EQ(list_printers(), std::vector<std::string>{});
  EXPECT_EQ(jobs("Bar"), std::vector<SpoolerJob>{});
}

TEST(SpoolerTools, OptionLikeNamesAndForeignJobIdsReachNoTool) {
  FakeTools fake;
  // All three scripts exist, so a name that got as far as a tool would leave an arguments file,
  // which is looked for below.
  for (std::string_view tool : {"lp", "lpstat", "cancel"}) fake.tool(std::string(tool), "cat >/dev/null");
  for (std::string_view queue :
       std::initializer_list<std::string_view>{"-a", "-hevil.example", "", "Kitchen Printer", "Bar/inst",
                                               "a#b", "Kitchen,Bar", "q\n-a", "\"x\""}) {
    auto msg = fmt::format("configuration error: invalid print queue name `{}`", queue);
    EXPECT_EQ(SpoolerTransport(std::string(queue)).send(bytes_of("x")).error().message(), msg);
    EXPECT_EQ(jobs(queue).error().message(), msg);
    EXPECT_EQ(cancel_all(queue).error().message(), msg);
    EXPECT_EQ(purge_older_than(queue, 0s).error().message(), msg);
  }
  EXPECT_EQ(jobs(std::string(128, 'k')).error().message(),
            fmt::format("configuration error: invalid print queue name `{}`", std::string(128, 'k')));
  // A job id is the whole queue name, a hyphen, then digits to the end. Bar-12 belongs to another
  // queue, and a bare 12 names no queue.
  for (std::string_view id :
       {"-a", "-x", "Kitchen", "Kitchen-", "Kitchen-12x", "Bar-12", "Kitchen-1 -a", "12"})
    EXPECT_EQ(cancel("Kitchen", id).error().message(),
              fmt::format("configuration error: `{}` is not a job of `Kitchen`", id));
  for (std::string_view tool : {"lp", "lpstat", "cancel"})
    EXPECT_EQ(fake.args(std::string(tool)), std::nullopt) << tool;

  // Names CUPS allows go through, and queue names with hyphens keep their own job ids.
  EXPECT_TRUE(cancel("Kitchen-2", "Kitchen-2-15"));
  // The prefix is Kitchen-2-, so the job number is 15 although the queue name itself ends in a
  // number.
  EXPECT_EQ(fake.args("cancel"), "Kitchen-2-15\n");
  EXPECT_TRUE(SpoolerTransport("Гал_тогоо").send(bytes_of("x")));
}

TEST(SpoolerTools, PurgeCancelsOnlyOldJobsAndStopsOnJobsThatLinger) {
  zarvo_test::ScopedEnv tz("TZ", "UTC");
  tzset();
  FakeTools fake;
  // Two old jobs and one from the future; "cancel" succeeds but CUPS keeps listing the jobs, as
  // it does for jobs still being stopped.
  fake.tool("lpstat",
            "echo 'Bar-1 root 1024 Mon Jan 5 09:00:00 2026'; echo 'Bar-2 root 1024 Tue Jan 6 09:00:00 2026'; "
            "echo 'Bar-3 root 1024 Fri Jan 1 09:00:00 2100'; echo 'Bar-4 root 1024 sometime'");
  // Appending makes a second cancel of the same job show up as a repeated line.
  fake.tool("cancel", "echo \"$1\" >>\"$d/cancelled\"");
  auto n = purge_older_than("Bar", 3600s);
  ASSERT_TRUE(n);
  // Bar-1 and Bar-2 are counted once each though lpstat keeps listing them. Bar-3 is newer than
  // the limit, and Bar-4 has no readable time, so its age is unknown and it stays.
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(zarvo_test::read_file(fake.dir() / "cancelled"), "Bar-1\nBar-2\n");

  // A max age that reaches back past both: nothing is cancelled.
  std::filesystem::remove(fake.dir() / "cancelled");
  // 200 years are 6307200000 seconds, more than have passed since 1970, so the cut-off lies before
  // time zero and must not wrap round to a late one. The LL suffix is needed because the product
  // does not fit in 32 bits.
  EXPECT_EQ(purge_older_than("Bar", std::chrono::seconds(200LL * 365 * 86400)), 0u);
  EXPECT_FALSE(std::filesystem::exists(fake.dir() / "cancelled"));
}

// ---- The real scheduler ----

class RealCups : public zarvo_test::CupsSuite {};

TEST_F(RealCups, StationOnACupsQueuePrintsTheExactBytes) {
  zarvo_test::LoopbackPrinter printer;
  ASSERT_EQ(server_->add_raw_queue("zarvo-raw", printer.port()), "");
  auto queues = list_printers();
  ASSERT_TRUE(queues);
  EXPECT_EQ(std::count(queues->begin(), queues->end(), "zarvo-raw"), 1);

  std::string ticket;
  // 7 shares no factor with 256, so 256 steps in a row give each byte value once; i = 37 gives
  // 259, which is stored as 3. The ticket holds 11 such full rounds.
  for (int i = 0; i < 3000; ++i) ticket += static_cast<char>(i * 7);  // every byte value, unfiltered
  const Endpoint ep = Endpoint::spooler("zarvo-raw");
  auto t = transport::open(ep);
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)->target(), "zarvo-raw");
  logs::Capture cap;
  transport::LastDelivery last;
  ASSERT_TRUE(transport::deliver(**t, ep, {"kitchen", "j1", "42", "grill"}, bytes_of(ticket), last));
  // A successful delivery means that CUPS has taken the job, not that it is printed, so the test
  // waits before reading the tickets.
  ASSERT_TRUE(printer.wait_for_tickets(1, 20s));
  EXPECT_EQ(printer.tickets().at(0), ticket);
  auto job = cap.find("submitted to CUPS").at(0).field("job");
  EXPECT_TRUE(job && job->starts_with("request id is zarvo-raw-")) << job.value_or("");
  EXPECT_EQ(cap.find("ticket accepted").at(0).field("accepted_by"), "os spooler");
}

TEST_F(RealCups, MissingQueue) {
  auto r = SpoolerTransport("zarvo-nope").send(bytes_of("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message(),
      "configuration error: lp failed for `zarvo-nope`: lp: Error - The printer or class does not exist.");
  EXPECT_FALSE(r.error().retryable());
  EXPECT_EQ(jobs("zarvo-nope"), std::vector<SpoolerJob>{});
  EXPECT_EQ(cancel_all("zarvo-nope").error().message(),
            "configuration error: could not cancel on `zarvo-nope`: cancel: Error - unknown destination "
            "\"zarvo-nope\".");
}

TEST_F(RealCups, HeldQueueListsCancelsAndPurges) {
  ASSERT_EQ(server_->add_raw_queue("zarvo-held", zarvo_test::closed_port(), /*held=*/true), "");
  SpoolerTransport t("zarvo-held");
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  for (std::size_t size : {10u, 5000u, 20u}) ASSERT_TRUE(t.send(std::vector<std::uint8_t>(size, 'x')));
  auto listed = jobs("zarvo-held");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  for (const auto& j : *listed) {
    EXPECT_TRUE(j.id.starts_with("zarvo-held-")) << j.id;
    EXPECT_EQ(j.title, j.id);
    EXPECT_EQ(j.size % 1024, 0u);
    ASSERT_TRUE(j.submitted) << j.when;
    // The second of slack is added on the left so that nothing is subtracted from an unsigned
    // value.
    EXPECT_GE(*j.submitted + 1, before);
    EXPECT_LE(*j.submitted, before + 60);
  }
  // 5000 bytes are more than 4 * 1024 = 4096, so they are rounded up to 5 * 1024 = 5120. Index 1
  // relies on jobs being listed in the order they were sent.
  EXPECT_EQ((*listed)[1].size, 5120u);  // CUPS counts whole kilobytes

  ASSERT_TRUE(cancel("zarvo-held", (*listed)[0].id));
  EXPECT_EQ(jobs("zarvo-held")->size(), 2u);
  EXPECT_FALSE(cancel("zarvo-held", (*listed)[0].id));  // already gone

  // Jobs a second old are older than a maximum age of zero.
  ASSERT_TRUE(
      zarvo_test::wait_until([&] { return static_cast<std::uint64_t>(std::time(nullptr)) > before + 1; }));
  // The one-hour purge comes first because it must leave both jobs for the purge with age zero.
  EXPECT_EQ(purge_older_than("zarvo-held", 3600s), 0u);
  EXPECT_EQ(purge_older_than("zarvo-held", 0s), 2u);
  EXPECT_EQ(jobs("zarvo-held")->size(), 0u);

  ASSERT_TRUE(t.send(bytes_of("later")));
  ASSERT_TRUE(cancel_all("zarvo-held"));
  EXPECT_EQ(jobs("zarvo-held")->size(), 0u);
}

TEST(RealCupsStopped, StoppedSchedulerIsWorthRetrying) {
  // The test stops the scheduler, so it uses a server of its own and not the RealCups fixture.
  zarvo_test::CupsServer server;
  ZARVO_REQUIRE_CUPS(server);
  zarvo_test::LoopbackPrinter printer;
  ASSERT_EQ(server.add_raw_queue("zarvo-raw", printer.port()), "");
  server.stop();
  auto r = SpoolerTransport("zarvo-raw").send(bytes_of("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "printer `zarvo-raw` is unreachable: the CUPS scheduler is not running");
  EXPECT_TRUE(r.error().retryable());
  EXPECT_EQ(jobs("zarvo-raw"), std::vector<SpoolerJob>{});
}

}  // namespace
