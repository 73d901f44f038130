// The printed-orders record: which orders the print service has taken, and which additions
// stations have been given tickets of which order, for 24 hours. The back office may deliver an
// order again (an identical repeat must print nothing) or send a changed version (it prints on
// additions stations as an additions ticket). Kept in memory behind one lock and in printed.json
// in the spool directory, rewritten after every change, so it survives a restart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "models/order.hpp"

namespace zarvo_core::printed {

using Entries = std::unordered_map<std::string, std::uint64_t>;  // key -> ms since the epoch

inline constexpr std::uint64_t kKeepMs = 86'400'000;  // an entry this old or older is dropped
inline constexpr std::size_t kMaxEntries = 20'000;

// Drops entries 24 hours old or older (an entry stamped in the future has age 0), then, beyond
// the size bound, the oldest.
void prune(Entries& entries, std::uint64_t now);

class PrintedLedger {
 public:
  // Reads spool_dir/printed.json. A missing or unreadable file gives an empty record; content
  // that is not an object of unsigned integers is reported and also gives an empty record.
  // Entries are stamped and aged by the clock's wall time (the system clock when none is given).
  explicit PrintedLedger(const std::filesystem::path& spool_dir,
                         std::shared_ptr<clock::Clock> clock = clock::system());
  static std::shared_ptr<PrintedLedger> open(const std::filesystem::path& spool_dir,
                                             std::shared_ptr<clock::Clock> clock = clock::system());

  PrintedLedger(const PrintedLedger&) = delete;
  PrintedLedger& operator=(const PrintedLedger&) = delete;

  // The order key: "{id}|{createdAt}|{printType}|{hash of the items' names, quantities, options
  // and comments}". Price, categories and codes do not count: a repeat that differs only there
  // is the same order.
  static std::string key(const models::Order& order);
  // "station|{order id}|{station id}".
  static std::string station_key(std::string_view order_id, std::string_view station_id);

  // Records the key and saves; false (and nothing written) when it was already there.
  bool claim(std::string_view key);
  // Like claim, in memory only: an order's key is taken before its tickets are routed, so a
  // concurrent repeat stops at once; it reaches the disk with record_order.
  bool reserve(std::string_view key);
  // Records the order's key (when it is not there yet) and the station keys of its additions
  // stations, and saves, holding the lock throughout: the new content is flushed to the
  // temporary file, then `before_rename` runs (the caller puts the order's note in place
  // meanwhile, so the key never reaches the record before the note), and only if it returns true
  // the file replaces printed.json; when it returns false, the station keys are put back as they
  // were. Flushing the spool folder is left to the caller, who flushes
  // it once for everything the order wrote there.
  void record_order(std::string_view key, std::string_view order_id, std::span<const std::string> station_ids,
                    const std::function<bool()>& before_rename);
  // Removes the key; saves only when it was there.
  void forget(std::string_view key);
  bool contains(std::string_view key) const;
  // Records (or renews) the station key of each station for the order; saves only when one of
  // them is new.
  void record_stations(std::string_view order_id, std::span<const std::string> station_ids);

  // The keys that begin with `prefix`, in no particular order.
  std::vector<std::string> keys_with_prefix(std::string_view prefix) const;

  const std::filesystem::path& path() const { return path_; }
  std::size_t size() const;

 private:
  // Inserts the key with the current time and prunes; false when it was already there.
  bool insert_locked(std::string_view key);
  // Runs with the lock held; a failure is logged and the change stays in memory.
  void save_locked() const;
  std::string serialize_locked() const;
  std::filesystem::path temp_path() const;

  std::filesystem::path path_;
  std::shared_ptr<clock::Clock> clock_;
  mutable std::mutex mu_;
  Entries entries_;
};

}  // namespace zarvo_core::printed

namespace zarvo_core {
using printed::PrintedLedger;
}
