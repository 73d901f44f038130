/*
 * Checks the ticket queue against real temporary folders: the JSON form of a job, the moves
 * between the pending and failed folders, the cached listings, and what a killed writer leaves
 * behind. The queue tests open a SpoolQueue below a TempDir, store jobs mostly built by sample,
 * and read them back through pending, failed or a listing. Files the queue would not write itself
 * are planted directly, and a logs::Capture is created just before the calls whose log events are
 * counted. The listing cache outlives a single SpoolQueue value and belongs to the thread, so
 * tests compare its size with an earlier reading or an upper bound. A listing test has to call
 * settle before it can expect a cached answer, because recently changed files are read again.
 */
#include "spool/queue.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "base/clock.hpp"
#include "logs/capture.hpp"
#include "printers/route.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace zarvo_core;
namespace fs = std::filesystem;
using models::Endpoint;
using zarvo_test::read_file;
using zarvo_test::TempDir;
using zarvo_test::write_file;

// The id is built from the same arguments as the fields, so the default job is
// 000000000007-grill-o-1. Tests lean on the fixed values: bytes holds 0 and 255, the summary is
// not ASCII, and the listing tests search the stored text for "attempts":2.
QueuedJob sample(std::uint64_t seq = 7, std::string station = "grill", std::string order = "o-1") {
  QueuedJob j;
  j.id = QueuedJob::make_id(seq, station, order);
  j.order_id = order;
  j.order_number = "42";
  j.config_id = station;
  j.endpoint = Endpoint::socket("10.0.0.9", 9100);
  j.with_sound = true;
  j.bytes = {27, 64, 0, 255, 10};
  j.attempts = 2;
  j.queued_at_ms = 1700000000123;
  j.summary = "2× Хуушуур";
  return j;
}

// The queue sits in a subfolder named spool, which leaves room beside it for files that no queue
// operation may touch. Calling this twice with one TempDir gives two queue values on the same
// folders.
SpoolQueue open_queue(const TempDir& dir) {
  auto q = SpoolQueue::open(dir / "spool");
  EXPECT_TRUE(q) << q.error().message();
  return std::move(*q);
}

// Counts by the last extension without opening anything, so an unreadable .json file counts
// although pending would skip it, while x.json.tmp does not. The comparison adds 0 or 1 per entry.
std::size_t json_files(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".json";
  return n;
}

// The id pads the sequence number to twelve digits but does not cut a longer one: 12 becomes
// 000000000012, and the thirteen digits of 1234567890123 stay whole. The time stamp is taken
// inside create, so it is checked against clock readings from before and after the call.
TEST(QueuedJob, CreateTakesTheTicketAndStampsTheTime) {
  const printers::PrintJob job{"bar", Endpoint::spooler("Bar"), true, "1× Tea", {0x1b, '@', 'x'}, {U'☃'}};
  const auto before = clock::unix_now_ms();
  auto q = QueuedJob::create(job, "ord-9", "9", 12);
  EXPECT_EQ(q.id, "000000000012-bar-ord-9");
  EXPECT_EQ(q.order_id, "ord-9");
  EXPECT_EQ(q.order_number, "9");
  EXPECT_EQ(q.config_id, "bar");
  EXPECT_EQ(q.endpoint, Endpoint::spooler("Bar"));
  EXPECT_TRUE(q.with_sound);
  EXPECT_EQ(q.bytes, (std::vector<std::uint8_t>{0x1b, '@', 'x'}));
  EXPECT_EQ(q.attempts, 0u);
  EXPECT_GE(q.queued_at_ms, before);
  EXPECT_LE(q.queued_at_ms, clock::unix_now_ms());
  EXPECT_EQ(q.failover_from, std::nullopt);
  EXPECT_EQ(q.summary, "1× Tea");
  EXPECT_EQ(QueuedJob::make_id(1234567890123, "s", "o"), "1234567890123-s-o");
}

