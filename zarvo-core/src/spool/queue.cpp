#include "spool/queue.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/clock.hpp"
#include "base/fsutil.hpp"
#include "base/text.hpp"
#include "json/fields.hpp"
#include "logs/log.hpp"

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

constexpr auto kJobFields = json::fields<QueuedJob>(
    {"QueuedJob", 9, true}, field<&QueuedJob::id, kDefault, write_text>("id", Required),
    field<&QueuedJob::order_id, kDefault, write_text>("order_id", Required),
    field<&QueuedJob::order_number, kDefault, write_text>("order_number", Required),
    field<&QueuedJob::config_id, kDefault, write_text>("config_id", Required),
    field<&QueuedJob::endpoint>("endpoint", Required), field<&QueuedJob::with_sound>("with_sound", Required),
    field<&QueuedJob::bytes>("bytes", Required), field<&QueuedJob::attempts>("attempts", Required),
    field<&QueuedJob::queued_at_ms>("queued_at_ms", Required),
    field<&QueuedJob::failover_from, kDefault, write_optional_text>("failover_from"),
    field<&QueuedJob::summary, kDefault, write_text>("summary"));

// Deletes a file; one that is not there is no error.
int unlink_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

// ---- Listings and the listing cache ----

// What tells one version of a job file from another: files are never written in place, and a
// new version under the same name is a new inode.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileKey&, const FileKey&) = default;
};

FileKey key_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::int64_t wall_now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// A file modified this recently is not kept: file systems stamp times coarsely (a clock tick,
// one or two seconds on some), so a later file could reuse its freed inode number with the same
// size and the same stamp. Once a file's stamp is older than that, any later file gets another.
constexpr std::int64_t kSettledNs = 2'000'000'000;

// What one version of a file read to: a job, or why it is none (logged again by every listing).
struct Outcome {
  std::shared_ptr<const ListedJob> job;
  std::string error;
};

struct CachedFile {
  FileKey key;
  Outcome outcome;
  std::uint64_t seen = 0;  // the folder's listing that last met it
};

// A folder's own stamps change whenever a file in it is created, renamed or removed.
struct FolderKey {
  FileKey key;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const FolderKey&, const FolderKey&) = default;
};

