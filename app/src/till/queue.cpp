/*
 * Handles two kinds of queue side by side: the agent's own spool of ticket files and the operating
 * system's print queues of the configured stations. The spool is opened afresh for each command
 * that needs it. In a listed row a missing queue name marks a spool ticket and a given one an OS
 * job, and queue_discard picks its path by the same sign. A spool failure ends the command with
 * its text, while trouble with one OS queue does not stop a listing or a clear-out. A background
 * thread removes old OS jobs at intervals.
 */
#include "till/queue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "base/clock.hpp"
#include "base/paths.hpp"
#include "base/thread_name.hpp"
#include "common/log_targets.hpp"
#include "config/app_config.hpp"
#include "logs/log.hpp"
#include "spool/queue.hpp"
#include "state/config_store.hpp"
#include "transport/spooler.hpp"

namespace zarvo_pos::queue_commands {

using zarvo_core::PrintError;
using zarvo_core::config::AppConfig;
using zarvo_core::models::Endpoint;
namespace logs = zarvo_core::logs;
namespace spooler = zarvo_core::transport::spooler;

namespace {

constexpr std::string_view kTarget = targets::kLib;

AppConfig config_or_defaults() { return ConfigStore::read_file_or_defaults(); }

Result<zarvo_core::SpoolQueue> open_queue() {
  auto queue = zarvo_core::SpoolQueue::open(zarvo_core::config::spool_dir());
  if (!queue) return std::unexpected(queue.error().message());
  return std::move(*queue);
}

// The result points into `p`, so it is valid only while that configuration lives unchanged; null
// for a station on any other kind of endpoint.
const std::string* spooler_queue(const zarvo_core::models::PrinterConfig& p) {
  const auto* s = p.endpoint.get_if<Endpoint::Spooler>();
  return s ? &s->name : nullptr;
}

std::uint64_t age_of(const spooler::SpoolerJob& job) {
  const std::uint64_t now = zarvo_core::clock::unix_now_ms() / 1000;
  // A job stamped ahead of this clock counts as new, since the unsigned subtraction would wrap to
  // a huge age. With now at 1,000, a job from 940 is 60 seconds old and one from 1,030 is 0, as is
  // a job without a time.
  if (!job.submitted || *job.submitted > now) return 0;
  return now - *job.submitted;
}

}  // namespace

void QueueEntry::serialize(zarvo_core::json::Writer& w) const {
  w.begin_object()
      .field("id", id)
      .field("source", source)
      .field("station", station)
      .field("queueName", queue_name)
      .field("orderNumber", order_number)
      .field("summary", summary);
  w.key("ageSecs").uinteger(age_secs);
  w.key("attempts").uinteger(attempts);
  w.end_object();
}

std::string to_json(const std::vector<QueueEntry>& rows, zarvo_core::json::Style style) {
  zarvo_core::json::Writer w(style);
  w.reserve(rows.size() * 256);  // a row is about 200 bytes
  w.begin_array();
  for (const auto& row : rows) row.serialize(w);
  w.end_array();
  return w.take();
}

Result<void> check_job_id(std::string_view id) {
  // The id must stay a plain file name: `..` and `a/b` are refused, `a..b` passes. The length 3 is
  // given because the set ends in a NUL, at which a string_view built from the literal alone would
  // stop.
  const bool bad = id.empty() || id == "." || id == ".." ||
                   id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (bad) return std::unexpected(PrintError::queue(fmt::format("invalid job id `{}`", id)).message());
  return {};
}

Result<std::vector<QueueEntry>> queue_list() {
  const AppConfig config = config_or_defaults();
  auto queue = open_queue();
  if (!queue) return std::unexpected(queue.error());
  // The listings without the tickets' bytes: a job file read before is not read again.
  auto pending = queue->pending_listing();
  if (!pending) return std::unexpected(pending.error().message());
  auto failed = queue->failed_listing();
  if (!failed) return std::unexpected(failed.error().message());

  std::vector<QueueEntry> rows;
  rows.reserve(pending->size() + failed->size());
  // A ticket can outlast its station: when the configuration has no such id, the id itself is
  // shown.
  const auto station_name = [&](const std::string& id) -> std::string {
    for (const auto& p : config.printers)
      if (p.id == id) return p.collection_name;
    return id;
  };
  for (const auto* list : {&*pending, &*failed}) {
    // Compared by address, so two empty listings are still told apart.
    const bool waiting = list == &*pending;
    for (const auto& job : *list) {
      rows.push_back(QueueEntry{job->id, waiting ? "waiting" : "failed", station_name(job->config_id),
                                std::nullopt, job->order_number, job->summary,
                                static_cast<std::uint64_t>(job->age().count() / 1000), job->attempts});
    }
  }
  for (const auto& p : config.printers) {
    const std::string* name = spooler_queue(p);
    if (!name) continue;
    auto jobs = spooler::jobs(*name);
    if (!jobs) {
      logs::warn(kTarget, "could not read the OS print queue",
                 {{"printer", *name}, {"error", jobs.error().message()}});
      continue;
    }
    for (const auto& job : *jobs)
      rows.push_back(QueueEntry{job.id, "spooler", p.collection_name, *name, "", job.when, age_of(job), 0});
  }
  return rows;
}

Result<void> queue_reprint(std::string_view id, AppState* state) {
  if (auto ok = check_job_id(id); !ok) return ok;
  auto queue = open_queue();
  if (!queue) return std::unexpected(queue.error());
  // The file moves first and the agent is told second: once this has succeeded the reprint is
  // recorded, so a failed hand-over below only earns a warning.
  if (auto moved = queue->requeue(id); !moved) return std::unexpected(moved.error().message());
  if (!state) return {};
  // The running print service would only see the ticket at its next start, maybe days away,
  // while the page says it prints again: hand it over now. The file stays the record either way.
  auto slot = state->agent.lock();
  // The guard lives until the return. A stop or restart holds the same lock for its whole length,
  // so the agent cannot go away during resume.
  if (!slot || !**slot) return {};
  if (auto resumed = (*slot)->agent->resume(id); !resumed)
    logs::warn(kTarget, "reprinted ticket waits for the next start of the agent",
               {{"job", std::string(id)}, {"error", resumed.error().message()}});
  return {};
}

Result<void> queue_discard(std::string_view id, const std::optional<std::string>& queue_name) {
  if (!queue_name) {
    // Only spool ids get this check; an OS job id is matched against the queue's listing instead.
    if (auto ok = check_job_id(id); !ok) return ok;
    auto queue = open_queue();
    if (!queue) return std::unexpected(queue.error());
    if (auto gone = queue->discard(id); !gone) return std::unexpected(gone.error().message());
    return {};
  }
  // Only a job the queue lists right now is cancelled: an id the page made up never reaches
  // `cancel`, whatever it looks like.
  auto jobs = spooler::jobs(*queue_name);
  if (!jobs) return std::unexpected(jobs.error().message());
  const bool listed =
      std::any_of(jobs->begin(), jobs->end(), [&](const spooler::SpoolerJob& j) { return j.id == id; });
  if (!listed)
    return std::unexpected(
        fmt::format("could not cancel on `{}`: no job `{}` in this queue", *queue_name, id));
  if (auto cancelled = spooler::cancel(*queue_name, id); !cancelled)
    return std::unexpected(cancelled.error().message());
  return {};
}

Result<std::uint64_t> queue_clear() {
  const AppConfig config = config_or_defaults();
  auto queue = open_queue();
  if (!queue) return std::unexpected(queue.error());
  auto cleared = queue->clear();
  if (!cleared) return std::unexpected(cleared.error().message());
  std::uint64_t n = *cleared;
  for (const auto& p : config.printers) {
    const std::string* name = spooler_queue(p);
    if (!name) continue;
    auto jobs = spooler::jobs(*name);
    // Counted before the cancel takes the jobs away. An unreadable listing counts 0 and the cancel
    // is still tried; a failed cancel adds nothing. With 3 spool tickets, a queue of 2 and a queue
    // of 4 whose cancel fails, the answer is 5.
    const std::size_t count = jobs ? jobs->size() : 0;
    if (auto done = spooler::cancel_all(*name); !done) {
      logs::warn(kTarget, "could not clear the OS print queue",
                 {{"printer", *name}, {"error", done.error().message()}});
      continue;
    }
    n += count;
  }
  logs::info(kTarget, "print queue cleared by the operator", {{"cleared", n}});
  return n;
}

void clean_stale_spooler_jobs() {
  const AppConfig config = config_or_defaults();
  std::set<std::string> done;
  for (const auto& p : config.printers) {
    const std::string* name = spooler_queue(p);
    // Stations can share a queue: insert reports false for a name already seen, so each queue is
    // cleaned once per round.
    if (!name || !done.insert(*name).second) continue;
    auto removed = spooler::purge_older_than(*name, kStaleSpoolerJob);
    if (!removed) {
      logs::warn(kTarget, "could not clean the OS print queue",
                 {{"printer", *name}, {"error", removed.error().message()}});
    } else if (*removed > 0) {
      logs::warn(
          kTarget, "cleared stale jobs from the OS print queue",
          {{"printer", *name}, {"removed", *removed}, {"max_age_hours", kStaleSpoolerJob.count() / 3600}});
    }
  }
}

// `sleeper` is captured by reference and must outlive the thread. The caller has to join the
// result, as destroying a joinable std::thread ends the program.
std::thread spawn_spooler_cleaner(shell::Sleeper& sleeper) {
  try {
    return std::thread([&sleeper] {
      zarvo_core::name_this_thread("spooler-cleaner");
      // The first round runs at once, not a period after the start; a false from sleep_for ends
      // the loop.
      do {
        clean_stale_spooler_jobs();
      } while (sleeper.sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kCleanerPeriod)));
    });
  } catch (const std::system_error&) {
    // No thread could be started, and the caller goes on without a cleaner. This empty thread is
    // not joinable, so joinable() must be asked before join().
    return std::thread();
  }
}

}  // namespace zarvo_pos::queue_commands
