/*
 * Keeps print jobs on disk, one JSON file each, in a "pending" and a "failed" folder below the
 * spool directory. A file is named after its job's id through job_file_name, and every lookup,
 * removal and listing relies on that match. The methods hold no list in memory: each reads or
 * changes the folders directly, so the files are the shared state. Writing goes through a
 * temporary file that is renamed into place. QueuedJob::encode and decode share one field table.
 */
#include "queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "clock.hpp"
#include "fsutil.hpp"
#include "json/fields.hpp"
#include "logs/log.hpp"
#include "text.hpp"

namespace zarvo_core::queue {
namespace {

namespace fs = std::filesystem;
using error::IoError;

constexpr std::string_view kLogTarget = logs::targets::kQueue;

PrintError queue_error(std::string_view what, std::string_view id, std::string_view reason) {
  return PrintError::queue(fmt::format("{} {}: {}", what, id, reason));
}

std::string os_text(int err) { return IoError::from_errno(err).message; }

// Texts from outside may hold bytes that are not UTF-8; the file must stay readable JSON, so
// such bytes are written as U+FFFD.
void write_text(json::Writer& w, const std::string& s) {
  // Valid text is written as it is; only text with bad bytes takes the detour through decode and
  // encode.
  if (text::valid_utf8(s))
    w.string(s);
  else
    w.string(text::encode(text::decode(s)));
}

void write_optional_text(json::Writer& w, const std::optional<std::string>& s) {
  if (s)
    write_text(w, *s);
  else
    w.null();
}

using json::field;
using json::kDefault;
using json::Required;

// Both directions use this table, so a field added here is written and read alike. The last two
// fields are the ones not marked Required.
constexpr auto kJobFields = json::fields<QueuedJob>({"QueuedJob", 9, true},
    field<&QueuedJob::id, kDefault, write_text>("id", Required),
    field<&QueuedJob::order_id, kDefault, write_text>("order_id", Required),
    field<&QueuedJob::order_number, kDefault, write_text>("order_number", Required),
    field<&QueuedJob::config_id, kDefault, write_text>("config_id", Required),
    field<&QueuedJob::endpoint>("endpoint", Required),
    field<&QueuedJob::with_sound>("with_sound", Required),
    field<&QueuedJob::bytes>("bytes", Required),
    field<&QueuedJob::attempts>("attempts", Required),
    field<&QueuedJob::queued_at_ms>("queued_at_ms", Required),
    field<&QueuedJob::failover_from, kDefault, write_optional_text>("failover_from"),
    field<&QueuedJob::summary, kDefault, write_text>("summary"));

// Deletes a file; one that is not there is no error.
int unlink_if_present(const fs::path& path) {
  // errno is read straight after the failed call, before anything else can change it. The result
  // is 0 or the error number, which callers test as a condition.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

// The file name without ".json" is kept beside the job because pending() sorts by it.
struct Listed {
  std::string name;
  QueuedJob job;
};

// pending() logs the entries it has to skip; failed() skips them without a word.
enum class Report : bool { Silent, Log };

// Reads every job file of a folder. Only names ending exactly in ".json" are jobs; a file that
// vanished since the listing was taken by a worker and is skipped quietly.
std::expected<std::vector<Listed>, std::string> list_folder(const fs::path& dir, Report report) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // Only a folder that cannot be opened fails the whole listing; a bad file costs just its own
  // entry.
  if (ec) return std::unexpected(os_text(ec.value()));
  std::vector<Listed> out;
  auto skip = [&](const fs::path& path, std::string_view why) {
    if (report == Report::Log)
      logs::error(kLogTarget, "unreadable spool entry, skipping", {{"path", path.string()}, {"error", why}});
  };
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    auto bytes = fsutil::read_all(path, fsutil::Links::Refuse);  // a job is a plain file
    if (!bytes) {
      if (bytes.error().code != ENOENT) skip(path, bytes.error().message);
      continue;
    }
    auto job = QueuedJob::decode(*bytes);
    if (!job) {
      skip(path, job.error());
      continue;
    }
    std::string name = path.stem().string();
    // A file that is not named after its job could never be removed by that id: it would print
    // again at every start.
    if (job_file_name(job->id) != name) {
      skip(path, fmt::format("file name does not match job id `{}`", job->id));
      continue;
    }
    out.push_back(Listed{std::move(name), std::move(*job)});
  }
  return out;
}

std::vector<QueuedJob> jobs_of(std::vector<Listed> listed) {
  std::vector<QueuedJob> jobs;
  jobs.reserve(listed.size());
  for (auto& l : listed) jobs.push_back(std::move(l.job));
  return jobs;
}

}  // namespace