FolderKey folder_key_of(const struct stat& st) {
  return {key_of(st), std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// What a listing logs of a file it skipped: the file's path and why.
struct Skipped {
  std::string path;
  std::string why;
};

// A folder's listing: the jobs with their file names in the folder's order, the files skipped,
// and, in listings that read the tickets' bytes, the whole jobs beside the listed ones.
struct Scan {
  std::vector<std::string> names;  // without ".json"
  Listing jobs;
  std::vector<QueuedJob> whole;
  std::vector<Skipped> skipped;
  bool complete = true;  // the folder was read to its end
  bool all_kept = true;  // every file in it is in the cache as it is now
};

struct FolderCache {
  std::string dir;
  std::unordered_map<std::string, CachedFile> files;  // by file name
  std::uint64_t listings = 0;
  std::uint64_t last_used = 0;
  // The whole last listing while the folder has not changed since: a listing then costs one
  // look at the folder, however many tickets wait in it.
  std::optional<FolderKey> unchanged_since;
  Listing in_folder_order;
  Listing by_name;
  std::vector<Skipped> skipped;
};

// One thread's cache: a few folders (the pending and failed folders of the spool directories it
// lists), at most kListingCacheFiles files in all. A folder listed longer ago than the others
// makes room for a new one.
class ListingCache {
 public:
  FolderCache& folder(const std::string& dir) {
    ++uses_;
    auto it =
        std::find_if(folders_.begin(), folders_.end(), [&](const FolderCache& f) { return f.dir == dir; });
    if (it == folders_.end()) {
      if (folders_.size() == kFolders) {
        it = std::min_element(
            folders_.begin(), folders_.end(),
            [](const FolderCache& a, const FolderCache& b) { return a.last_used < b.last_used; });
        files_ -= it->files.size();
        *it = FolderCache{};
      } else {
        it = folders_.emplace(folders_.end());
      }
      it->dir = dir;
    }
    it->last_used = uses_;
    return *it;
  }

  // Keeps what this version of the file read to, unless the cache has it already; whether there
  // was room for it.
  bool keep(FolderCache& f, const std::string& name, const FileKey& key, const Outcome& outcome) {
    auto [it, fresh] = f.files.try_emplace(name);
    if (fresh) {
      if (files_ == kListingCacheFiles) {
        f.files.erase(it);
        return false;
      }
      ++files_;
    } else if (it->second.key == key) {
      it->second.seen = f.listings;
      return true;
    }
    it->second = CachedFile{key, outcome, f.listings};
    return true;
  }

  // Forgets the files the folder's last listing did not meet: they are gone.
  void drop_unseen(FolderCache& f) {
    files_ -= std::erase_if(f.files, [&](const auto& e) { return e.second.seen != f.listings; });
  }

  std::size_t size() const { return files_; }

 private:
  static constexpr std::size_t kFolders = 8;
  std::vector<FolderCache> folders_;
  std::size_t files_ = 0;
  std::uint64_t uses_ = 0;
};

thread_local ListingCache t_listing_cache;

Outcome decode_file(std::string_view name, std::string_view text, std::optional<QueuedJob>* whole) {
  auto job = QueuedJob::decode(text);
  if (!job) return {nullptr, std::move(job.error())};
  // A file that is not named after its job could never be removed by that id: it would print
  // again at every start.
  if (job_file_name(job->id) != name)
    return {nullptr, fmt::format("file name does not match job id `{}`", job->id)};
  Outcome out{std::make_shared<const ListedJob>(*job), {}};
  if (whole) *whole = std::move(*job);
  return out;
}

enum class Report : bool { Silent, Log };
enum class Bytes : bool { Skip, Read };
enum class Order : bool { Folder, Name };

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Reads a folder's job files. Only names ending exactly in ".json" are jobs; a file that
// vanished since the listing was taken by a worker and is skipped quietly. Without the bytes, a
// file that is the version read before is taken from the cache. A file that cannot be read is
// never kept, so every listing tries it again.
std::expected<Scan, std::string> scan(const fs::path& dir, FolderCache& folder, std::int64_t now,
                                      Bytes bytes) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return std::unexpected(os_text(errno));
  ListingCache& cache = t_listing_cache;
  ++folder.listings;
  Scan out;
  auto take = [&](std::string name, const Outcome& outcome) {
    if (outcome.job) {
      out.names.push_back(std::move(name));
      out.jobs.push_back(outcome.job);
    } else {
      out.skipped.push_back({(dir / (name + ".json")).string(), outcome.error});
    }
  };
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) {
      out.complete = errno == 0;
      break;
    }
    const std::string_view file = e->d_name;
    if (file.size() <= 5 || !file.ends_with(".json")) continue;
    std::string name(file.substr(0, file.size() - 5));
    if (bytes == Bytes::Skip) {
      struct stat st {};
      auto hit = folder.files.find(name);
      if (hit != folder.files.end() &&
          ::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          hit->second.key == key_of(st)) {
        hit->second.seen = folder.listings;
        take(std::move(name), hit->second.outcome);
        continue;
      }
    }
    struct stat st {};
    auto text = fsutil::read_all(dir / file, fsutil::Links::Refuse, fsutil::kNoSizeLimit,
                                 st);  // a job is a plain file
    if (!text) {
      out.all_kept = false;
      if (text.error().code != ENOENT) out.skipped.push_back({(dir / file).string(), text.error().message});
      continue;
    }
    std::optional<QueuedJob> job;
    Outcome outcome = decode_file(name, *text, bytes == Bytes::Read ? &job : nullptr);
    const FileKey key = key_of(st);
    if (!S_ISREG(st.st_mode) || key.mtime_ns + kSettledNs > now || !cache.keep(folder, name, key, outcome))
      out.all_kept = false;
    if (job) out.whole.push_back(std::move(*job));
    take(std::move(name), outcome);
  }
  if (out.complete) cache.drop_unseen(folder);
  return out;
}

void report_skipped(const std::vector<Skipped>& skipped, Report report) {
  if (report == Report::Log)
    for (const auto& s : skipped)
      logs::error(kLogTarget, "unreadable spool entry, skipping", {{"path", s.path}, {"error", s.why}});
}

// The positions of a scan's jobs in file-name order, equal names in the folder's order. Ids
// begin with the zero-padded sequence number, so name order is the order jobs were made in.
std::vector<std::size_t> name_order(const Scan& s) {
  std::vector<std::size_t> at(s.names.size());
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = i;
  std::stable_sort(at.begin(), at.end(),
                   [&](std::size_t a, std::size_t b) { return s.names[a] < s.names[b]; });
  return at;
}