// A queue time 60 seconds ahead, as after the clock was set back, must give 0 and not a negative
// or wrapped age. The upper bound in the second half leaves a slow machine 55 seconds of slack.
TEST(QueuedJob, AgeNeverGoesBelowZero) {
  QueuedJob j = sample();
  j.queued_at_ms = clock::unix_now_ms() + 60'000;
  EXPECT_EQ(j.age().count(), 0);
  j.queued_at_ms = clock::unix_now_ms() - 5'000;
  EXPECT_GE(j.age().count(), 5'000);
  EXPECT_LT(j.age().count(), 60'000);
}

TEST(QueuedJob, FileReadingRules) {
  // Holds the required fields except attempts and queued_at_ms, with no braces, so a case can put
  // keys before or after it and leave out or repeat the other two.
  const std::string head =
      R"("id":"000000000001-s-o","order_id":"o","order_number":"1","config_id":"s","endpoint":{"kind":"builtin"},)"
      R"("with_sound":false,"bytes":[1,2])";
  // Keys in another order and unknown keys are fine.
  auto shuffled = QueuedJob::decode(R"({"queued_at_ms":5,"extra":[1],"attempts":3,)" + head +
                                    R"(,"failover_from":"grill","summary":"x"})");
  ASSERT_TRUE(shuffled) << shuffled.error();
  EXPECT_EQ(shuffled->attempts, 3u);
  EXPECT_EQ(shuffled->queued_at_ms, 5u);
  EXPECT_EQ(shuffled->failover_from, "grill");
  EXPECT_EQ(shuffled->bytes, (std::vector<std::uint8_t>{1, 2}));

  // summary and failover_from may be absent and then read as empty and as no value. For
  // failover_from an explicit null means the same as leaving the key out.
  auto minimal = QueuedJob::decode("{" + head + R"(,"attempts":0,"queued_at_ms":1})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->summary, "");
  EXPECT_EQ(minimal->failover_from, std::nullopt);
  auto null_failover =
      QueuedJob::decode("{" + head + R"(,"attempts":0,"queued_at_ms":1,"failover_from":null})");
  ASSERT_TRUE(null_failover);
  EXPECT_EQ(null_failover->failover_from, std::nullopt);

  struct Case {
    std::string text, error_starts;
  };
  // Values are checked while they are read and missing fields afterwards: the text with 256 in
  // bytes also lacks most fields, yet the error is about 256. The last case is cut off before its
  // closing brace.
  const Case bad[] = {
      {"{" + head + R"(,"queued_at_ms":1})", "missing field `attempts`"},
      {"{" + head + R"(,"attempts":0,"attempts":1,"queued_at_ms":1})", "duplicate field `attempts`"},
      {"{" + head + R"(,"attempts":-1,"queued_at_ms":1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"x","bytes":[256]})", "invalid value: integer `256`, expected u8"},
      {"{}", "missing field `id`"},
      {"7", "invalid type: integer `7`, expected struct QueuedJob"},
      {"{" + head, "EOF while parsing"},
  };
  for (const auto& c : bad) {
    auto r = QueuedJob::decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.error_starts)) << r.error();
  }
}

// Job files have a fast reader of their own; on every text it must agree with the general one.
TEST(QueuedJob, FastReaderAgreesWithTheGeneralReader) {
  const std::string head = R"("id":"000000000001-s-o","order_id":"o","order_number":"1","config_id":"s",)";
  const std::string tail = R"(,"attempts":1,"queued_at_ms":2)";
  // The printer name contains }, {, an escaped quote and ]. A reader that looked for the closing
  // bracket without following strings and escapes would end the endpoint too early.
  const std::string ep = R"("endpoint":{"kind":"spooler","name":"}{\"]"},"with_sound":true,)";
  // Accepted and refused texts are mixed, since the test asks for agreement and not for a given
  // outcome. They cover white space, string escapes, number forms such as -0, 01 and 1e2, values
  // at and just past the limits (4294967295 and 4294967296 for attempts), invalid UTF-8, repeated
  // and unknown keys, trailing text, and the form that lists the fields by position in an array.
  const std::string texts[] = {
      "{" + head + ep + R"("bytes":[0,1,255])" + tail + "}",
      " {\n\t\"summary\" : \"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u0041\\u00e9\\ud83d\\ude00\\u0000\" ,\r\n" +
          head + ep + R"("bytes" : [ 1 , 2 ] )" + tail + " } \n",
      "{" + head + ep + R"("bytes":[])" + tail + R"(,"failover_from":null,"summary":"Хуушуур"})",
      "{" + head + ep + R"("bytes":[-0,1])" + tail + "}",
      "{" + head + ep + R"("bytes":[01])" + tail + "}",
      "{" + head + ep + R"("bytes":[1.0])" + tail + "}",
      "{" + head + ep + R"("bytes":[1e2])" + tail + "}",
      "{" + head + ep + R"("bytes":[256])" + tail + "}",
      "{" + head + ep + R"("bytes":[1 2])" + tail + "}",
      "{" + head + ep + R"("bytes":[1,])" + tail + "}",
      "{" + head + ep + R"("bytes":[1],"attempts":4294967296,"queued_at_ms":2})",
      "{" + head + ep + R"("bytes":[1],"attempts":4294967295,"queued_at_ms":18446744073709551615})",
      "{" + head + ep + R"("bytes":[1],"attempts":1,"queued_at_ms":18446744073709551616})",
      "{" + head + ep + R"("bytes":[1])" + tail + R"(,"summary":"\ud800"})",
      "{" + head + ep + R"("bytes":[1])" + tail + ",\"summary\":\"\xc3\x28\"}",
      "{" + head + ep + R"("bytes":[1])" + tail + ",\"summary\":\"tab\there\"}",
      "{" + head + ep + R"("bytes":[1])" + tail + R"(,"summary":null})",
      "{" + head + ep + R"("bytes":[1])" + tail + R"(,"id":"again"})",
      "{" + head + ep + R"("bytes":[1])" + tail + R"(,"other":{"x":[1,{"y":"}"}]}})",
      "{" + head + ep + R"("bytes":[1])" + tail + "} x",
      "{" + head + R"("endpoint":{"kind":"socket","host":"h"},"with_sound":true,"bytes":[1])" + tail + "}",
      "{" + head + R"("endpoint":{"kind":"builtin"},"with_sound":1,"bytes":[1])" + tail + "}",
      "{" + head + ep + R"("bytes":[1],"queued_at_ms":2})",
      "{" + head + ep + R"("bytes":[1])" + tail,
      "[" + std::string(R"("000000000001-s-o","o","1","s",{"kind":"builtin"},false,[7],0,5])"),
  };
  for (const auto& text : texts) {
    auto general =
        json::read_text<QueuedJob>(text, [](json::Node n, QueuedJob& j) { return queue::read(n, j); });
    // Two results are equal when both hold equal jobs or both hold equal errors, so the fast
    // reader must also produce the same error text, not merely refuse the same input.
    EXPECT_EQ(QueuedJob::decode(text), general) << text;
  }
}

