/*
 * Runs a station's print loop: run takes tickets off the channel one by one, and process keeps at
 * each until it is printed, given up, discarded, moved to the backup or the service stops. The
 * ticket's file in the pending folder is what outlives the worker: it is rewritten with the new
 * count after a retryable failure, and removed once the ticket is printed or stored in failed/.
 * alerted_ spans tickets, so one outage raises one alert, and the next printed ticket reports the
 * recovery.
 */
#include "service/worker.hpp"

#include <algorithm>

#include "logs/log.hpp"

namespace zarvo_core::service {

namespace {
using logs::targets::kService;
using logs::targets::kTicket;
using namespace std::chrono_literals;
}  // namespace

std::uint64_t Worker::age_ms(const QueuedJob& job) {
  return static_cast<std::uint64_t>(job.age(*clock).count());
}

// A ticket is finished, retries included, before the next is received, so one that keeps failing
// holds up those behind it.
void Worker::run(channel::Receiver<QueuedJob> jobs) {
  logs::info(kService, "print worker started", {{"config", config.id}});
  while (running->load()) {
    QueuedJob job;
    // The short wait lets an idle worker look at running about four times a second instead of
    // blocking until a job comes.
    auto status = jobs.recv_timeout(250ms, job);
    if (status == channel::RecvStatus::Closed) break;
    if (status == channel::RecvStatus::Timeout) continue;
    if (!running->load()) break;  // the file stays pending for the next start
    process(std::move(job));
  }
  logs::info(kService, "print worker stopped", {{"config", config.id}});
}

bool Worker::still_pending(const QueuedJob& job) {
  if (queue.is_pending(job.id)) return true;
  // The operator discarded it while we held it: rewriting or abandoning it would bring it back.
  logs::info(kTicket, "ticket discarded, dropped by worker", {{"job", job.id}});
  return false;
}

void Worker::process(QueuedJob job) {
  const auto max_age_ms = std::chrono::duration_cast<std::chrono::milliseconds>(max_age).count();
  while (running->load()) {
    if (!still_pending(job)) return;
    // Checked before each try, so a ticket that waited too long in the channel is given up without
    // printing. With a limit of 900 s, an age of exactly 900000 ms is still tried and 900001 ms is
    // not.
    if (static_cast<std::int64_t>(age_ms(job)) > max_age_ms) {
      abandon(job, "ticket too old to be useful");
      return;
    }
    auto result = attempt(job);
    if (result) {
      (void)queue.remove(job.id);
      logs::info(kTicket, "ticket done",
                 {{"job", job.id},
                  {"order", job.order_number},
                  {"station", config.id},
                  {"printer", *result},
                  {"attempts", static_cast<std::uint64_t>(job.attempts) + 1},
                  {"waited_ms", age_ms(job)},
                  {"failover_from", job.failover_from.value_or("-")}});
      if (alerted_) emit({PrintEvent::Recovered{config.id, *result}});
      emit({PrintEvent::Printed{job.id, config.id, *result, job.attempts, job.with_sound, job.order_number,
                                job.summary}});
      alerted_ = false;
      return;
    }
    const PrintError& error = result.error();
    // Asked again because the operator can discard the ticket during the attempt, and both ways on
    // from here write its file.
    if (!still_pending(job)) return;
    if (!error.retryable()) {
      abandon(job, error.message());
      return;
    }
    // Stops at the largest value: wrapping to 0 would restart the delays and fall below
    // alert_after.
    if (job.attempts < std::numeric_limits<std::uint32_t>::max()) ++job.attempts;
    (void)queue.write_atomic(queue.pending_dir(), job);
    if (job.attempts >= alert_after && !alerted_) {
      emit({PrintEvent::Alert{config.id, config.endpoint.describe(), error.message()}});
      alerted_ = true;
    }
    // With alert_after at 3, the third failure raises the alert and then tries the backup, before
    // any further wait here.
    if (job.attempts >= alert_after && try_failover(job)) return;

    // With a base of 2 s and a maximum of 60 s the waits are 2, 4, 8, 16 and 32 s, then 60 s,
    // because the sixth would be 64.
    const Duration delay = retry_delay(job.attempts, retry_base, retry_max);
    logs::warn(kTicket, "ticket will retry",
               {{"job", job.id},
                {"order", job.order_number},
                {"station", config.id},
                {"attempts", job.attempts},
                {"retry_in_ms", std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()}});
    emit({PrintEvent::Retrying{job.id, config.id, job.attempts, delay, error.message()}});
    // Slept in slices of at most 100 ms so that a shutdown need not wait out a delay of up to
    // retry_max.
    Duration left = delay;
    while (left > Duration::zero()) {
      if (!running->load()) return;  // stays pending with its stored count
      Duration slice = std::min<Duration>(left, 100ms);
      clock->sleep_for(slice);
      left -= slice;
    }
  }
}

// Opens the endpoint the job carries, not the station's own, so a ticket that failed over goes to
// the backup's printer. Returns the name of the printer that took it.
std::expected<std::string, PrintError> Worker::attempt(const QueuedJob& job) {
  auto opened = factory->open(job.endpoint);
  if (!opened) {
    logs::warn(kTicket, "ticket could not open printer",
               {{"job", job.id},
                {"order", job.order_number},
                {"station", config.id},
                {"printer", job.endpoint.describe()},
                {"error", opened.error().message()}});
    return std::unexpected(opened.error());
  }
  transport::Transport& t = **opened;
  const std::string target = t.target();
  auto status = t.status();
  if (status) {
    // The first match gives the reason. Low paper only warns: the reason stays empty and the
    // ticket is sent.
    std::string reason;
    if (status->paper_out == true)
      reason = "out of paper";
    else if (status->cover_open == true)
      reason = "cover open";
    else if (status->online == false)
      reason = "offline";
    else if (status->paper_low == true)
      logs::warn(kTicket, "printer paper low", {{"station", config.id}, {"printer", target}});
    if (!reason.empty()) {
      logs::warn(kTicket, "ticket held, printer not ready",
                 {{"job", job.id},
                  {"order", job.order_number},
                  {"station", config.id},
                  {"printer", target},
                  {"status", reason}});
      return std::unexpected(PrintError::printer_reported(target, reason));
    }
  } else {
    logs::debug(kTicket, "printer status unavailable, sending anyway",
                {{"job", job.id},
                 {"order", job.order_number},
                 {"printer", target},
                 {"error", status.error().message()}});
  }
  transport::DeliveryContext ctx{"kitchen", job.id, job.order_number, config.id};
  auto sent = transport::deliver(t, job.endpoint, ctx, job.bytes, *last_delivery, *clock);
  if (!sent) return std::unexpected(sent.error());
  return target;
}

bool Worker::try_failover(QueuedJob& job) {
  // failover_from doubles as the mark that a job has moved once, so it cannot bounce between
  // stations.
  if (job.failover_from || !backup || *backup == config.id) return false;
  const models::PrinterConfig* target = nullptr;
  for (const auto& p : *printers)
    if (p.id == *backup && p.active) {
      target = &p;
      break;
    }
  if (!target) {
    logs::warn(kService, "failover target not found or inactive", {{"backup", *backup}});
    return false;
  }
  // The job is the caller's own: if a later step returns false, this worker keeps it with the
  // backup's endpoint and a count of 0.
  job.failover_from = config.id;
  job.endpoint = target->endpoint;
  job.attempts = 0;
  // Stored before the handover, so that the pending file already names the new printer when the
  // peer starts on the job.
  if (auto w = queue.write_atomic(queue.pending_dir(), job); !w) {
    logs::error(kService, "could not persist failover", {{"error", w.error().message()}});
    return false;
  }
  auto peer = peers->find(target->id);
  if (peer == peers->end()) {
    logs::warn(kService, "failover target has no worker", {{"backup", target->id}});
    return false;
  }
  if (!peer->second.send(job)) {
    logs::warn(kService, "failover target is not accepting work", {{"backup", target->id}});
    return false;
  }
  logs::warn(kTicket, "ticket failed over to backup",
             {{"job", job.id},
              {"order", job.order_number},
              {"from", config.id},
              {"to", target->id},
              {"printer", target->endpoint.describe()}});
  emit({PrintEvent::FailedOver{job.id, config.id, target->id}});
  return true;
}

void Worker::abandon(const QueuedJob& job, const std::string& reason) {
  logs::error(kTicket, "ticket abandoned, kept in failed/ for reprint",
              {{"job", job.id},
               {"order", job.order_number},
               {"station", config.id},
               {"attempts", job.attempts},
               {"waited_ms", age_ms(job)},
               {"reason", reason}});
  // The copy in failed/ comes first, and the pending file goes only if that write succeeded, so
  // the ticket is always in at least one folder.
  if (queue.write_atomic(queue.failed_dir(), job)) (void)queue.remove(job.id);
  emit({PrintEvent::Abandoned{job.id, config.id, job.order_number, reason}});
}

void Worker::emit(PrintEvent event) {
  // Logged first, because the send moves the event away.
  log_event(event);
  events.send(std::move(event));
}

}  // namespace zarvo_core::service
