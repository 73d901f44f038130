// The print service: takes whole orders, routes them to stations, gives every ticket a sequence
// number, stores it durably in the spool queue and hands it to its station's worker, which prints
// it with retries, alerts and failover. On start it replays what a previous run left unprinted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "base/error.hpp"
#include "models/order.hpp"
#include "models/printer.hpp"
#include "service/events.hpp"
#include "service/order_note.hpp"
#include "service/timing.hpp"
#include "spool/printed.hpp"
#include "spool/queue.hpp"
#include "transport/transport.hpp"

namespace zarvo_core::service {

struct ServiceConfig {
  std::filesystem::path spool_dir;
  std::optional<std::string> backup;  // the station that takes over a failing station's jobs
  Duration retry_base = std::chrono::seconds(2);
  Duration retry_max = std::chrono::seconds(60);
  Duration max_age = std::chrono::seconds(900);
  std::uint32_t alert_after = 3;
  bool kitchen_paused = false;
  // Where time comes from for the queue, the printed-orders record, the workers and their
  // deliveries; the system clock unless a test gives its own.
  std::shared_ptr<Clock> clock;
  // Stamped by every delivery of the workers and of deliver_now; one of the service's own when
  // none is given.
  std::shared_ptr<transport::LastDelivery> last_delivery;
};

using JobSenders = std::map<std::string, channel::Sender<QueuedJob>>;

// What a submit did with an order, so that its caller need not ask the service again.
struct Submitted {
  enum class Outcome {
    Queued,     // `tickets` were handed to the stations' workers
    Paused,     // dropped: the kitchen is paused
    Duplicate,  // ignored: the order was already printed
    NoMatch,    // no station claimed any of its items; `explanation` says why
    NoWorker,   // its tickets wait in pending, no running worker took them; `explanation` as for NoMatch
  };
  Outcome outcome = Outcome::NoMatch;
  std::size_t tickets = 0;  // tickets queued for the stations' workers; 0 unless Queued
  std::string explanation;  // explain_no_match of the order, for NoMatch and NoWorker
};

class PrintService {
 public:
  static std::expected<std::shared_ptr<PrintService>, PrintError> start(
      ServiceConfig config, std::vector<models::PrinterConfig> printers,
      std::shared_ptr<TransportFactory> factory);
  ~PrintService();
  PrintService(const PrintService&) = delete;
  PrintService& operator=(const PrintService&) = delete;

  // Routes, numbers and durably queues the order's tickets. Safe from any thread.
  std::expected<Submitted, PrintError> submit(const models::Order& order);
  // Why no station claimed the order, for the agent's log.
  std::string explain_no_match(const models::Order& order) const;
  // The receiver of print events; the first call gets it, later calls get none.
  std::optional<channel::Receiver<PrintEvent>> events();

  // Hands a pending job to its station's worker now, as the replay at the next start would (a
  // ticket the operator sent back to print); the file stays the record. False when no pending
  // job has that id or its station has no worker here. Not for a job a worker already holds.
  std::expected<bool, PrintError> resume(std::string_view job_id);

  void set_kitchen_paused(bool paused);
  bool kitchen_paused() const { return kitchen_paused_.load(); }
  std::size_t queue_depth() const { return queue_.depth(); }
  const std::vector<models::PrinterConfig>& printers() const { return *printers_; }

  // Sends `bytes` to the station's printer at once, outside the queue (a direct print): opened
  // the way the workers open theirs and delivered on the clock the service ages its tickets by,
  // stamping the same last delivery.
  std::expected<void, PrintError> deliver_now(const models::PrinterConfig& station,
                                              const transport::DeliveryContext& context,
                                              transport::Bytes bytes) const;

  // Stops and joins the workers; unsent jobs stay in the pending folder for the next start.
  // Also done by the destructor.
  void shutdown();

 private:
  friend struct ServiceInternals;  // what the service's own tests look at (service/internals.hpp)
  PrintService(SpoolQueue queue, std::shared_ptr<const std::vector<models::PrinterConfig>> printers);
  void replay();
  void repair_interrupted_submits(std::vector<QueuedJob>& pending);

  // An order whose submit was cut off, from its note in pending.
  struct Interrupted {
    OrderNote note;
    std::filesystem::path path;
  };
  struct Queued {
    std::vector<QueuedJob> jobs;
    std::size_t counted = 0;  // the jobs whose station has a worker
  };
  std::vector<Interrupted> interrupted_orders();
  void resubmit_interrupted(std::vector<Interrupted> notes);
  // Routes the order whose key this call holds, numbers its tickets and writes them durably;
  // the caller hands them to the workers. `interrupted`: the order comes again from its note.
  std::expected<Queued, PrintError> queue_order(const models::Order& order, const std::string& key,
                                                const Interrupted* interrupted);
  std::expected<void, PrintError> write_durably(const OrderNote& note, const std::vector<QueuedJob>& jobs,
                                                const std::string& key,
                                                const std::vector<std::string>& addition_stations,
                                                const Interrupted* interrupted);
  void release_interrupted(const Interrupted& interrupted, const std::vector<QueuedJob>& jobs);

  SpoolQueue queue_;
  std::shared_ptr<printed::PrintedLedger> ledger_;
  std::shared_ptr<const std::vector<models::PrinterConfig>> printers_;
  // submit() may run on any thread while shutdown() drops the senders.
  mutable std::mutex senders_mu_;
  JobSenders senders_;
  std::mutex shutdown_mu_;  // one shutdown joins the workers; a second waits for it
  std::vector<std::thread> workers_;
  std::mutex events_mu_;
  std::optional<channel::Receiver<PrintEvent>> events_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::atomic<std::uint64_t> sequence_{1};
  std::atomic<bool> kitchen_paused_{false};
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<TransportFactory> factory_;
  std::shared_ptr<transport::LastDelivery> last_delivery_;
};

// The next sequence number after the pending jobs: 1 + the largest number before an id's first
// "-" (an optional leading "+" allowed); ids without one are ignored.
std::uint64_t next_sequence(const std::vector<QueuedJob>& pending);

// The retry delay after `attempts` failures: 0 for none, else base * 2^min(attempts-1, 16),
// saturating, at most `max`.
Duration retry_delay(std::uint32_t attempts, Duration base, Duration max);

}  // namespace zarvo_core::service