TEST(SpoolQueue, JobFileIsOneCompactObjectInKeyOrder) {
  TempDir dir;
  auto q = open_queue(dir);
  QueuedJob j = sample();
  // With failover_from set, the file shows the optional key too, and its place between
  // queued_at_ms and summary is fixed by the comparison below.
  j.failover_from = "bar";
  ASSERT_TRUE(q.write_atomic(q.pending_dir(), j));
  const fs::path file = q.pending_dir() / "000000000007-grill-o-1.json";
  EXPECT_EQ(
      read_file(file),
      R"({"id":"000000000007-grill-o-1","order_id":"o-1","order_number":"42","config_id":"grill",)"
      R"("endpoint":{"kind":"socket","host":"10.0.0.9","port":9100},"with_sound":true,"bytes":[27,64,0,255,10],)"
      R"("attempts":2,"queued_at_ms":1700000000123,"failover_from":"bar","summary":"2× Хуушуур"})");
  // Tickets can be read and written by the owner alone: mode 0600 for the file and 0700 for the
  // folders. The exact comparison also fails if the umask or a later change adds group or other
  // bits.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& d : {dir / "spool", q.pending_dir(), q.failed_dir()})
    EXPECT_EQ(fs::status(d).permissions(), fs::perms::owner_all) << d;
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

  auto back = q.pending();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->front(), j);
}

TEST(SpoolQueue, EveryByteValueAndEveryEndpointRoundTrip) {
  TempDir dir;
  auto q = open_queue(dir);
  std::vector<QueuedJob> jobs;
  const Endpoint endpoints[] = {Endpoint::spooler("Kitchen \"A\""), Endpoint::socket("fe80::1", 1),
                                Endpoint::builtin()};
  for (std::uint64_t i = 0; i < 3; ++i) {
    QueuedJob j = sample(i + 1);
    j.endpoint = endpoints[i];
    j.bytes.clear();
    // The factor is 3, 4 or 5 and the length 256, 512 or 768. Because 3 shares no factor with 256,
    // the first job holds each byte value exactly once, in a scrambled order; 4 yields multiples
    // of four, repeated.
    for (std::uint64_t b = 0; b < 256 * (i + 1); ++b)
      j.bytes.push_back(static_cast<std::uint8_t>(b * (i + 3)));
    // The first job has an empty summary; the other two need escapes for newline, quote, backslash
    // and tab, which must come back unchanged.
    j.summary = i == 0 ? "" : "line\nwith \"quotes\" and \\ \t";
    jobs.push_back(j);
    ASSERT_TRUE(q.write_atomic(q.pending_dir(), j));
  }
  auto back = q.pending();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, jobs);
}

TEST(SpoolQueue, TextThatIsNotUtf8IsStoredReadably) {
  TempDir dir;
  auto q = open_queue(dir);
  QueuedJob j = sample();
  // Neither byte can occur in UTF-8, and each is replaced by its own U+FFFD, which is EF BF BD in
  // the file. The value 255 in bytes is not affected, because bytes is stored as an array of
  // numbers.
  j.summary = "Tea \xff\xfe end";
  ASSERT_TRUE(q.write_atomic(q.pending_dir(), j));
  auto back = q.pending();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->front().summary, "Tea \xEF\xBF\xBD\xEF\xBF\xBD end");
  EXPECT_EQ(back->front().bytes, j.bytes);
}

// The file name comes from the id alone, so a second write of the same job lands on the same file
// and pending shows one entry with the newer attempts.
TEST(SpoolQueue, RewritingAJobReplacesIt) {
  TempDir dir;
  auto q = open_queue(dir);
  QueuedJob j = sample();
  ASSERT_TRUE(q.write_atomic(q.pending_dir(), j));
  j.attempts = 3;
  ASSERT_TRUE(q.write_atomic(q.pending_dir(), j));
  auto back = q.pending();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->front().attempts, 3u);
}

// The tickets of one order are written together, with one flush of the folder: all or none.
TEST(SpoolQueue, WriteAllWritesEveryJobOrNoneWhenOneCannotBe) {
  TempDir dir;
  auto q = open_queue(dir);
  std::vector<QueuedJob> jobs{sample(1, "grill"), sample(2, "bar"), sample(3, "cold")};
  ASSERT_TRUE(q.write_all(q.pending_dir(), jobs));
  auto back = q.pending();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, jobs);

  std::vector<QueuedJob> bad{sample(4), sample(5), sample(6)};
  // The job without an id stands in the middle, so a valid one comes before it and must leave no
  // trace either. In the error text the place of the id, between "for" and the colon, is empty.
  bad[1].id.clear();
  auto r = q.write_all(q.pending_dir(), bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "spool queue: creating temp for : the job has no id");
  EXPECT_EQ(q.pending()->size(), 3u);
  // pending passes over files ending in .tmp, so the folder is counted directly: three entries
  // from the first batch and nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(q.pending_dir()), fs::directory_iterator()),
            3);  // no temporary left
}

