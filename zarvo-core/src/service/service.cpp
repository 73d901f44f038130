#include "service/service.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "logs/log.hpp"
#include "printers/route.hpp"
#include "service/worker.hpp"
#include "thread_name.hpp"

namespace zarvo_core::service {

namespace {

using logs::targets::kService;
using logs::targets::kTicket;
// Notes in the printed-orders record for orders whose tickets are being written:
// "{kMarker}{first sequence}|{count}|{length of the order id}|{order key}" (the key begins with
// the order id). Versions before named no id length ("{kOldMarker}{first}|{count}|{key}"); a note
// of theirs left by a crash is still repaired.
constexpr std::string_view kMarker = "submitting|";
constexpr std::string_view kOldMarker = "pending|";

// Debug form of texts and lists for the no-match explanation: ["a", "b"], quotes and
// backslashes escaped, the rest as a log line writes it (it is logged as a field).
std::string debug_quoted(std::string_view s) {
  std::string raw;
  for (char c : s) {
    if (c == '"' || c == '\\') raw.push_back('\\');
    raw.push_back(c);
  }
  return "\"" + logs::escape(raw) + "\"";
}

std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(items[i]);
  }
  return out + "]";
}

}  // namespace

std::uint64_t next_sequence(const std::vector<QueuedJob>& pending) {
  std::uint64_t largest = 0;
  bool any = false;
  for (const auto& job : pending) {
    std::string_view head = std::string_view(job.id).substr(0, job.id.find('-'));
    if (head.starts_with('+')) head.remove_prefix(1);
    std::uint64_t n = 0;
    auto r = std::from_chars(head.data(), head.data() + head.size(), n);
    if (head.empty() || r.ec != std::errc() || r.ptr != head.data() + head.size()) continue;
    largest = any ? std::max(largest, n) : n;
    any = true;
  }
  if (!any) return 1;
  return largest == std::numeric_limits<std::uint64_t>::max() ? largest : largest + 1;
}

Duration retry_delay(std::uint32_t attempts, Duration base, Duration max) {
  if (attempts == 0) return Duration::zero();
  const unsigned shift = std::min<std::uint32_t>(attempts - 1, 16);
  const auto count = base.count();
  const auto limit = std::numeric_limits<Duration::rep>::max();
  Duration d = count > (limit >> shift) ? Duration::max() : Duration(count << shift);
  return std::min(d, max);
}

PrintService::PrintService(SpoolQueue queue, std::shared_ptr<const std::vector<models::PrinterConfig>> printers)
    : queue_(std::move(queue)), printers_(std::move(printers)) {}

