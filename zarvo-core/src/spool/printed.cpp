/*
 * Keeps one map from keys to millisecond times, in which order keys and station keys share the
 * ageing and the size bound. A change is made in memory first, then the whole map is written to a
 * temporary file that replaces the record; if that fails, memory stays ahead of the file until a
 * later save. An order is reserved in memory, then either record_order brings it to disk or forget
 * drops it. The functions ending in _locked rely on the caller holding mu_.
 */
#include "spool/printed.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "base/fsutil.hpp"
#include "base/text.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "logs/log.hpp"

namespace zarvo_core::printed {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = logs::targets::kPrinted;

// The result ends up in saved keys, so it must be the same in every run, which std::hash does not
// promise. Changing it would make repeats of recorded orders look new.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Read as unsigned, because a signed byte above 0x7f would be sign-extended and flip the upper
  // bits of the hash too.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The whole file as a map of unsigned integers, or the reader's message.
std::expected<Entries, std::string> parse_entries(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error().text());
  const json::Source src{text, true};
  const json::Node root{*doc, src};
  if (!doc->is_object()) return std::unexpected(json::invalid_type(root, "a map").text());
  Entries out;
  out.reserve(doc->as_object().size());
  for (const auto& m : doc->as_object()) {
    std::uint64_t time = 0;
    // One value that is not an unsigned integer rejects the whole text; no partial map is
    // returned.
    if (auto r = json::read(root.child(m.value), time); !r) return std::unexpected(r.error().text());
    out[m.key] = time;
  }
  return out;
}

}  // namespace

void prune(Entries& entries, std::uint64_t now) {
  std::erase_if(entries, [&](const auto& e) { return clock::elapsed_ms(e.second, now) >= kKeepMs; });
  if (entries.size() <= kMaxEntries) return;
  std::vector<Entries::iterator> all;
  all.reserve(entries.size());
  for (auto it = entries.begin(); it != entries.end(); ++it) all.push_back(it);
  auto newer = [](Entries::iterator a, Entries::iterator b) { return a->second > b->second; };
  // Moves the newest kMaxEntries to the front without sorting the rest, which is all the cut
  // needs. Of 20,003 entries, the three oldest end up behind that point and are erased.
  std::nth_element(all.begin(), all.begin() + kMaxEntries, all.end(), newer);
  // Erasing from an unordered_map invalidates only the erased iterator, so the others collected
  // here stay usable.
  for (auto it = all.begin() + kMaxEntries; it != all.end(); ++it) entries.erase(*it);
}

PrintedLedger::PrintedLedger(const fs::path& spool_dir, std::shared_ptr<clock::Clock> clock)
    : path_(spool_dir / "printed.json"), clock_(clock::or_system(std::move(clock))) {
  if (auto text = fsutil::read_all(path_)) {
    auto parsed = parse_entries(*text);
    if (parsed) {
      entries_ = std::move(*parsed);
    } else {
      logs::warn(kLogTarget, "printed-orders record unreadable, starting empty",
                 {{"path", path_.string()}, {"error", parsed.error()}});
    }
  }
  // Drops what aged out since the last save, in memory only; the file keeps those entries until
  // the next save.
  prune(entries_, clock_->now_ms());
}

std::shared_ptr<PrintedLedger> PrintedLedger::open(const fs::path& spool_dir,
                                                   std::shared_ptr<clock::Clock> clock) {
  return std::make_shared<PrintedLedger>(spool_dir, std::move(clock));
}

// The order of items and of options counts, so the same items listed differently give another key.
std::string PrintedLedger::key(const models::Order& order) {
  std::string signatures;
  for (std::size_t i = 0; i < order.items.size(); ++i) {
    const auto& item = order.items[i];
    // Separators keep neighbouring fields apart: without them, item "a1" with quantity 2 and item
    // "a" with quantity 12 would both read "a12". Items are split by 1d, fields by 1f and options
    // by 1e.
    if (i) signatures += '\x1d';
    signatures += item.name;
    signatures += '\x1f';
    signatures += std::to_string(item.quantity);
    signatures += '\x1f';
    for (std::size_t k = 0; k < item.options.size(); ++k) {
      if (k) signatures += '\x1e';
      signatures += item.options[k];
    }
    signatures += '\x1f';
    // A missing comment and an empty one give the same key.
    if (item.comment) signatures += *item.comment;
  }
  return fmt::format("{}|{}|{}|{:016x}", order.id, order.created_at, order.print_type.value_or(""),
                     fnv1a(signatures));
}

std::string PrintedLedger::station_key(std::string_view order_id, std::string_view station_id) {
  return fmt::format("station|{}|{}", order_id, station_id);
}