// A listing without the tickets' bytes, logged like every listing. While the folder is
// unchanged since the listing before, that listing is the answer.
std::expected<Listing, std::string> list_folder(const fs::path& dir, Report report, Order order) {
  FolderCache& folder = t_listing_cache.folder(dir.native());
  const std::int64_t now = wall_now_ns();
  struct stat dir_st {};
  const bool looked = ::stat(dir.c_str(), &dir_st) == 0;
  const FolderKey dir_key = folder_key_of(dir_st);
  if (looked && folder.unchanged_since == dir_key) {
    report_skipped(folder.skipped, report);
    return order == Order::Name ? folder.by_name : folder.in_folder_order;
  }
  folder.unchanged_since.reset();
  auto s = scan(dir, folder, now, Bytes::Skip);
  if (!s) return std::unexpected(s.error());
  report_skipped(s->skipped, report);
  Listing by_name;
  by_name.reserve(s->jobs.size());
  for (std::size_t i : name_order(*s)) by_name.push_back(s->jobs[i]);
  // The folder's own stamp is as coarse as a file's: a change in the same tick as the one it
  // shows would not show, so only a folder whose last change is long enough past is trusted.
  if (looked && s->complete && s->all_kept && dir_key.key.mtime_ns + kSettledNs <= now) {
    folder.unchanged_since = dir_key;
    folder.in_folder_order = s->jobs;
    folder.by_name = by_name;
    folder.skipped = s->skipped;
  }
  return order == Order::Name ? std::move(by_name) : std::move(s->jobs);
}

// The whole jobs, read afresh (the cache keeps no bytes), logged like every listing.
std::expected<std::vector<QueuedJob>, std::string> read_folder(const fs::path& dir, Report report,
                                                               Order order) {
  FolderCache& folder = t_listing_cache.folder(dir.native());
  folder.unchanged_since.reset();
  auto s = scan(dir, folder, wall_now_ns(), Bytes::Read);
  if (!s) return std::unexpected(s.error());
  report_skipped(s->skipped, report);
  if (order == Order::Folder) return std::move(s->whole);
  std::vector<QueuedJob> jobs;
  jobs.reserve(s->whole.size());
  for (std::size_t i : name_order(*s)) jobs.push_back(std::move(s->whole[i]));
  return jobs;
}

}  // namespace