std::expected<std::shared_ptr<PrintService>, PrintError> PrintService::start(
    ServiceConfig config, std::vector<models::PrinterConfig> printers, std::shared_ptr<TransportFactory> factory) {
  // One clock for everything the service stamps and ages: its queue, its record, its workers.
  std::shared_ptr<Clock> clock = clock::or_system(config.clock);
  auto queue = SpoolQueue::open(config.spool_dir, clock);
  if (!queue) return std::unexpected(queue.error());
  // Half-written files of a crash; nothing writes to the queue before the workers run.
  if (auto removed = queue->remove_temp_files())
    logs::info(kTicket, "removed unfinished spool files of a crash", {{"count", removed}});
  auto shared_printers = std::make_shared<const std::vector<models::PrinterConfig>>(std::move(printers));
  std::shared_ptr<PrintService> svc(new PrintService(std::move(*queue), shared_printers));
  svc->clock_ = clock;
  svc->running_ = std::make_shared<std::atomic<bool>>(true);
  svc->factory_ = factory;
  auto [event_tx, event_rx] = channel::make<PrintEvent>();
  svc->events_ = std::move(event_rx);

  std::vector<std::pair<models::PrinterConfig, channel::Receiver<QueuedJob>>> pairs;
  for (const auto& p : *shared_printers) {
    if (!p.active) continue;
    auto [tx, rx] = channel::make<QueuedJob>();
    svc->senders_[p.id] = std::move(tx);
    pairs.emplace_back(p.clone(), std::move(rx));
  }
  auto peers = std::make_shared<const JobSenders>(svc->senders_);

  for (auto& [station, rx] : pairs) {
    Worker worker(svc->queue_);
    worker.config = station;
    worker.backup = config.backup;
    worker.retry_base = config.retry_base;
    worker.retry_max = config.retry_max;
    worker.max_age = config.max_age;
    worker.alert_after = config.alert_after;
    worker.factory = factory;
    worker.peers = peers;
    worker.printers = shared_printers;
    worker.running = svc->running_;
    worker.events = event_tx;
    worker.clock = svc->clock_;
    try {
      std::string name = "zarvo-print-" + station.id;
      svc->workers_.emplace_back([worker = std::move(worker), rx = std::move(rx), name]() mutable {
        name_this_thread(name);
        worker.run(std::move(rx));
      });
    } catch (const std::system_error& e) {
      svc->shutdown();
      return std::unexpected(PrintError::config(std::string("spawning print worker: ") + e.what()));
    }
  }

  auto pending = svc->queue_.pending();
  if (!pending) {
    svc->shutdown();
    return std::unexpected(pending.error());
  }
  // A new ticket must never take the file name of one in failed/ (a reprint would overwrite it).
  auto failed = svc->queue_.failed();
  if (!failed) {
    svc->shutdown();
    return std::unexpected(failed.error());
  }
  std::vector<QueuedJob> numbered = *pending;
  numbered.insert(numbered.end(), failed->begin(), failed->end());
  svc->sequence_.store(next_sequence(numbered));
  svc->ledger_ = printed::PrintedLedger::open(config.spool_dir, svc->clock_);
  svc->kitchen_paused_.store(config.kitchen_paused);
  svc->repair_interrupted_submits(*pending);
  svc->replay();
  return svc;
}

void PrintService::replay() {
  auto pending = queue_.pending();
  if (!pending) return;
  if (!pending->empty()) logs::info(kTicket, "replaying tickets from previous run", {{"count", pending->size()}});
  const auto now = clock_->now_ms();
  std::lock_guard senders_lock(senders_mu_);
  for (auto& job : *pending) {
    auto it = senders_.find(job.config_id);
    if (it == senders_.end()) {
      logs::warn(kTicket, "ticket stuck, its station is gone or inactive; left in spool",
                 {{"job", job.id}, {"order", job.order_number}, {"station", job.config_id}});
      continue;
    }
    logs::info(kTicket, "ticket replayed after restart",
               {{"job", job.id},
                {"order", job.order_number},
                {"station", job.config_id},
                {"attempts", job.attempts},
                {"waited_ms", clock::elapsed_ms(job.queued_at_ms, now)}});
    it->second.send(std::move(job));
  }
}

