// Page -> native: `print_receipt_ipc`, the point-of-sale page printing one order at once on one
// station of the running agent. The steps are the till's (till/receipt); the agent window hears
// of the outcome as an agent event.
#include "till/receipt.hpp"

#include "agent/agent_control.hpp"
#include "commands/handlers.hpp"
#include "json/write.hpp"
#include "models/order.hpp"
#include "models/printer.hpp"

namespace zarvo_pos::commands {

namespace json = zarvo_core::json;
namespace models = zarvo_core::models;

Outcome print_receipt_ipc(Context& c, const Args& a) {
  namespace rc = receipt_command;
  ZARVO_ARG(order, a.required<models::Order>("order"));
  ZARVO_ARG(config, a.optional<zarvo_core::printers::receipt::ReceiptConfig>("config"));
  ZARVO_ARG(extras, a.optional<zarvo_core::printers::receipt::ReceiptExtras>("extras"));
  ZARVO_ARG(station, a.optional<std::string>("station"));
  const rc::Request request{std::move(order), std::move(config), std::move(extras), std::move(station)};
  rc::log_request(request);

  std::vector<models::PrinterConfig> stations;
  bool kitchen_paused = false;
  {
    // Held only to copy what the agent runs with: never while rendering or sending.
    auto slot = c.state.agent.lock();
    if (!slot) return std::unexpected(fail(slot.error()));
    if (!**slot) return std::unexpected(rc::refuse_without_agent());
    stations = (*slot)->agent->printers();
    kitchen_paused = (*slot)->agent->kitchen_paused();
  }

  auto job = rc::plan(request, stations, kitchen_paused);
  if (!job) return std::unexpected(job.error());
  rc::Result<std::string> printed;
  Outcome ran = c.blocking([&]() -> Outcome {
    printed = rc::print(*job, request, *c.state.last_delivery);
    return ok_null();
  });
  if (!ran) return ran;  // the blocking part died: the outcome is unknown, so no event

  // The page's answer does not wait on the agent window: a failed emit is ignored.
  (void)c.shell.emit_json(std::nullopt, agent_control::kAgentEvent,
                          rc::agent_event_json(rc::outcome_event(*job, printed)));
  if (!printed) return std::unexpected(printed.error());
  return json::write(json::Value(*printed));
}

}  // namespace zarvo_pos::commands