TEST(SpoolQueue, PendingListsJobsInTheOrderTheyWereMadeAndSkipsWhatIsNotAJob) {
  TempDir dir;
  auto q = open_queue(dir);
  // Written out of order on purpose: the padded numbers make name order equal to number order,
  // giving 1, 9, 10, 100. Without padding, 100 would sort before 9.
  for (std::uint64_t seq : {10, 9, 100, 1}) ASSERT_TRUE(q.write_atomic(q.pending_dir(), sample(seq)));
  const auto p = q.pending_dir();
  write_file(p / "000000000002-grill-o-1.json.tmp", "{\"half");
  write_file(p / "notes.txt", "{}");
  write_file(p / ".json", "{}");
  write_file(p / "000000000003-grill-o-1.json", "{}");
  write_file(p / "000000000004-grill-o-1.json", "not json");
  // A job copied under another name could never be removed by its id.
  write_file(p / "000000000005-copy.json", sample(6).encode());

  logs::Capture cap;
  auto jobs = q.pending();
  ASSERT_TRUE(jobs);
  std::vector<std::string> ids;
  for (const auto& j : *jobs) ids.push_back(j.id.substr(0, 12));
  EXPECT_EQ(ids, (std::vector<std::string>{"000000000001", "000000000009", "000000000010", "000000000100"}));

  // Of the six planted files three are logged: the two whose content is not a job and the copy
  // under another name. The .tmp file, notes.txt and the file named just .json are passed over
  // without a message.
  auto skipped = cap.find("unreadable spool entry, skipping");
  ASSERT_EQ(skipped.size(), 3u);
  for (const auto& e : skipped) {
    EXPECT_EQ(e.level, logs::Level::Error);
    EXPECT_EQ(e.target, "zarvo_core::queue");
  }
  // A folder is read in no particular order, so the events are sorted by path before they are
  // checked by index.
  std::sort(skipped.begin(), skipped.end(),
            [](auto& a, auto& b) { return *a.field("path") < *b.field("path"); });
  EXPECT_EQ(skipped[0].field("path"), (p / "000000000003-grill-o-1.json").string());
  EXPECT_EQ(skipped[0].field("error"), "missing field `id` at line 1 column 1");
  EXPECT_EQ(skipped[2].field("error"), "file name does not match job id `000000000006-grill-o-1`");

  EXPECT_EQ(q.depth(), 4u);
  // Unparsable files stay where they are, and clear leaves them too.
  auto cleared = q.clear();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 4u);
  EXPECT_EQ(q.depth(), 0u);
  EXPECT_TRUE(fs::exists(p / "000000000003-grill-o-1.json"));
  EXPECT_TRUE(fs::exists(p / "notes.txt"));
}

// The failed folder skips unreadable files as pending does, but logs no event for them. depth
// counts pending jobs, so it stays 0 although a failed job exists.
TEST(SpoolQueue, FailedListsSilently) {
  TempDir dir;
  auto q = open_queue(dir);
  ASSERT_TRUE(q.write_atomic(q.failed_dir(), sample(3)));
  write_file(q.failed_dir() / "broken.json", "{}");
  logs::Capture cap;
  auto jobs = q.failed();
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ(cap.events().size(), 0u);
  EXPECT_EQ(q.depth(), 0u);
}

TEST(SpoolQueue, RemoveDiscardAndClear) {
  TempDir dir;
  auto q = open_queue(dir);
  // Removing or discarding an id that has no file is a success, so callers need not check first
  // whether the ticket is still there.
  EXPECT_TRUE(q.remove("000000000001-none-o"));
  EXPECT_TRUE(q.discard("000000000001-none-o"));
  auto empty = q.clear();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);

  const QueuedJob a = sample(1), b = sample(2);
  for (const auto* folder : {&q.pending_dir(), &q.failed_dir()}) ASSERT_TRUE(q.write_atomic(*folder, a));
  ASSERT_TRUE(q.write_atomic(q.pending_dir(), b));
  ASSERT_TRUE(q.remove(b.id));
  EXPECT_EQ(q.depth(), 1u);
  ASSERT_TRUE(q.write_atomic(q.failed_dir(), b));
  // a is in both folders and counts twice.
  auto cleared = q.clear();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 3u);
  EXPECT_EQ(json_files(q.pending_dir()) + json_files(q.failed_dir()), 0u);
}