QueuedJob QueuedJob::create(std::string config_id, models::Endpoint endpoint, bool with_sound,
                            std::vector<std::uint8_t> bytes, std::string summary, std::string order_id,
                            std::string order_number, std::uint64_t sequence, clock::Clock& clock) {
  QueuedJob job;
  // The id is built first because config_id and order_id are moved from further down.
  job.id = make_id(sequence, config_id, order_id);
  job.order_id = std::move(order_id);
  job.order_number = std::move(order_number);
  job.config_id = std::move(config_id);
  job.endpoint = std::move(endpoint);
  job.with_sound = with_sound;
  job.bytes = std::move(bytes);
  job.attempts = 0;
  job.queued_at_ms = clock.now_ms();
  job.failover_from.reset();
  job.summary = std::move(summary);
  return job;
}

std::string QueuedJob::make_id(std::uint64_t sequence, std::string_view config_id, std::string_view order_id) {
  // Sequence 42, station "k1" and order "A7" give "000000000042-k1-A7". The padding makes text
  // order equal number order as long as the sequence has at most 12 digits.
  return fmt::format("{:012}-{}-{}", sequence, config_id, order_id);
}

std::chrono::milliseconds QueuedJob::age(clock::Clock& clock) const {
  return std::chrono::milliseconds(
      static_cast<std::int64_t>(clock::elapsed_ms(queued_at_ms, clock.now_ms())));
}

std::string QueuedJob::encode() const {
  json::Writer w;
  // Four characters a byte at the most, and room for the rest.
  w.reserve(bytes.size() * 4 + id.size() + order_id.size() + summary.size() + 256);
  kJobFields.write(w, *this);
  return w.take();
}

json::Result<void> read(json::Node n, QueuedJob& out) { return kJobFields.read(n, out); }

std::expected<QueuedJob, std::string> QueuedJob::decode(std::string_view text) {
  return json::read_text<QueuedJob>(text, [](json::Node n, QueuedJob& j) { return read(n, j); });
}

std::optional<std::string> job_file_name(std::string_view id) {
  // None, rather than an empty name, so that callers cannot end up addressing a file called just
  // ".json".
  if (id.empty()) return std::nullopt;
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    // "a/b" becomes "a%2Fb" and ".x" becomes "%2Ex", so an id can neither leave its folder nor
    // make a hidden file. Escaping "%" itself keeps two different ids from sharing a name.
    const bool escape = c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '%' || (i == 0 && c == '.');
    if (escape)
      out += fmt::format("%{:02X}", c);
    else
      out.push_back(static_cast<char>(c));
  }
  return out;
}

std::expected<SpoolQueue, PrintError> SpoolQueue::open(const fs::path& spool_dir,
                                                       std::shared_ptr<clock::Clock> clock) {
  SpoolQueue q(spool_dir / "pending", spool_dir / "failed", clock::or_system(std::move(clock)));
  // The parent comes first in the list, then the two folders inside it; the first failure ends the
  // opening.
  for (const fs::path& dir : {spool_dir, q.pending_, q.failed_}) {
    if (auto r = fsutil::create_private_dir(dir); !r)
      return std::unexpected(PrintError::queue(fmt::format("creating {}: {}", r.error().path.string(),
                                                           r.error().source.message)));
  }
  return q;
}

namespace {

std::expected<void, PrintError> write_job(const fs::path& folder, const QueuedJob& job) {
  const auto name = job_file_name(job.id);
  if (!name) return std::unexpected(queue_error("creating temp for", job.id, "the job has no id"));
  if (auto r = fsutil::write_atomic(folder / (*name + ".json"), job.encode()); !r)
    return std::unexpected(SpoolQueue::job_error(job.id, r.error()));
  return {};
}

}  // namespace