std::expected<std::size_t, PrintError> PrintService::submit(const models::Order& order) {
  const std::string number = models::Order::display_number(order);
  if (kitchen_paused_.load()) {
    logs::info(kTicket, "ticket dropped, kitchen paused", {{"order", number}, {"order_id", order.id}});
    return 0;
  }
  // The key is taken in memory at once, so a concurrent repeat stops here.
  const std::string key = printed::PrintedLedger::key(order);
  if (!ledger_->reserve(key)) {
    logs::info(kTicket, "ticket duplicate ignored, already printed", {{"order", number}, {"order_id", order.id}});
    return 0;
  }
  const bool eligible = !order.is_return();

  std::vector<printers::PrintJob> tickets;
  std::vector<std::string> addition_stations;
  // The order's bound on "multiple" tickets counts every station, though each is routed alone.
  const printers::RouteOptions options = printers::route_options(order, *printers_);
  for (const auto& station : *printers_) {
    std::span<const models::PrinterConfig> one(&station, 1);
    std::vector<printers::PrintJob> jobs;
    if (station.mark_additions && eligible) {
      if (ledger_->contains(printed::PrintedLedger::station_key(order.id, station.id))) {
        models::Order copy = order;
        copy.addition = true;
        jobs = printers::route(copy, one, options);
      } else {
        jobs = printers::route(order, one, options);
      }
      if (!jobs.empty()) addition_stations.push_back(station.id);
    } else {
      jobs = printers::route(order, one, options);
    }
    for (auto& j : jobs) tickets.push_back(std::move(j));
  }

  if (tickets.empty()) {
    ledger_->forget(key);  // nothing recorded: the same order later is no duplicate
    return 0;
  }

  // The tickets are written under a note in the printed-orders record naming them by their
  // sequence numbers, and the workers see them only once the note is gone. A crash while the
  // note stands is repaired at the next start: every ticket on disk, the order counts as taken;
  // some missing, they are removed and a resend prints the order whole. So a crash never loses an
  // order, and only a ticket sent just before it can print twice.
  const std::uint64_t first = sequence_.fetch_add(tickets.size());
  const std::string marker = fmt::format("{}{}|{}|{}|{}", kMarker, first, tickets.size(), order.id.size(), key);
  // The note is not flushed to disk on its own: a process crash keeps it anyway, and a power cut
  // that loses it only turns the repair into a possible reprint. The release below is flushed.
  ledger_->note(marker);

  std::vector<QueuedJob> written;
  written.reserve(tickets.size());
  for (std::size_t i = 0; i < tickets.size(); ++i)
    written.push_back(QueuedJob::create(tickets[i], order.id, number, first + i, *clock_));
  if (auto w = queue_.write_all(queue_.pending_dir(), written); !w) {
    for (const auto& job : written) (void)queue_.remove(job.id);  // none reached a worker: a resend prints all
    ledger_->forget(key);
    ledger_->forget(marker);
    return std::unexpected(w.error());
  }
  for (const auto& job : written) {
    logs::info(kTicket, "ticket queued",
               {{"kind", "kitchen"},
                {"job", job.id},
                {"order", number},
                {"order_id", order.id},
                {"station", job.config_id},
                {"via", job.endpoint.kind_name()},
                {"printer", job.endpoint.describe()},
                {"bytes", job.bytes.size()},
                {"summary", job.summary}});
  }

  std::size_t counted = 0;
  {
    std::lock_guard senders_lock(senders_mu_);
    for (const auto& job : written) counted += senders_.count(job.config_id);
  }
  if (counted == 0) {
    // Files without a worker wait in pending; the order stays free for a later delivery.
    ledger_->forget(key);
    ledger_->forget(marker);
    return 0;
  }
  ledger_->forget(marker);  // saves the record with the order's key in it
  if (!addition_stations.empty()) ledger_->record_stations(order.id, addition_stations);
  std::lock_guard senders_lock(senders_mu_);
  for (auto& job : written) {
    auto it = senders_.find(job.config_id);
    if (it != senders_.end()) it->second.send(std::move(job));  // an ended worker leaves the file for the next start
  }
  return counted;
}

std::expected<bool, PrintError> PrintService::resume(std::string_view job_id) {
  auto pending = queue_.pending();
  if (!pending) return std::unexpected(pending.error());
  for (auto& job : *pending) {
    if (job.id != job_id) continue;
    std::lock_guard senders_lock(senders_mu_);
    auto it = senders_.find(job.config_id);
    if (it == senders_.end()) return false;
    logs::info(kTicket, "ticket handed to its worker again",
               {{"job", job.id}, {"order", job.order_number}, {"station", job.config_id}});
    return it->second.send(std::move(job));
  }
  return false;
}

namespace {

struct Marker {
  std::uint64_t first = 0, count = 0;
  std::string key;
  std::optional<std::string> order_id;  // none in notes of older versions
};

// Reads "{first}|{count}|" and then, when `with_id`, "{length}|"; the rest is the order key.
std::optional<Marker> parse_marker(std::string_view rest, bool with_id) {
  auto number = [&](std::uint64_t& out) {
    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), out);
    if (r.ec != std::errc() || r.ptr == rest.data() + rest.size() || *r.ptr != '|') return false;
    rest.remove_prefix(static_cast<std::size_t>(r.ptr - rest.data()) + 1);
    return true;
  };
  Marker m;
  std::uint64_t id_length = 0;
  if (!number(m.first) || !number(m.count) || (with_id && !number(id_length))) return std::nullopt;
  if (with_id && id_length > rest.size()) return std::nullopt;
  m.key = std::string(rest);
  if (with_id) m.order_id = std::string(rest.substr(0, id_length));
  return m;
}

}  // namespace