TEST(SpoolQueue, RequeueMovesAFailedJobBackWithAFreshStart) {
  TempDir dir;
  auto q = open_queue(dir);
  QueuedJob j = sample();
  // These values would make the job fail again at once if they were kept. requeue resets attempts
  // to 0 and takes a new queue time, while failover_from and bytes must come through unchanged.
  j.attempts = 9;
  j.queued_at_ms = 1000;  // long past the age limit
  j.failover_from = "bar";
  ASSERT_TRUE(q.write_atomic(q.failed_dir(), j));
  const auto before = clock::unix_now_ms();
  ASSERT_TRUE(q.requeue(j.id));
  auto pending = q.pending();
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  const QueuedJob& back = pending->front();
  EXPECT_EQ(back.attempts, 0u);
  EXPECT_GE(back.queued_at_ms, before);
  EXPECT_EQ(back.failover_from, "bar");
  EXPECT_EQ(back.bytes, j.bytes);
  EXPECT_EQ(json_files(q.failed_dir()), 0u);

  // The first requeue took the file out of the failed folder, so the second finds nothing to read
  // and reports the step and the system error.
  auto missing = q.requeue(j.id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "spool queue: reading failed ticket " + j.id + ": No such file or directory (os error 2)");
  // An array is an accepted form of a job, with fields by position, so an empty one is refused for
  // its length and not for its type.
  write_file(q.failed_dir() / "000000000001-x-y.json", "[]");
  auto broken = q.requeue("000000000001-x-y");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with(
      "spool queue: parsing failed ticket 000000000001-x-y: invalid length 0"))
      << broken.error().message();
}

// Ids come from the back office (order ids) and from the page (discard, reprint): whatever they
// hold, the file stays inside the queue's folders.
TEST(SpoolQueue, IdsNeverNameAFileOutsideTheFolders) {
  TempDir dir;
  auto q = open_queue(dir);
  // Both files are bait: an id containing ../ that was used as a path, with .json added, could
  // reach one of them. Their content is compared after the calls.
  write_file(dir / "config.json", "keep");
  write_file(dir / "spool" / "config.json", "keep");
  for (std::string_view id : {"../../config", "../config", "..", ".", "/etc/passwd"}) {
    // The two calls differ for an id without a file: discard has nothing to do and succeeds, while
    // requeue needs a ticket to read and fails.
    EXPECT_TRUE(q.discard(id)) << id;
    EXPECT_FALSE(q.requeue(id)) << id;
  }
  EXPECT_EQ(read_file(dir / "config.json"), "keep");
  EXPECT_EQ(read_file(dir / "spool" / "config.json"), "keep");

  struct Case {
    std::string id, file;
  };
  // Slash, backslash, control characters and a leading dot become percent codes; later dots stay,
  // so .. becomes %2E. and cannot name the parent folder. The percent sign is escaped as well,
  // which keeps an id that already contains %2F apart from one with a slash. Letters outside ASCII
  // stay as they are.
  const Case cases[] = {
      {"000000000001-grill-ord/../../x", "000000000001-grill-ord%2F..%2F..%2Fx"},
      {"..", "%2E."},
      {".hidden", "%2Ehidden"},
      {"a\\b%c\nd\x7f", "a%5Cb%25c%0Ad%7F"},
      {"000000000002-бар-o", "000000000002-бар-o"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(queue::job_file_name(c.id), c.file);
    QueuedJob j = sample();
    j.id = c.id;
    ASSERT_TRUE(q.write_atomic(q.pending_dir(), j)) << c.id;
    EXPECT_TRUE(fs::exists(q.pending_dir() / (c.file + ".json"))) << c.id;
  }
  // An empty id gives no name at all, instead of one that would end up as a bare .json file.
  EXPECT_EQ(queue::job_file_name(""), std::nullopt);
  EXPECT_EQ(fs::directory_iterator(dir / "spool") != fs::directory_iterator(), true);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
            2);  // config.json, spool

  // Closes the circle for escaped names: pending accepts a file whose name matches the id stored
  // inside it, and remove must derive the same name from that id again.
  auto jobs = q.pending();
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), std::size(cases));
  for (const auto& j : *jobs) ASSERT_TRUE(q.remove(j.id)) << j.id;
  EXPECT_EQ(q.depth(), 0u);
}

TEST(SpoolQueue, StorageFailuresNameTheStep) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so open fails. The message names that
  // path, dir/file, and not the deeper spool folder that was asked for.
  write_file(dir / "file", "x");
  auto blocked = SpoolQueue::open(dir / "file" / "spool");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(
      blocked.error().message().starts_with("spool queue: creating " + (dir / "file").string() + ": "))
      << blocked.error().message();

  auto q = open_queue(dir);
  const QueuedJob j = sample();
  // write_atomic does not create a missing folder; it fails at its first step, the temporary file.
  auto r = q.write_atomic(dir / "missing", j);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "spool queue: creating temp for " + j.id + ": No such file or directory (os error 2)");

  fs::remove_all(q.pending_dir());
  auto listing = q.pending();
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().message(), "spool queue: reading spool: No such file or directory (os error 2)");
  // depth has no way to report an error: with the folder gone it returns 0, while pending returns
  // the failure.
  EXPECT_EQ(q.depth(), 0u);
  fs::remove_all(q.failed_dir());
  EXPECT_EQ(q.failed().error().message(),
            "spool queue: reading failed spool: No such file or directory (os error 2)");
}

// ---- Listings from the cache ----

