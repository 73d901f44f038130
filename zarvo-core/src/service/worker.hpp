// One print worker per active station: takes its station's jobs one at a time and gets each onto
// paper or gives it up knowingly.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "service/service.hpp"

namespace zarvo_core::service {

class Worker {
 public:
  explicit Worker(SpoolQueue q) : queue(std::move(q)) {}

  models::PrinterConfig config;
  std::optional<std::string> backup;
  Duration retry_base{}, retry_max{}, max_age{};
  std::uint32_t alert_after = 3;
  SpoolQueue queue;
  std::shared_ptr<TransportFactory> factory;
  std::shared_ptr<const JobSenders> peers;
  std::shared_ptr<const std::vector<models::PrinterConfig>> printers;
  std::shared_ptr<std::atomic<bool>> running;
  channel::Sender<PrintEvent> events;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<transport::LastDelivery> last_delivery;

  void run(channel::Receiver<QueuedJob> jobs);
  void process(QueuedJob job);
  std::expected<std::string, PrintError> attempt(const QueuedJob& job);
  bool try_failover(QueuedJob& job);
  void abandon(const QueuedJob& job, const std::string& reason);
  void emit(PrintEvent event);

 private:
  std::uint64_t age_ms(const QueuedJob& job);
  // False, with an INFO line, once the job's pending file is gone.
  bool still_pending(const QueuedJob& job);
  bool alerted_ = false;
};

}  // namespace zarvo_core::service
