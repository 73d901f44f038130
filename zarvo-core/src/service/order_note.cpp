#include "service/order_note.hpp"

#include <fmt/format.h>

#include <charconv>

#include "json/fields.hpp"
#include "spool/queue.hpp"

namespace zarvo_core::service {
namespace {

using json::field;
using json::Required;

constexpr auto kNoteFields = json::fields<OrderNote>(
    {"OrderNote", 4, false}, field<&OrderNote::first>("first", Required),
    field<&OrderNote::count>("count", Required), field<&OrderNote::additions>("additions"),
    field<&OrderNote::order>("order", Required));

}  // namespace

std::string OrderNote::encode() const {
  json::Writer w;
  kNoteFields.write(w, *this);
  return w.take();
}

std::expected<OrderNote, std::string> OrderNote::decode(std::string_view text) {
  return json::read_text<OrderNote>(text,
                                    [](json::Node n, OrderNote& out) { return kNoteFields.read(n, out); });
}

std::string OrderNote::file_name() const {
  // The order id is never empty (it is a required field), so it always has a file name.
  return fmt::format("{:012}-{}{}", first, queue::job_file_name(order.id).value_or("-"), kOrderNoteExtension);
}

bool OrderNote::owns(std::string_view job_id, std::string_view job_order_id,
                     std::string_view config_id) const {
  std::uint64_t seq = 0;
  auto r = std::from_chars(job_id.data(), job_id.data() + job_id.size(), seq);
  if (r.ec != std::errc() || seq < first || seq - first >= count) return false;
  return job_order_id == order.id && job_id == QueuedJob::make_id(seq, config_id, order.id);
}

}  // namespace zarvo_core::service
