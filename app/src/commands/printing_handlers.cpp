#include "commands/printing_handlers.hpp"

#include "json/write.hpp"
#include "agent/agent_control.hpp"
#include "till/printers.hpp"
#include "till/receipt.hpp"

namespace zarvo_pos::commands {

namespace {

namespace json = zarvo_core::json;
namespace models = zarvo_core::models;
namespace pc = printer_commands;

template <class T>
Outcome written(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  if constexpr (std::is_void_v<T>)
    return ok_null();
  else
    return json::to_string(*r);
}

Outcome names(const std::vector<std::string>& list) {
  json::Writer w;
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
  return w.take();
}

}  // namespace

Outcome list_spooler_printers(Context&, const Args&) {
  auto queues = pc::list_spooler_printers();
  if (!queues) return std::unexpected(queues.error());
  return names(*queues);
}

Outcome scan_network(Context& c, const Args&) {
  return c.blocking([]() -> Outcome {
    auto found = pc::scan_network();
    if (!found) return std::unexpected(found.error());
    json::Writer w;
    w.begin_array();
    for (const auto& p : *found) p.serialize(w);
    w.end_array();
    return w.take();
  });
}

Outcome detect_printers(Context& c, const Args&) {
  return c.blocking([]() -> Outcome { return json::to_string(pc::detect_printers()); });
}

Outcome probe_printer(Context& c, const Args& a) {
  ZARVO_ARG(endpoint, a.required<models::Endpoint>("endpoint"));
  return c.blocking([&] { return written(pc::probe_printer(endpoint)); });
}

Outcome has_builtin_printer(Context&, const Args&) { return pc::has_builtin_printer() ? "true" : "false"; }

Outcome codepages(Context&, const Args&) {
  json::Writer w;
  pc::write_codepages(w);
  return w.take();
}

Outcome print_test_ticket(Context& c, const Args& a) {
  ZARVO_ARG(printer, a.required<models::PrinterConfig>("printer"));
  return c.blocking([&] { return written(pc::print_test_ticket(printer, *c.state.last_delivery)); });
}

Outcome print_codepage_test(Context& c, const Args& a) {
  ZARVO_ARG(endpoint, a.required<models::Endpoint>("endpoint"));
  ZARVO_ARG(paper, a.required<models::PaperWidth>("paperWidth"));
  return c.blocking([&] { return written(pc::print_codepage_test(endpoint, paper, *c.state.last_delivery)); });
}

Outcome print_codepage_sweep(Context& c, const Args& a) {
  ZARVO_ARG(endpoint, a.required<models::Endpoint>("endpoint"));
  ZARVO_ARG(paper, a.required<models::PaperWidth>("paperWidth"));
  return c.blocking([&] { return written(pc::print_codepage_sweep(endpoint, paper, *c.state.last_delivery)); });
}

Outcome print_raster_command_test(Context& c, const Args& a) {
  ZARVO_ARG(endpoint, a.required<models::Endpoint>("endpoint"));
  ZARVO_ARG(paper, a.required<models::PaperWidth>("paperWidth"));
  ZARVO_ARG(dpi, a.required<models::Dpi>("dpi"));
  return c.blocking([&] { return written(pc::print_raster_command_test(endpoint, paper, dpi, *c.state.last_delivery)); });
}

Outcome preview_ticket(Context&, const Args& a) {
  ZARVO_ARG(printer, a.required<models::PrinterConfig>("printer"));
  return names(pc::preview_ticket(printer));
}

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