// Dates the folder and every file in it back to one fixed time: tickets that have waited. Files
// that changed since are given the same date again, so only their inode and size tell them apart.
void settle(const fs::path& folder) {
  // utimensat takes the access time first and the modification time second. A failed assertion in
  // this helper ends the helper, not the test that called it.
  const timespec long_ago[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  for (const auto& e : fs::directory_iterator(folder))
    ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), long_ago, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), long_ago, 0), 0);
}

// Rewrites a job's file where it stands (same inode, same size), which the queue never does:
// a listing that shows the old content has not read the file again.
void rewrite_in_place(const fs::path& file, std::string_view from, std::string_view to) {
  std::string text = read_file(file);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  // Equal lengths keep the file size the same, which is half of what the trick relies on; 2 may
  // become 5 but not 10.
  ASSERT_EQ(from.size(), to.size());
  text.replace(at, from.size(), to);
  // Opening for output together with std::ios::in keeps the existing file instead of emptying it,
  // so the text is written over the old one in the same inode.
  std::ofstream(file, std::ios::binary | std::ios::in) << text;
}

// Copies the jobs out of the pointers so that two listings compare by content. A failed listing
// becomes an empty vector and shows up as a mismatch wherever jobs are expected.
std::vector<ListedJob> listed(const std::expected<queue::Listing, PrintError>& listing) {
  std::vector<ListedJob> out;
  if (listing)
    for (const auto& j : *listing) out.push_back(*j);
  return out;
}

// Brings fully read jobs to the same type as the cached listing, so both sides can be compared
// directly.
std::vector<ListedJob> listed(const std::vector<QueuedJob>& jobs) {
  return std::vector<ListedJob>(jobs.begin(), jobs.end());
}

// Uses the id as it stands, without the escaping of job_file_name. That holds for ids from sample
// as used here, which contain nothing that needs a percent code.
fs::path file_of(const SpoolQueue& q, const QueuedJob& j) { return q.pending_dir() / (j.id + ".json"); }

TEST(SpoolQueueListing, ShowsWhatTheFullListingShowsAndReadsOnlyWhatChanged) {
  TempDir dir;
  auto q = open_queue(dir);
  QueuedJob a = sample(1, "grill"), b = sample(2, "bar");
  b.failover_from = "grill";
  // b is written before a, so the order of the listing has to come from the ids and not from the
  // order of writing.
  for (const auto& j : {b, a}) ASSERT_TRUE(q.write_atomic(q.pending_dir(), j));
  ASSERT_TRUE(q.write_atomic(q.failed_dir(), sample(3, "cold")));
  settle(q.pending_dir());
  settle(q.failed_dir());
  const auto first = q.pending_listing();
  ASSERT_TRUE(first);
  EXPECT_EQ(listed(first), listed(*q.pending())) << "the same jobs in the same order";
  EXPECT_EQ(listed(q.failed_listing()), listed(*q.failed()));
  EXPECT_EQ(first->front()->byte_count, a.bytes.size());
  EXPECT_EQ(q.depth(), 2u);

  // Another SpoolQueue value on the same folders, as a desktop command opens one.
  auto other = open_queue(dir);
  // From here the file says 5 while the cache still holds 2, so the value in a listing tells
  // whether the file was read again.
  rewrite_in_place(file_of(q, a), R"("attempts":2)", R"("attempts":5)");
  settle(q.pending_dir());
  auto again = other.pending_listing();
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 2u);
  // Compares the pointers, not the jobs behind them: the second queue value on this thread is
  // given the very entry that the first one cached.
  EXPECT_EQ(again->front(), first->front()) << "a file that did not change is not read again";
  EXPECT_EQ(again->front()->attempts, 2u);

  // A new ticket changes the folder: it is read, the others still are not.
  const QueuedJob c = sample(4, "cold");
  ASSERT_TRUE(q.write_atomic(q.pending_dir(), c));
  auto with_new = q.pending_listing();
  ASSERT_TRUE(with_new);
  ASSERT_EQ(with_new->size(), 3u);
  // The old value 2 proves that a was not read again, even though the new ticket forced the folder
  // itself to be listed anew.
  EXPECT_EQ(with_new->at(0)->attempts, 2u);
  EXPECT_EQ(*with_new->at(2), ListedJob(c));

  // A worker's rewrite is a new file renamed over the old one: read again at once.
  a.attempts = 7;
  ASSERT_TRUE(q.write_atomic(q.pending_dir(), a));
  // The new file gets the same date as the one it replaced, and attempts still has one digit, so
  // the size is equal too. The renamed file is told apart by its inode.
  settle(q.pending_dir());
  auto replaced = other.pending_listing();
  ASSERT_TRUE(replaced);
  EXPECT_EQ(listed(replaced), listed(*q.pending()));
  EXPECT_EQ(replaced->front()->attempts, 7u);

  // A removed ticket drops out of the listing and of the cache.
  const auto cached = queue::listing_cache_size();
  ASSERT_TRUE(q.remove(b.id));
  EXPECT_EQ(listed(q.pending_listing()), listed(std::vector{a, c}));
  EXPECT_EQ(queue::listing_cache_size(), cached - 1);
  EXPECT_EQ(q.depth(), 2u);
}