void PrintService::repair_interrupted_submits(std::vector<QueuedJob>& pending) {
  std::vector<std::pair<std::string, Marker>> markers;
  for (auto [prefix, with_id] : {std::pair{kMarker, true}, std::pair{kOldMarker, false}})
    for (const auto& note : ledger_->keys_with_prefix(prefix))
      if (auto m = parse_marker(std::string_view(note).substr(prefix.size()), with_id))
        markers.emplace_back(note, std::move(*m));

  for (const auto& [note, m] : markers) {
    // The order's own tickets: its sequence range, and its id in theirs. A ticket requeued from
    // failed/ may carry a number in the range, but it belongs to another order (or, of the same
    // order, to another station).
    auto own = [&](const QueuedJob& job) {
      std::uint64_t seq = 0;
      auto r = std::from_chars(job.id.data(), job.id.data() + job.id.size(), seq);
      if (r.ec != std::errc() || seq < m.first || seq - m.first >= m.count) return false;
      if (m.order_id) return job.order_id == *m.order_id && job.id == QueuedJob::make_id(seq, job.config_id, *m.order_id);
      return m.key.size() > job.order_id.size() && m.key.starts_with(job.order_id) && m.key[job.order_id.size()] == '|';
    };
    const auto found = static_cast<std::uint64_t>(std::count_if(pending.begin(), pending.end(), own));
    if (found == m.count) {
      logs::info(kTicket, "interrupted order kept, all its tickets are queued", {{"tickets", m.count}});
    } else {
      for (const auto& job : pending)
        if (own(job)) (void)queue_.remove(job.id);
      std::erase_if(pending, own);
      ledger_->forget(m.key);
      logs::warn(kTicket, "interrupted order dropped, a resend prints it whole", {{"tickets", m.count}, {"found", found}});
    }
    ledger_->forget(note);
  }
}

std::string PrintService::explain_no_match(const models::Order& order) const {
  std::set<std::string> cats;
  for (const auto& item : order.items) cats.insert(item.categories.begin(), item.categories.end());
  std::vector<std::string> station_cats, station_channels;
  for (const auto& p : *printers_) {
    if (!p.active) continue;
    station_cats.insert(station_cats.end(), p.collection_ids.begin(), p.collection_ids.end());
    station_channels.push_back(p.channel_id);
  }
  if (!cats.empty()) {
    return "order categories " + list({cats.begin(), cats.end()}) + " match none of the configured stations " +
           list(station_cats) + " (order channel " + (order.channel_id ? debug_quoted(*order.channel_id) : debug_quoted("-")) +
           ", stations accept " + list(station_channels) + ")";
  }
  std::vector<std::string> names;
  for (const auto& item : order.items) names.push_back(item.name);
  return "none of these items carry a category: " + list(names) +
         " — assign categories to them in the Zarvo backend, or no station can ever claim them. Configured stations "
         "expect " +
         list(station_cats);
}

std::optional<channel::Receiver<PrintEvent>> PrintService::events() {
  std::lock_guard lock(events_mu_);
  auto out = std::move(events_);
  events_.reset();
  return out;
}

void PrintService::set_kitchen_paused(bool paused) {
  kitchen_paused_.store(paused);
  logs::info(kService, "kitchen printing toggled", {{"paused", paused}});
}

void PrintService::shutdown() {
  std::lock_guard lock(shutdown_mu_);
  if (running_) running_->store(false);
  {
    std::lock_guard senders_lock(senders_mu_);
    senders_.clear();
  }
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

PrintService::~PrintService() { shutdown(); }

}  // namespace zarvo_core::service