bool PrintedLedger::insert_locked(std::string_view key) {
  const std::uint64_t now = clock_->now_ms();
  // try_emplace leaves an existing time alone, so a repeat does not extend how long the order is
  // remembered.
  if (!entries_.try_emplace(std::string(key), now).second) return false;
  prune(entries_, now);
  return true;
}

bool PrintedLedger::claim(std::string_view key) {
  std::lock_guard lock(mu_);
  if (!insert_locked(key)) return false;
  save_locked();
  return true;
}

bool PrintedLedger::reserve(std::string_view key) {
  std::lock_guard lock(mu_);
  return insert_locked(key);
}

void PrintedLedger::record_order(std::string_view key, std::string_view order_id,
                                 std::span<const std::string> station_ids,
                                 const std::function<bool()>& before_rename) {
  std::lock_guard lock(mu_);
  const std::uint64_t now = clock_->now_ms();
  // Usually there already from reserve, and then it keeps its first time. The station keys below
  // are renewed instead.
  entries_.try_emplace(std::string(key), now);
  // What the station keys held before, to put back if the order is not written after all: a
  // later delivery must not print as additions to tickets that never were.
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> before;
  for (const auto& station : station_ids) {
    std::string k = station_key(order_id, station);
    auto it = entries_.find(k);
    before.emplace_back(k, it == entries_.end() ? std::nullopt : std::optional(it->second));
    entries_.insert_or_assign(std::move(k), now);
  }
  // Restores the station keys only; the order's own key stays in the map, and taking it out needs
  // a call to forget.
  auto undo = [&] {
    for (auto& [k, old] : before) {
      if (old)
        entries_.insert_or_assign(k, *old);
      else
        entries_.erase(k);
    }
  };
  prune(entries_, now);
  auto warn = [&](const fsutil::FsError& e) {
    logs::warn(kLogTarget, "could not save printed-orders record",
               {{"path", path_.string()}, {"error", e.message()}});
  };
  auto file = fsutil::StagedFile::create(path_, serialize_locked(), temp_path());
  fsutil::FsResult<> synced = file ? file->sync() : fsutil::FsResult<>(std::unexpected(file.error()));
  // Called with mu_ held, so it must not call back into this ledger: the mutex is not recursive.
  const bool go = before_rename();  // runs whatever became of the flush: the caller waits on it
  if (!go) return undo();
  // The caller has gone ahead, so the keys stay in memory although the file was not replaced; the
  // next save that succeeds writes them.
  if (!synced) return warn(synced.error());
  if (auto r = file->commit(); !r) warn(r.error());
}

void PrintedLedger::forget(std::string_view key) {
  std::lock_guard lock(mu_);
  if (entries_.erase(std::string(key)) > 0) save_locked();
}

bool PrintedLedger::contains(std::string_view key) const {
  std::lock_guard lock(mu_);
  return entries_.contains(std::string(key));
}

void PrintedLedger::record_stations(std::string_view order_id, std::span<const std::string> station_ids) {
  if (station_ids.empty()) return;
  std::lock_guard lock(mu_);
  const std::uint64_t now = clock_->now_ms();
  bool added = false;
  for (const auto& station : station_ids) {
    auto [it, inserted] = entries_.insert_or_assign(station_key(order_id, station), now);
    added |= inserted;
  }
  // Renewed times alone are not worth a write; they reach the file with the next save.
  if (!added) return;
  prune(entries_, now);
  save_locked();
}

// Looks at every entry and returns copies, which stay valid after the lock is released.
std::vector<std::string> PrintedLedger::keys_with_prefix(std::string_view prefix) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [k, t] : entries_)
    if (k.starts_with(prefix)) out.push_back(k);
  return out;
}

std::size_t PrintedLedger::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::string PrintedLedger::serialize_locked() const {
  json::Writer w;
  w.begin_object();
  for (const auto& [key, time] : entries_) {
    // Keys come from outside; the file must stay readable JSON whatever bytes they hold.
    if (text::valid_utf8(key))
      w.key(key);
    else
      w.key(text::encode(text::decode(key)));
    w.uinteger(time);
  }
  w.end_object();
  return w.take();
}

std::filesystem::path PrintedLedger::temp_path() const {
  // Gives printed.json.tmp beside the record, so the rename stays within one folder. One fixed
  // name is enough because writers hold mu_.
  auto temp = path_;
  temp.replace_extension("json.tmp");
  return temp;
}

void PrintedLedger::save_locked() const {
  // Flushed before the rename: a power cut leaves the old record or the new one, never an empty
  // or torn file that would lose every key of the last day.
  if (auto r = fsutil::write_atomic(path_, serialize_locked(), temp_path()); !r)
    logs::warn(kLogTarget, "could not save printed-orders record",
               {{"path", path_.string()}, {"error", r.error().message()}});
}

}  // namespace zarvo_core::printed