// File systems stamp times coarsely, so a new file that reuses a freed inode number can carry
// the same size and stamp as the one before it: a file changed a moment ago is not kept, and
// neither is its folder's listing.
TEST(SpoolQueueListing, AFileJustWrittenIsReadAgainUntilItHasSettled) {
  TempDir dir;
  auto q = open_queue(dir);
  const QueuedJob j = sample(1);
  ASSERT_TRUE(q.write_atomic(q.pending_dir(), j));
  ASSERT_EQ(q.pending_listing()->front()->attempts, 2u);
  struct stat before {};
  ASSERT_EQ(::stat(file_of(q, j).c_str(), &before), 0);
  rewrite_in_place(file_of(q, j), R"("attempts":2)", R"("attempts":5)");
  // Puts back the time stamps from before the rewrite, so inode, size and modification time all
  // match the first version. Because settle was not called, the stamp is recent and the entry may
  // not be trusted: the listing must show 5 and not 2.
  const timespec same[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file_of(q, j).c_str(), same, 0), 0);
  EXPECT_EQ(q.pending_listing()->front()->attempts, 5u);
  EXPECT_EQ(q.depth(), 1u);
}

TEST(SpoolQueueListing, AFileThatIsNoJobIsSkippedAndLoggedByEveryListing) {
  TempDir dir;
  auto q = open_queue(dir);
  ASSERT_TRUE(q.write_atomic(q.pending_dir(), sample(1)));
  write_file(q.pending_dir() / "000000000002-grill-o-1.json", "{}");
  write_file(q.pending_dir() / "000000000003-grill-o-1.json", sample(4).encode());  // named after another id
  write_file(q.failed_dir() / "000000000005-grill-o-1.json", "{}");
  settle(q.pending_dir());
  settle(q.failed_dir());
  logs::Capture cap;
  // Each round lists pending twice, through depth and through pending_listing. Two bad files, two
  // listings and three rounds make the 12 events expected below, so settled files that are no jobs
  // must be reported again and not quietly remembered.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(q.depth(), 1u);
    EXPECT_EQ(q.pending_listing()->size(), 1u);
    EXPECT_EQ(q.failed_listing()->size(), 0u);
  }
  const auto skipped = cap.find("unreadable spool entry, skipping");
  ASSERT_EQ(skipped.size(), 12u) << "two files, logged by each of six listings of pending";
  for (const auto& e : skipped) EXPECT_EQ(e.level, logs::Level::Error);
  EXPECT_EQ(std::count_if(
                skipped.begin(), skipped.end(),
                [](const auto& e) { return e.field("error") == "missing field `id` at line 1 column 1"; }),
            6);
  EXPECT_EQ(cap.events().size(), skipped.size()) << "the failed folder lists silently";
  EXPECT_EQ(q.clear(), 1u);
  EXPECT_TRUE(fs::exists(q.pending_dir() / "000000000002-grill-o-1.json"));
}

TEST(SpoolQueueListing, TheCacheHoldsABoundedNumberOfFiles) {
  TempDir dir;
  auto q = open_queue(dir);
  // Ten more than the cache may hold, so this folder cannot be cached completely.
  const std::size_t count = queue::kListingCacheFiles + 10;
  for (std::size_t seq = 1; seq <= count; ++seq) {
    const QueuedJob j = sample(seq);
    write_file(file_of(q, j), j.encode());
  }
  settle(q.pending_dir());
  // The first round meets a cache without these files and the second one that was already filled.
  // In both, depth must count the files that did not fit as well.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(q.depth(), count);
    EXPECT_LE(queue::listing_cache_size(), queue::kListingCacheFiles);
  }
  EXPECT_EQ(q.pending_listing()->back()->id, sample(count).id);
  // Folders listed since make room: the big one is forgotten.
  std::vector<std::unique_ptr<TempDir>> others;
  // Each small folder adds one file. With eight of them cached, the bound of 8 below leaves no
  // room for anything from the big folder. The TempDir objects are kept in others so that the
  // folders exist until the test ends.
  for (int i = 0; i < 8; ++i) {
    others.push_back(std::make_unique<TempDir>());
    auto small = open_queue(*others.back());
    ASSERT_TRUE(small.write_atomic(small.pending_dir(), sample(1)));
    settle(small.pending_dir());
    EXPECT_EQ(small.depth(), 1u);
  }
  EXPECT_LE(queue::listing_cache_size(), 8u);
}