QueuedJob QueuedJob::create(std::string config_id, models::Endpoint endpoint, bool with_sound,
                            std::vector<std::uint8_t> bytes, std::string summary, std::string order_id,
                            std::string order_number, std::uint64_t sequence, clock::Clock& clock) {
  QueuedJob job;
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

std::string QueuedJob::make_id(std::uint64_t sequence, std::string_view config_id,
                               std::string_view order_id) {
  return fmt::format("{:012}-{}-{}", sequence, config_id, order_id);
}

std::chrono::milliseconds QueuedJob::age(clock::Clock& clock) const {
  return std::chrono::milliseconds(
      static_cast<std::int64_t>(clock::elapsed_ms(queued_at_ms, clock.now_ms())));
}

ListedJob::ListedJob(const QueuedJob& job)
    : id(job.id),
      order_id(job.order_id),
      order_number(job.order_number),
      config_id(job.config_id),
      endpoint(job.endpoint),
      with_sound(job.with_sound),
      byte_count(job.bytes.size()),
      attempts(job.attempts),
      queued_at_ms(job.queued_at_ms),
      failover_from(job.failover_from),
      summary(job.summary) {}

std::chrono::milliseconds ListedJob::age(clock::Clock& clock) const {
  return std::chrono::milliseconds(
      static_cast<std::int64_t>(clock::elapsed_ms(queued_at_ms, clock.now_ms())));
}

std::size_t listing_cache_size() { return t_listing_cache.size(); }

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
  if (id.empty()) return std::nullopt;
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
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
  for (const fs::path& dir : {spool_dir, q.pending_, q.failed_}) {
    if (auto r = fsutil::create_private_dir(dir); !r)
      return std::unexpected(PrintError::queue(
          fmt::format("creating {}: {}", r.error().path.string(), r.error().source.message)));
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

PrintError SpoolQueue::job_error(std::string_view id, const fsutil::FsError& error) {
  const char* what = "committing";
  switch (error.step) {
    case fsutil::Step::CreateFolder:
    case fsutil::Step::CreateTemp:
      what = "creating temp for";
      break;
    case fsutil::Step::Write:
      what = "writing";
      break;
    case fsutil::Step::Sync:
      what = "syncing";
      break;
    case fsutil::Step::Rename:
      what = "committing";
      break;
    // The job is in place but may not survive a power cut: not yet safely queued.
    case fsutil::Step::SyncFolder:
      what = "syncing";
      break;
  }
  return queue_error(what, id, error.source.message);
}

std::expected<void, PrintError> SpoolQueue::write_atomic(const fs::path& folder, const QueuedJob& job) const {
  return write_job(folder, job);
}

std::expected<SpoolQueue::StagedJob, PrintError> SpoolQueue::stage(const fs::path& folder,
                                                                   const QueuedJob& job) const {
  const auto name = job_file_name(job.id);
  if (!name) return std::unexpected(queue_error("creating temp for", job.id, "the job has no id"));
  auto file = fsutil::StagedFile::create(folder / (*name + ".json"), job.encode());
  if (!file) return std::unexpected(job_error(job.id, file.error()));
  return StagedJob{job.id, std::move(*file)};
}

std::expected<void, PrintError> SpoolQueue::write_all(const fs::path& folder,
                                                      std::span<const QueuedJob> jobs) const {
  if (jobs.empty()) return {};
  std::vector<StagedJob> staged;
  staged.reserve(jobs.size());
  for (const auto& job : jobs) {
    auto s = stage(folder, job);
    if (!s) return std::unexpected(s.error());
    staged.push_back(std::move(*s));
  }
  std::vector<std::function<fsutil::FsResult<>()>> syncs;
  for (auto& s : staged) syncs.emplace_back([&s] { return s.file.sync(); });
  if (auto r = fsutil::in_parallel(syncs); !r) {
    const auto failed = std::find_if(staged.begin(), staged.end(), [&](const StagedJob& s) {
      return fsutil::temp_path_for(s.file.target()) == r.error().path;
    });
    return std::unexpected(job_error(failed != staged.end() ? failed->id : staged.front().id, r.error()));
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (auto r = staged[i].file.commit(); !r) {
      for (std::size_t k = 0; k < i; ++k) (void)unlink_if_present(staged[k].file.target());
      return std::unexpected(job_error(staged[i].id, r.error()));
    }
  }
  if (auto r = fsutil::sync_folder(folder); !r) {
    for (const auto& s : staged) (void)unlink_if_present(s.file.target());
    return std::unexpected(job_error(staged.back().id, r.error()));
  }
  return {};
}

std::expected<std::vector<QueuedJob>, PrintError> SpoolQueue::pending() const {
  auto jobs = read_folder(pending_, Report::Log, Order::Name);
  if (!jobs) return std::unexpected(PrintError::queue("reading spool: " + jobs.error()));
  return std::move(*jobs);
}

std::expected<std::vector<QueuedJob>, PrintError> SpoolQueue::failed() const {
  auto jobs = read_folder(failed_, Report::Silent, Order::Folder);
  if (!jobs) return std::unexpected(PrintError::queue("reading failed spool: " + jobs.error()));
  return std::move(*jobs);
}

std::expected<Listing, PrintError> SpoolQueue::pending_listing() const {
  auto jobs = list_folder(pending_, Report::Log, Order::Name);
  if (!jobs) return std::unexpected(PrintError::queue("reading spool: " + jobs.error()));
  return std::move(*jobs);
}

std::expected<Listing, PrintError> SpoolQueue::failed_listing() const {
  auto jobs = list_folder(failed_, Report::Silent, Order::Folder);
  if (!jobs) return std::unexpected(PrintError::queue("reading failed spool: " + jobs.error()));
  return std::move(*jobs);
}

std::size_t SpoolQueue::depth() const {
  auto jobs = list_folder(pending_, Report::Log, Order::Folder);
  return jobs ? jobs->size() : 0;
}

bool SpoolQueue::is_pending(std::string_view id) const {
  const auto name = job_file_name(id);
  return name && ::access((pending_ / (*name + ".json")).c_str(), F_OK) == 0;
}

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

std::expected<void, PrintError> SpoolQueue::remove(std::string_view id) const {
  const auto name = job_file_name(id);
  if (!name) return {};  // an empty id names no job
  if (int err = unlink_if_present(pending_ / (*name + ".json")))
    return std::unexpected(queue_error("removing", id, os_text(err)));
  return {};
}

std::expected<void, PrintError> SpoolQueue::discard(std::string_view id) const {
  if (auto r = remove(id); !r) return r;
  const auto name = job_file_name(id);
  if (!name) return {};
  if (int err = unlink_if_present(failed_ / (*name + ".json")))
    return std::unexpected(queue_error("discarding", id, os_text(err)));
  return {};
}

std::expected<std::size_t, PrintError> SpoolQueue::clear() const {
  auto waiting = pending_listing();
  if (!waiting) return std::unexpected(waiting.error());
  auto given_up = failed_listing();
  if (!given_up) return std::unexpected(given_up.error());
  for (const auto* list : {&*waiting, &*given_up})
    for (const auto& job : *list)
      if (auto r = discard(job->id); !r) return std::unexpected(r.error());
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
  job->attempts = 0;
  job->queued_at_ms = clock_->now_ms();
  if (auto r = write_atomic(pending_, *job); !r) return r;
  if (::unlink(from.c_str()) != 0)
    return std::unexpected(queue_error("clearing failed ticket", id, os_text(errno)));
  return {};
}

}  // namespace zarvo_core::queue