// Turns the step at which a file operation failed into the verb of the message, so that the text
// tells how far the job got.
PrintError SpoolQueue::job_error(std::string_view id, const fsutil::FsError& error) {
  const char* what = "committing";
  switch (error.step) {
    case fsutil::Step::CreateFolder:
    case fsutil::Step::CreateTemp: what = "creating temp for"; break;
    case fsutil::Step::Write: what = "writing"; break;
    case fsutil::Step::Sync: what = "syncing"; break;
    case fsutil::Step::Rename: what = "committing"; break;
    // The job is in place but may not survive a power cut: not yet safely queued.
    case fsutil::Step::SyncFolder: what = "syncing"; break;
  }
  return queue_error(what, id, error.source.message);
}

std::expected<void, PrintError> SpoolQueue::write_atomic(const fs::path& folder, const QueuedJob& job) const {
  return write_job(folder, job);
}

// First half of a write: the content goes to a temporary file, and the job appears under its real
// name only after commit(). The id travels along for error messages.
std::expected<SpoolQueue::StagedJob, PrintError> SpoolQueue::stage(const fs::path& folder, const QueuedJob& job) const {
  const auto name = job_file_name(job.id);
  if (!name) return std::unexpected(queue_error("creating temp for", job.id, "the job has no id"));
  auto file = fsutil::StagedFile::create(folder / (*name + ".json"), job.encode());
  if (!file) return std::unexpected(job_error(job.id, file.error()));
  return StagedJob{job.id, std::move(*file)};
}

// Queues several jobs as a group in four phases: stage all, sync all, rename all, then sync the
// folder once. No job gets its final name before the content of every one has been synced. When a
// later phase fails, the files already renamed are deleted again, as far as that works, and one
// error is returned for the group.
std::expected<void, PrintError> SpoolQueue::write_all(const fs::path& folder, std::span<const QueuedJob> jobs) const {
  if (jobs.empty()) return {};
  std::vector<StagedJob> staged;
  staged.reserve(jobs.size());
  for (const auto& job : jobs) {
    auto s = stage(folder, job);
    if (!s) return std::unexpected(s.error());
    staged.push_back(std::move(*s));
  }
  std::vector<std::function<fsutil::FsResult<>()>> syncs;
  // The lambdas hold references into `staged`, so that vector must not grow or shrink until the
  // syncs are done.
  for (auto& s : staged) syncs.emplace_back([&s] { return s.file.sync(); });
  if (auto r = fsutil::in_parallel(syncs); !r) {
    // The error carries only the path of a temporary file; comparing it with each job's own
    // temporary path finds the id to report. Without a match the first job is named.
    const auto failed = std::find_if(staged.begin(), staged.end(), [&](const StagedJob& s) {
      return fsutil::temp_path_for(s.file.target()) == r.error().path;
    });
    return std::unexpected(job_error(failed != staged.end() ? failed->id : staged.front().id, r.error()));
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (auto r = staged[i].file.commit(); !r) {
      // Only files before i have been renamed. If the third of five fails, the first two are
      // removed and the others never got their final names.
      for (std::size_t k = 0; k < i; ++k) (void)unlink_if_present(staged[k].file.target());
      return std::unexpected(job_error(staged[i].id, r.error()));
    }
  }
  // A rename lasts through a power cut only once the folder itself is synced, so a failure here
  // takes back the whole group.
  if (auto r = fsutil::sync_folder(folder); !r) {
    for (const auto& s : staged) (void)unlink_if_present(s.file.target());
    return std::unexpected(job_error(staged.back().id, r.error()));
  }
  return {};
}

