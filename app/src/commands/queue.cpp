// Page -> native: the operator's queue dialog.
#include "till/queue.hpp"

#include "commands/handlers.hpp"

namespace zarvo_pos::commands {

namespace json = zarvo_core::json;

Outcome queue_list(Context&, const Args&) {
  auto rows = queue_commands::queue_list();
  if (!rows) return std::unexpected(rows.error());
  return queue_commands::to_json(*rows, json::Style::Compact);
}

Outcome queue_reprint(Context& c, const Args& a) {
  ZARVO_ARG(id, a.required<std::string>("id"));
  return answer(queue_commands::queue_reprint(id, &c.state));
}

Outcome queue_discard(Context&, const Args& a) {
  ZARVO_ARG(id, a.required<std::string>("id"));
  ZARVO_ARG(queue_name, a.optional<std::string>("queueName"));
  return answer(queue_commands::queue_discard(id, queue_name));
}

Outcome queue_clear(Context&, const Args&) { return answer(queue_commands::queue_clear()); }

}  // namespace zarvo_pos::commands
