// Page -> native: what the agent window uses while the operator sets up stations: find
// printers, read a printer's status, list the code pages, print the self-test pages and preview
// a station's test ticket. The bodies are the till's (till/printers); the blocking ones run on
// the blocking pool.
#include "till/printers.hpp"

#include <string>
#include <vector>

#include "commands/handlers.hpp"
#include "json/write.hpp"
#include "models/printer.hpp"

namespace zarvo_pos::commands {

namespace {

namespace json = zarvo_core::json;
namespace models = zarvo_core::models;
namespace pc = printer_commands;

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
    return ok_records(*found);
  });
}

Outcome detect_printers(Context& c, const Args&) {
  return c.blocking([]() -> Outcome { return ok_record(pc::detect_printers()); });
}

Outcome probe_printer(Context& c, const Args& a) {
  ZARVO_ARG(endpoint, a.required<models::Endpoint>("endpoint"));
  return c.blocking([&] { return answer(pc::probe_printer(endpoint)); });
}

Outcome has_builtin_printer(Context&, const Args&) { return pc::has_builtin_printer() ? "true" : "false"; }

Outcome codepages(Context&, const Args&) {
  json::Writer w;
  pc::write_codepages(w);
  return w.take();
}

Outcome print_test_ticket(Context& c, const Args& a) {
  ZARVO_ARG(printer, a.required<models::PrinterConfig>("printer"));
  return c.blocking([&] { return answer(pc::print_test_ticket(printer, *c.state.last_delivery)); });
}

Outcome print_codepage_test(Context& c, const Args& a) {
  ZARVO_ARG(endpoint, a.required<models::Endpoint>("endpoint"));
  ZARVO_ARG(paper, a.required<models::PaperWidth>("paperWidth"));
  return c.blocking([&] { return answer(pc::print_codepage_test(endpoint, paper, *c.state.last_delivery)); });
}

Outcome print_codepage_sweep(Context& c, const Args& a) {
  ZARVO_ARG(endpoint, a.required<models::Endpoint>("endpoint"));
  ZARVO_ARG(paper, a.required<models::PaperWidth>("paperWidth"));
  return c.blocking(
      [&] { return answer(pc::print_codepage_sweep(endpoint, paper, *c.state.last_delivery)); });
}

Outcome print_raster_command_test(Context& c, const Args& a) {
  ZARVO_ARG(endpoint, a.required<models::Endpoint>("endpoint"));
  ZARVO_ARG(paper, a.required<models::PaperWidth>("paperWidth"));
  ZARVO_ARG(dpi, a.required<models::Dpi>("dpi"));
  return c.blocking(
      [&] { return answer(pc::print_raster_command_test(endpoint, paper, dpi, *c.state.last_delivery)); });
}

Outcome preview_ticket(Context&, const Args& a) {
  ZARVO_ARG(printer, a.required<models::PrinterConfig>("printer"));
  return names(pc::preview_ticket(printer));
}

}  // namespace zarvo_pos::commands
