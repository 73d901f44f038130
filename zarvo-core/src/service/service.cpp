#include "service/service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <future>
#include <limits>
#include <set>

#include "base/fsutil.hpp"
#include "base/thread_name.hpp"
#include "logs/log.hpp"
#include "printers/route.hpp"
#include "service/worker.hpp"

namespace zarvo_core::service {

namespace {

using logs::targets::kService;
using logs::targets::kTicket;
// Notes that earlier versions kept in the printed-orders record for orders whose tickets were
// being written: "{kMarker}{first sequence}|{count}|{length of the order id}|{order key}" (the key
// begins with the order id), and before that "{kOldMarker}{first}|{count}|{key}". They did not
// carry the order, so one left by a crash is repaired as those versions did: an order with
// tickets missing is dropped. Today's note is a file of its own (OrderNote).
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

PrintService::PrintService(SpoolQueue queue,
                           std::shared_ptr<const std::vector<models::PrinterConfig>> printers)
    : queue_(std::move(queue)), printers_(std::move(printers)) {}

std::expected<std::shared_ptr<PrintService>, PrintError> PrintService::start(
    ServiceConfig config, std::vector<models::PrinterConfig> printers,
    std::shared_ptr<TransportFactory> factory) {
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
  svc->last_delivery_ =
      config.last_delivery ? config.last_delivery : std::make_shared<transport::LastDelivery>();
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
    worker.last_delivery = svc->last_delivery_;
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
  // Its tickets are handed to the workers by the replay, with every other pending ticket.
  svc->resubmit_interrupted(svc->interrupted_orders());
  svc->replay();
  return svc;
}

void PrintService::replay() {
  auto pending = queue_.pending();
  if (!pending) return;
  if (!pending->empty())
    logs::info(kTicket, "replaying tickets from previous run", {{"count", pending->size()}});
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

std::expected<Submitted, PrintError> PrintService::submit(const models::Order& order) {
  using Outcome = Submitted::Outcome;
  const std::string number = models::Order::display_number(order);
  if (kitchen_paused_.load()) {
    logs::info(kTicket, "ticket dropped, kitchen paused", {{"order", number}, {"order_id", order.id}});
    return Submitted{Outcome::Paused, 0, {}};
  }
  // The key is taken in memory at once, so a concurrent repeat stops here.
  const std::string key = printed::PrintedLedger::key(order);
  if (!ledger_->reserve(key)) {
    logs::info(kTicket, "ticket duplicate ignored, already printed",
               {{"order", number}, {"order_id", order.id}});
    return Submitted{Outcome::Duplicate, 0, {}};
  }
  auto queued = queue_order(order, key, nullptr);
  if (!queued) return std::unexpected(queued.error());
  if (queued->counted == 0)
    return Submitted{queued->jobs.empty() ? Outcome::NoMatch : Outcome::NoWorker, 0, explain_no_match(order)};
  std::lock_guard senders_lock(senders_mu_);
  for (auto& job : queued->jobs) {
    auto it = senders_.find(job.config_id);
    if (it != senders_.end())
      it->second.send(std::move(job));  // an ended worker leaves the file for the next start
  }
  return Submitted{Outcome::Queued, queued->counted, {}};
}

std::expected<PrintService::Queued, PrintError> PrintService::queue_order(const models::Order& order,
                                                                          const std::string& key,
                                                                          const Interrupted* interrupted) {
  const std::string number = models::Order::display_number(order);
  const bool eligible = !order.is_return();

  std::vector<printers::PrintJob> tickets;
  std::vector<std::string> addition_stations, flagged;
  // The order's bound on "multiple" tickets counts every station, though each is routed alone.
  const printers::RouteOptions options = printers::route_options(order, *printers_);
  for (const auto& station : *printers_) {
    std::span<const models::PrinterConfig> one(&station, 1);
    std::vector<printers::PrintJob> jobs;
    if (station.mark_additions && eligible) {
      // A resubmitted order is flagged where it was when it first came: its own station keys
      // may have reached the record before the interruption.
      const bool printed_before =
          interrupted ? std::ranges::count(interrupted->note.additions, station.id) > 0
                      : ledger_->contains(printed::PrintedLedger::station_key(order.id, station.id));
      if (printed_before) {
        models::Order copy = order;
        copy.addition = true;
        jobs = printers::route(copy, one, options);
      } else {
        jobs = printers::route(order, one, options);
      }
      if (!jobs.empty()) {
        addition_stations.push_back(station.id);
        if (printed_before) flagged.push_back(station.id);
      }
    } else {
      jobs = printers::route(order, one, options);
    }
    for (auto& j : jobs) tickets.push_back(std::move(j));
  }

  if (tickets.empty()) {
    ledger_->forget(key);  // nothing recorded: the same order later is no duplicate
    if (interrupted) release_interrupted(*interrupted, {});
    return Queued{};
  }

  // A resubmitted order whose tickets come out as before keeps their numbers, hence their ids.
  const bool same_numbers = interrupted && interrupted->note.count == tickets.size();
  const std::uint64_t first = same_numbers ? interrupted->note.first : sequence_.fetch_add(tickets.size());
  Queued out;
  out.jobs.reserve(tickets.size());
  for (std::size_t i = 0; i < tickets.size(); ++i)
    out.jobs.push_back(QueuedJob::create(tickets[i], order.id, number, first + i, *clock_));
  {
    std::lock_guard senders_lock(senders_mu_);
    for (const auto& job : out.jobs) out.counted += senders_.count(job.config_id);
  }

  if (out.counted == 0) {
    // Files without a worker wait in pending; the order stays free for a later delivery.
    if (auto w = queue_.write_all(queue_.pending_dir(), out.jobs); !w) {
      ledger_->forget(key);
      return std::unexpected(w.error());
    }
    ledger_->forget(key);
    if (interrupted) release_interrupted(*interrupted, out.jobs);
  } else {
    OrderNote note{first, tickets.size(), std::move(flagged), order};
    if (auto w = write_durably(note, out.jobs, key, addition_stations, interrupted); !w) {
      ledger_->forget(key);  // no ticket reached a worker: a resend prints the order whole
      return std::unexpected(w.error());
    }
  }
  for (const auto& job : out.jobs) {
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
  return out;
}

// The order's tickets are written under its note, and no worker sees them before the note is
// gone. What each step protects:
//  - against the process being killed, only the order of the renames counts (the kernel keeps
//    every finished rename): the note is in place before any ticket, and the order's key reaches
//    printed.json only after the note, so a kill leaves either nothing of the order, or its note
//    (then the next start submits it again whole, with the same ticket ids), or, once the note is
//    removed, all its tickets and its key. No ticket is handed to a worker while the note stands,
//    so a resubmission never prints a ticket that had printed.
//  - against a power cut: the note, every ticket and printed.json are flushed to disk together
//    (overlapping, one journal commit) before they are renamed, so none can come back empty or
//    torn; then the pending folder and the spool folder are flushed together, once each, which
//    makes the renames durable. Only then is the note removed, without a flush of its own: if the
//    removal is lost, the next start resubmits an order that was complete, and at worst a ticket
//    prints twice; nothing is lost. So an order the caller was told is queued is on disk whole.
std::expected<void, PrintError> PrintService::write_durably(const OrderNote& note,
                                                            const std::vector<QueuedJob>& jobs,
                                                            const std::string& key,
                                                            const std::vector<std::string>& addition_stations,
                                                            const Interrupted* interrupted) {
  namespace fs = std::filesystem;
  const fs::path note_path = queue_.pending_dir() / note.file_name();
  // A resubmission whose numbers are unchanged finds its note already in place and durable.
  const bool note_in_place = interrupted && interrupted->path == note_path;
  std::optional<fsutil::StagedFile> note_file;
  if (!note_in_place) {
    auto f = fsutil::StagedFile::create(note_path, note.encode());
    if (!f) return std::unexpected(SpoolQueue::job_error(jobs.front().id, f.error()));
    note_file = std::move(*f);
  }
  std::vector<SpoolQueue::StagedJob> staged;
  staged.reserve(jobs.size());
  for (const auto& job : jobs) {
    auto s = queue_.stage(queue_.pending_dir(), job);
    if (!s) return std::unexpected(s.error());
    staged.push_back(std::move(*s));
  }

  bool note_placed = false;  // whether this call put the note in place (and must remove it on failure)
  std::promise<bool> placed;
  std::shared_future<bool> placed_signal = placed.get_future().share();
  std::vector<std::function<fsutil::FsResult<>()>> flushes;
  flushes.emplace_back([&]() -> fsutil::FsResult<> {
    fsutil::FsResult<> r;
    if (note_file) {
      r = note_file->sync();
      if (r) r = note_file->commit();
      note_placed = r.has_value();
    }
    placed.set_value(r.has_value());
    return r;
  });
  for (auto& s : staged) flushes.emplace_back([&s] { return s.file.sync(); });
  // Last, on this thread: it waits for the note, and so runs after the note's step has started.
  flushes.emplace_back([&]() -> fsutil::FsResult<> {
    ledger_->record_order(key, note.order.id, addition_stations, [&] { return placed_signal.get(); });
    return {};
  });

  auto fail = [&](std::string_view id, const fsutil::FsError& e, std::size_t placed_jobs) {
    for (std::size_t k = 0; k < placed_jobs; ++k) (void)queue_.remove(staged[k].id);
    if (note_placed) ::unlink(note_path.c_str());
    return std::unexpected(SpoolQueue::job_error(id, e));
  };
  if (auto r = fsutil::in_parallel(flushes); !r) {
    std::string_view id = jobs.front().id;
    for (const auto& s : staged)
      if (fsutil::temp_path_for(s.file.target()) == r.error().path) id = s.id;
    return fail(id, r.error(), 0);
  }
  for (std::size_t i = 0; i < staged.size(); ++i)
    if (auto r = staged[i].file.commit(); !r) return fail(staged[i].id, r.error(), i);

  const fs::path spool_dir = ledger_->path().parent_path();
  std::vector<std::function<fsutil::FsResult<>()>> folders;
  folders.emplace_back([&] { return fsutil::sync_folder(queue_.pending_dir()); });
  folders.emplace_back([&]() -> fsutil::FsResult<> {
    // The record's own failures never fail a submit; they are reported as its saves are.
    if (auto r = fsutil::sync_folder(spool_dir); !r)
      logs::warn(logs::targets::kPrinted, "could not save printed-orders record",
                 {{"path", ledger_->path().string()}, {"error", r.error().message()}});
    return {};
  });
  if (auto r = fsutil::in_parallel(folders); !r) return fail(jobs.back().id, r.error(), staged.size());

  if (interrupted) release_interrupted(*interrupted, jobs);
  ::unlink(note_path.c_str());
  return {};
}

// Once a resubmitted order is durably queued: the tickets of its earlier submit that this start's
// routing did not make again are removed (they would print beside the new ones), and so is its
// earlier note when the new tickets took new numbers.
void PrintService::release_interrupted(const Interrupted& interrupted, const std::vector<QueuedJob>& jobs) {
  auto pending = queue_.pending();
  if (pending) {
    for (const auto& job : *pending) {
      if (!interrupted.note.owns(job.id, job.order_id, job.config_id)) continue;
      if (std::ranges::none_of(jobs, [&](const QueuedJob& j) { return j.id == job.id; }))
        (void)queue_.remove(job.id);
    }
  }
  ::unlink(interrupted.path.c_str());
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
      if (m.order_id)
        return job.order_id == *m.order_id && job.id == QueuedJob::make_id(seq, job.config_id, *m.order_id);
      return m.key.size() > job.order_id.size() && m.key.starts_with(job.order_id) &&
             m.key[job.order_id.size()] == '|';
    };
    const auto found = static_cast<std::uint64_t>(std::count_if(pending.begin(), pending.end(), own));
    if (found == m.count) {
      logs::info(kTicket, "interrupted order kept, all its tickets are queued", {{"tickets", m.count}});
    } else {
      for (const auto& job : pending)
        if (own(job)) (void)queue_.remove(job.id);
      std::erase_if(pending, own);
      ledger_->forget(m.key);
      logs::warn(kTicket, "interrupted order dropped, a resend prints it whole",
                 {{"tickets", m.count}, {"found", found}});
    }
    ledger_->forget(note);
  }
}

std::vector<PrintService::Interrupted> PrintService::interrupted_orders() {
  namespace fs = std::filesystem;
  std::vector<Interrupted> found;
  std::error_code ec;
  for (fs::directory_iterator it(queue_.pending_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != kOrderNoteExtension) continue;
    auto text = fsutil::read_all(path, fsutil::Links::Refuse);
    if (!text) {
      if (text.error().code != ENOENT)
        logs::error(kTicket, "interrupted order unreadable, left in spool",
                    {{"path", path.string()}, {"error", text.error().message}});
      continue;
    }
    auto note = OrderNote::decode(*text);
    if (!note) {
      logs::error(kTicket, "interrupted order unreadable, left in spool",
                  {{"path", path.string()}, {"error", note.error()}});
      continue;
    }
    found.push_back(Interrupted{std::move(*note), path});
  }
  std::ranges::sort(found, [](const Interrupted& a, const Interrupted& b) {
    return a.path.filename() < b.path.filename();
  });
  return found;
}

void PrintService::resubmit_interrupted(std::vector<Interrupted> notes) {
  // No ticket may take a number an interrupted order holds.
  for (const auto& n : notes) {
    const std::uint64_t after = n.note.first + n.note.count;
    if (after > sequence_.load()) sequence_.store(after);
  }
  // Two notes of one order: a resubmission that took new numbers was cut off in its turn. The
  // newest stands for the order; the older ones and their tickets go.
  std::map<std::string, const Interrupted*> newest;
  for (const auto& n : notes) newest[printed::PrintedLedger::key(n.note.order)] = &n;
  for (const auto& n : notes) {
    const std::string key = printed::PrintedLedger::key(n.note.order);
    if (newest[key] != &n) {
      release_interrupted(n, {});
      continue;
    }
    const models::Order& order = n.note.order;
    const std::string number = models::Order::display_number(order);
    // The key is the order's own, taken by the submit that was cut off: no duplicate check, and
    // no kitchen pause either, since the order had passed both when it came.
    (void)ledger_->reserve(key);
    auto queued = queue_order(order, key, &n);
    if (!queued) {
      logs::error(kTicket, "interrupted order could not be resubmitted, kept for the next start",
                  {{"order", number}, {"order_id", order.id}, {"error", queued.error().message()}});
      continue;
    }
    logs::info(kTicket, "interrupted order resubmitted",
               {{"order", number}, {"order_id", order.id}, {"tickets", queued->jobs.size()}});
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
    return "order categories " + list({cats.begin(), cats.end()}) +
           " match none of the configured stations " + list(station_cats) + " (order channel " +
           (order.channel_id ? debug_quoted(*order.channel_id) : debug_quoted("-")) + ", stations accept " +
           list(station_channels) + ")";
  }
  std::vector<std::string> names;
  for (const auto& item : order.items) names.push_back(item.name);
  return "none of these items carry a category: " + list(names) +
         " — assign categories to them in the Zarvo backend, or no station can ever claim them. Configured "
         "stations "
         "expect " +
         list(station_cats);
}

std::optional<channel::Receiver<PrintEvent>> PrintService::events() {
  std::lock_guard lock(events_mu_);
  auto out = std::move(events_);
  events_.reset();
  return out;
}

std::expected<void, PrintError> PrintService::deliver_now(const models::PrinterConfig& station,
                                                          const transport::DeliveryContext& context,
                                                          transport::Bytes bytes) const {
  auto opened = factory_->open(station.endpoint);
  if (!opened) return std::unexpected(opened.error());
  return transport::deliver(**opened, station.endpoint, context, bytes, *last_delivery_, *clock_);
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
