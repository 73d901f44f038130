// The note the print service writes into the pending folder before an order's tickets, and
// removes once they are all durably queued. It carries the order as it was received, so an order
// cut off in the middle of its submit (the process killed, the power gone) is submitted again
// whole at the next start: the back office never sends a cloud order twice.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/write.hpp"
#include "models/order.hpp"

namespace zarvo_core::service {

struct OrderNote {
  std::uint64_t first = 0;  // the sequence number of the order's first ticket
  std::uint64_t count = 0;  // its tickets take first .. first + count - 1
  // The additions stations that were given the order flagged as additions: they had printed an
  // earlier version of it. A resubmission flags the same ones, though its own station keys may
  // already be in the printed-orders record.
  std::vector<std::string> additions;
  models::Order order;

  // One compact JSON object: first, count, additions, order.
  std::string encode() const;
  static std::expected<OrderNote, std::string> decode(std::string_view text);

  // "{first:012}-{order id, escaped as job file names are}.order": in pending, beside the jobs,
  // never listed as one (listings take only ".json" files).
  std::string file_name() const;

  // Whether the job belongs to this order: its number in the range, and its id made from that
  // number, its station and this order's id.
  bool owns(std::string_view job_id, std::string_view job_order_id, std::string_view config_id) const;
};

inline constexpr std::string_view kOrderNoteExtension = ".order";

}  // namespace zarvo_core::service