// Each thread that lists keeps its own cache: threads listing while a worker rewrites, moves and
// removes tickets all see the folder as it is once the worker is done.
TEST(SpoolQueueListing, ThreadsListingWhileJobsChangeEndInAgreement) {
  TempDir dir;
  auto q = open_queue(dir);
  std::atomic<bool> done{false};
  std::atomic<std::size_t> listings{0};
  std::vector<std::vector<ListedJob>> last(3);
  std::vector<std::thread> readers;
  for (std::size_t r = 0; r < last.size(); ++r)
    readers.emplace_back([&, r] {
      auto mine = SpoolQueue::open(dir / "spool");
      for (;;) {
        // done is read before the listing, so the last pass starts after the writer has finished.
        // Reading it afterwards could end the loop with a listing made before the final change.
        const bool finished = done.load();
        (void)mine->depth();
        (void)mine->failed_listing();
        // Each thread writes to its own element of last, and the main thread reads them after
        // join, so the vector needs no lock.
        last[r] = listed(mine->pending_listing());
        ++listings;
        if (finished) return;
      }
    });
  std::uint64_t stamp = 1'700'000'000;
  for (std::uint32_t round = 0; round < 300; ++round) {
    // Six ids are reused over 300 rounds, so files are replaced again and again, often by one of
    // the same size.
    QueuedJob j = sample(round % 6);
    j.attempts = round;
    ASSERT_TRUE(q.write_atomic(q.pending_dir(), j));
    // Dated back, each version to its own time, as if written long ago.
    const timespec then[2] = {{static_cast<time_t>(++stamp), 0}, {static_cast<time_t>(stamp), 0}};
    ::utimensat(AT_FDCWD, file_of(q, j).c_str(), then, 0);
    if (round % 7 == 0) {
      // Targets the id three places further in the cycle of six. Round 0 removes job 3, which does
      // not exist yet, and that must count as success.
      ASSERT_TRUE(q.remove(sample((round + 3) % 6).id));
    }
    if (round % 11 == 0) {
      ASSERT_TRUE(q.write_atomic(q.failed_dir(), j));
    }
  }
  done = true;
  for (auto& t : readers) t.join();
  // More listings than threads means that at least one reader went round more than once.
  EXPECT_GT(listings.load(), last.size());
  const auto truth = listed(*q.pending());
  for (const auto& seen : last) EXPECT_EQ(seen, truth);
}

// A job is written in full or not at all: a child writes and rewrites jobs until it is killed at
// a random moment; every job file left must be whole, and half-written ones never listed.
TEST(SpoolQueue, KilledWriterLeavesOnlyWholeJobs) {
  // The fixed seed repeats the chosen counts of writes; the moment of each kill still depends on
  // the machine.
  std::mt19937 rng(20261221);
  std::size_t seen = 0, torn = 0;
  for (int round = 0; round < 25; ++round) {
    TempDir dir;
    const fs::path spool = dir / "spool";
    ASSERT_TRUE(SpoolQueue::open(spool));
    // The child announces every write on a pipe, so the kill lands after a chosen amount of work
    // whatever the machine's load, and then at a random moment within the next write.
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      auto q = SpoolQueue::open(spool);
      for (std::uint64_t seq = 1;; ++seq) {
        QueuedJob j = sample(seq % 16);
        // Size and fill value follow from the id, so a mixed or cut file can be recognised: seq 19
        // reuses id 3 and has 7000 bytes of value 3. attempts keeps the full 19, and 19 % 16 is 3
        // again.
        j.bytes.assign(1000 + seq % 16 * 2000, static_cast<std::uint8_t>(seq % 16));
        j.attempts = static_cast<std::uint32_t>(seq);
        // The announcement comes before the write, so a second one proves that the first write has
        // returned. _exit ends the child without running destructors, so its copy of the TempDir
        // does not delete the folder.
        if (::write(progress[1], "+", 1) != 1) ::_exit(4);
        if (!q->write_atomic(q->pending_dir(), j)) ::_exit(3);
      }
    }
    ::close(progress[1]);
    // How long one write takes on this machine now: the time between two announcements.
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration cadence{};
    // At least two announcements are read, so cadence spans one whole write and not the start of
    // the child.
    for (int stored = std::uniform_int_distribution(2, 12)(rng); stored > 0; --stored) {
      char c;
      ASSERT_EQ(::read(progress[0], &c, 1), 1);
      const auto now = std::chrono::steady_clock::now();
      cadence = now - last;
      last = now;
    }
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(cadence).count();
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, span)(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Once the child has been reaped nothing writes to the folder any more, and the checks below
    // see a final state.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(progress[0]);
    // If the child had left through _exit with 3 or 4, a write had failed and the round would say
    // nothing about being killed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own: " << status;

    auto q = SpoolQueue::open(spool);
    logs::Capture cap;
    auto jobs = q->pending();
    ASSERT_TRUE(jobs);
    EXPECT_EQ(cap.count("unreadable spool entry, skipping"), 0u);
    EXPECT_EQ(jobs->size(), json_files(q->pending_dir()));
    seen += jobs->size();
    // A leftover .tmp file is proof that the kill struck before the rename; pending must ignore
    // it, and the opening above has not removed it.
    for (const auto& e : fs::directory_iterator(q->pending_dir())) torn += e.path().extension() == ".tmp";
    for (const auto& j : *jobs) {
      const auto n = std::stoull(j.id.substr(0, 12));
      EXPECT_EQ(j.bytes, std::vector<std::uint8_t>(1000 + n * 2000, static_cast<std::uint8_t>(n)));
      EXPECT_EQ(j.attempts % 16, n);
    }
  }
  // The kills must have met the writer at work: jobs stored, and some caught mid-write.
  EXPECT_GE(seen, 25u);
  EXPECT_GT(torn, 0u);
}

}  // namespace