std::expected<std::vector<QueuedJob>, PrintError> SpoolQueue::pending() const {
  auto listed = list_folder(pending_, Report::Log);
  if (!listed) return std::unexpected(PrintError::queue("reading spool: " + listed.error()));
  // Ids begin with the zero-padded sequence number, so name order is the order jobs were made in.
  std::stable_sort(listed->begin(), listed->end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return jobs_of(std::move(*listed));
}

// Unlike pending(), the result is not sorted: jobs come in whatever order the directory yields
// them.
std::expected<std::vector<QueuedJob>, PrintError> SpoolQueue::failed() const {
  auto listed = list_folder(failed_, Report::Silent);
  if (!listed) return std::unexpected(PrintError::queue("reading failed spool: " + listed.error()));
  return jobs_of(std::move(*listed));
}

// Reads and decodes every waiting file just to count them, and logs the unreadable ones. A folder
// that cannot be read counts as 0.
std::size_t SpoolQueue::depth() const {
  auto jobs = pending();
  return jobs ? jobs->size() : 0;
}

bool SpoolQueue::is_pending(std::string_view id) const {
  const auto name = job_file_name(id);
  // Tests only that the file exists; its content may still be unreadable to pending().
  return name && ::access((pending_ / (*name + ".json")).c_str(), F_OK) == 0;
}

// Must not run while jobs are being written: it goes by the file name alone and cannot tell a
// leftover from a temporary file still in use. A folder that cannot be opened is passed over.
std::size_t SpoolQueue::remove_temp_files() const {
  std::size_t removed = 0;
  for (const auto* folder : {&pending_, &failed_}) {
    std::error_code ec;
    for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const bool unfinished = name.ends_with(".json.tmp") || name.ends_with(".order.tmp");
      if (unfinished && ::unlink(it->path().c_str()) == 0) ++removed;
    }
  }
  return removed;
}

// Touches the pending folder only, and succeeds when the job is already gone, so it can be
// repeated.
std::expected<void, PrintError> SpoolQueue::remove(std::string_view id) const {
  const auto name = job_file_name(id);
  if (!name) return {};  // an empty id names no job
  if (int err = unlink_if_present(pending_ / (*name + ".json")))
    return std::unexpected(queue_error("removing", id, os_text(err)));
  return {};
}

std::expected<void, PrintError> SpoolQueue::discard(std::string_view id) const {
  // Pending goes first; if that fails, the failed copy stays untouched.
  if (auto r = remove(id); !r) return r;
  const auto name = job_file_name(id);
  if (!name) return {};
  if (int err = unlink_if_present(failed_ / (*name + ".json")))
    return std::unexpected(queue_error("discarding", id, os_text(err)));
  return {};
}

// Both folders are listed before anything is deleted. Files the listings skip stay on disk and are
// not counted; the first deletion error stops the run, with earlier deletions kept.
std::expected<std::size_t, PrintError> SpoolQueue::clear() const {
  auto waiting = pending();
  if (!waiting) return std::unexpected(waiting.error());
  auto given_up = failed();
  if (!given_up) return std::unexpected(given_up.error());
  for (const auto* list : {&*waiting, &*given_up})
    for (const auto& job : *list)
      if (auto r = discard(job.id); !r) return std::unexpected(r.error());
  return waiting->size() + given_up->size();
}

std::expected<void, PrintError> SpoolQueue::requeue(std::string_view id) const {
  const auto name = job_file_name(id);
  if (!name) return std::unexpected(queue_error("reading failed ticket", id, "the job has no id"));
  const fs::path from = failed_ / (*name + ".json");
  auto bytes = fsutil::read_all(from, fsutil::Links::Refuse);
  if (!bytes) return std::unexpected(queue_error("reading failed ticket", id, bytes.error().message));
  auto job = QueuedJob::decode(*bytes);
  if (!job) return std::unexpected(queue_error("parsing failed ticket", id, job.error()));
  // The job starts over with no attempts and a fresh queue time, so its age counts from now; id,
  // bytes and the rest stay as they were.
  job->attempts = 0;
  job->queued_at_ms = clock_->now_ms();
  // The pending copy is written before the failed one is deleted: a crash in between leaves the
  // ticket in both folders instead of in neither.
  if (auto r = write_atomic(pending_, *job); !r) return r;
  if (::unlink(from.c_str()) != 0) return std::unexpected(queue_error("clearing failed ticket", id, os_text(errno)));
  return {};
}

}  // namespace zarvo_core::queue
