// The operator's queue dialog: every ticket that has not printed, from the agent's own spool
// queue (waiting and failed jobs) and from the print queues of the stations that print through
// the operating system's spooler; reprint a failed one, discard one, discard everything. A
// background thread cancels spooler jobs that have waited more than six hours.
//
// Ids come from the page: a spool id that could name another file, and a spooler job the queue
// does not list at that moment, never reach the file system or a tool.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/write.hpp"
#include "shell/shell.hpp"
#include "state/state.hpp"

namespace zarvo_pos::queue_commands {

template <class T>
using Result = std::expected<T, std::string>;

// One row of the listing; the members are the JSON keys, in this order.
struct QueueEntry {
  std::string id;
  std::string source;  // "waiting", "failed" or "spooler"
  std::string station;
  std::optional<std::string> queue_name;
  std::string order_number;
  std::string summary;
  std::uint64_t age_secs = 0;
  std::uint32_t attempts = 0;

  void serialize(zarvo_core::json::Writer& w) const;
  friend bool operator==(const QueueEntry&, const QueueEntry&) = default;
};
// The rows as one JSON array (compact for the page, pretty for the back office).
std::string to_json(const std::vector<QueueEntry>& rows, zarvo_core::json::Style style);

inline constexpr std::chrono::seconds kStaleSpoolerJob{6 * 3600};
inline constexpr std::chrono::seconds kCleanerPeriod{600};

Result<std::vector<QueueEntry>> queue_list();
// Moves a failed ticket back to waiting. With `state` and the agent running, the running print
// service is handed the ticket too, so it prints now rather than at the agent's next start.
Result<void> queue_reprint(std::string_view id, AppState* state = nullptr);
Result<void> queue_discard(std::string_view id, const std::optional<std::string>& queue_name);
Result<std::uint64_t> queue_clear();

// The check every spool id from outside passes before it names a file: "spool queue: invalid
// job id `{}`" for an empty id, one with "/", "\" or NUL, and "." or "..".
Result<void> check_job_id(std::string_view id);

// One pass of the cleaner: each configured spooler queue once, jobs older than six hours.
void clean_stale_spooler_jobs();
// Starts the "spooler-cleaner" thread: a pass at once, then one every 600 s of `sleeper`, until
// the sleeper is shut down. Start-up detaches the thread (it lives as long as the process); a
// test shuts the sleeper down and joins it. Nothing is logged when the thread cannot start
// (the thread returned is then not joinable).
std::thread spawn_spooler_cleaner(shell::Sleeper& sleeper);

}  // namespace zarvo_pos::queue_commands
