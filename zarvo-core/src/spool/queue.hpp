// The spool queue: every kitchen ticket is on disk before any printer sees it, so a crash, a
// restart or a dead printer loses nothing. Two folders under the spool directory, "pending" (still
// to print) and "failed" (given up on, kept for a reprint); one job is one JSON file named after
// its id. There is no index and no lock: the listing is the queue, a job file only comes into
// being by an atomic rename, and a job is removed by its exact file name.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/fsutil.hpp"
#include "json/read.hpp"
#include "models/endpoint.hpp"

namespace zarvo_core::queue {

// One spooled ticket. The members are the keys of its file, in this order.
struct QueuedJob {
  std::string id;  // sequence number (at least 12 digits) "-" station id "-" order id
  std::string order_id;
  std::string order_number;   // the order's display number
  std::string config_id;      // the station the job was made for; a failover keeps it
  models::Endpoint endpoint;  // where it goes: the station's, or the backup's after a failover
  bool with_sound = false;
  std::vector<std::uint8_t> bytes;           // the finished ESC/POS ticket
  std::uint32_t attempts = 0;                // failed deliveries so far
  std::uint64_t queued_at_ms = 0;            // wall-clock time the job was made (or requeued)
  std::optional<std::string> failover_from;  // the station it was moved away from
  std::string summary;                       // a short list of the ticket's items

  // A fresh job for one rendered ticket of an order, stamped with the clock's wall time. `Job` is
  // the renderer's print job: its config_id, endpoint, with_sound, bytes and summary are taken.
  template <class Job>
  static QueuedJob create(const Job& job, std::string order_id, std::string order_number,
                          std::uint64_t sequence, clock::Clock& clock = *clock::system()) {
    return create(job.config_id, job.endpoint, job.with_sound,
                  std::vector<std::uint8_t>(std::begin(job.bytes), std::end(job.bytes)), job.summary,
                  std::move(order_id), std::move(order_number), sequence, clock);
  }
  static QueuedJob create(std::string config_id, models::Endpoint endpoint, bool with_sound,
                          std::vector<std::uint8_t> bytes, std::string summary, std::string order_id,
                          std::string order_number, std::uint64_t sequence,
                          clock::Clock& clock = *clock::system());

  // "{sequence:012}-{station}-{order}".
  static std::string make_id(std::uint64_t sequence, std::string_view config_id, std::string_view order_id);

  // Time since the job was queued, by the clock's wall time; zero for a job stamped in the future.
  std::chrono::milliseconds age(clock::Clock& clock = *clock::system()) const;

  // The file's content: one compact JSON object, bytes as an array of numbers, no newline.
  std::string encode() const;
  static std::expected<QueuedJob, std::string> decode(std::string_view text);

  friend bool operator==(const QueuedJob&, const QueuedJob&) = default;
};

json::Result<void> read(json::Node n, QueuedJob& out);

// What a listing shows of a job: all of it but the ticket's bytes, of which it keeps the count.
struct ListedJob {
  std::string id;
  std::string order_id;
  std::string order_number;
  std::string config_id;
  models::Endpoint endpoint;
  bool with_sound = false;
  std::size_t byte_count = 0;
  std::uint32_t attempts = 0;
  std::uint64_t queued_at_ms = 0;
  std::optional<std::string> failover_from;
  std::string summary;

  explicit ListedJob(const QueuedJob& job);
  std::chrono::milliseconds age(clock::Clock& clock = *clock::system()) const;
  friend bool operator==(const ListedJob&, const ListedJob&) = default;
};
// Listed jobs are shared with the listing cache and never change.
using Listing = std::vector<std::shared_ptr<const ListedJob>>;

// Job files come into being only by a rename and are never written in place, so a file whose
// name, inode, size and modification time are those of one read before holds what it held then.
// Listings that need no ticket bytes (the depth, `pending_listing`, `failed_listing`) keep what
// each file read to and read again only the files that changed; while a folder itself has not
// changed, its last listing stands. Files and folders changed in the last two seconds are not
// kept (their time stamps are too coarse to tell two versions apart). Each thread that lists
// (the local interface's, the one that runs the page's commands) keeps a cache of its own, of at
// most `kListingCacheFiles` files, so threads share nothing but the files and need no lock.
inline constexpr std::size_t kListingCacheFiles = 4096;
// How many job files the calling thread's listing cache holds now.
std::size_t listing_cache_size();

// The file name of a job id, without ".json": the id itself when it is an ordinary name;
// otherwise "/", "\", "%", control bytes and a leading "." are written as %XX, so that no id can
// name a file outside the queue's folders. An empty id has no file.
std::optional<std::string> job_file_name(std::string_view id);

class SpoolQueue {
 public:
  // Creates the spool directory and its "pending" and "failed" folders, owner-only, when missing.
  // `clock` stamps requeued jobs; the system clock when none is given.
  static std::expected<SpoolQueue, PrintError> open(const std::filesystem::path& spool_dir,
                                                    std::shared_ptr<clock::Clock> clock = clock::system());

  const std::filesystem::path& pending_dir() const { return pending_; }
  const std::filesystem::path& failed_dir() const { return failed_; }

  // Writes the job as its file in `folder` (the pending or the failed folder), replacing an older
  // version: temporary file, flushed to disk, renamed, folder flushed.
  std::expected<void, PrintError> write_atomic(const std::filesystem::path& folder,
                                               const QueuedJob& job) const;
  // Writes several jobs the same way, their flushes to disk overlapping, and flushes the folder
  // once for all of them. On an error none is in place.
  std::expected<void, PrintError> write_all(const std::filesystem::path& folder,
                                            std::span<const QueuedJob> jobs) const;

  // A job's file written beside its place and not yet in it (fsutil::StagedFile), for a caller
  // that makes several files durable together and orders their renames: the print service with
  // an order's tickets.
  struct StagedJob {
    std::string id;
    fsutil::StagedFile file;
  };
  std::expected<StagedJob, PrintError> stage(const std::filesystem::path& folder, const QueuedJob& job) const;
  // The queue's message for a file step of the job that failed, as write_atomic reports it:
  // "creating temp for", "writing", "syncing" or "committing", the id and the system's text.
  static PrintError job_error(std::string_view id, const fsutil::FsError& error);

  // The pending jobs in file-name order, which is the order they were made in. Files that cannot
  // be read or parsed are logged and skipped, and stay where they are.
  std::expected<std::vector<QueuedJob>, PrintError> pending() const;
  // The failed jobs, in the order the folder lists them; unreadable files are skipped.
  std::expected<std::vector<QueuedJob>, PrintError> failed() const;
  // The same two listings without the tickets' bytes, with the same order, the same skipped
  // files and the same log lines, from the listing cache.
  std::expected<Listing, PrintError> pending_listing() const;
  std::expected<Listing, PrintError> failed_listing() const;
  // The number of pending jobs; 0 when the folder cannot be listed.
  std::size_t depth() const;

  // Whether the job's file is in pending (a discarded job's is not).
  bool is_pending(std::string_view id) const;
  // Deletes the temporary files a crash left behind in both folders ("*.json.tmp", and the
  // print service's "*.order.tmp"); the number
  // deleted. Only safe while nothing writes to this queue.
  std::size_t remove_temp_files() const;

  // Deletes the job from pending; a job that is not there is no error.
  std::expected<void, PrintError> remove(std::string_view id) const;
  // Deletes the job from both folders.
  std::expected<void, PrintError> discard(std::string_view id) const;
  // Discards every listed job, pending ones first; the number of jobs listed.
  std::expected<std::size_t, PrintError> clear() const;
  // Moves a failed job back to pending for another try, with no failed attempts and a fresh
  // queue time (so the age limit does not give it up again at once).
  std::expected<void, PrintError> requeue(std::string_view id) const;

 private:
  SpoolQueue(std::filesystem::path pending, std::filesystem::path failed, std::shared_ptr<clock::Clock> clock)
      : pending_(std::move(pending)), failed_(std::move(failed)), clock_(std::move(clock)) {}

  std::filesystem::path pending_;
  std::filesystem::path failed_;
  std::shared_ptr<clock::Clock> clock_;
};

}  // namespace zarvo_core::queue

namespace zarvo_core {
using queue::ListedJob;
using queue::QueuedJob;
using queue::SpoolQueue;
}  // namespace zarvo_core
