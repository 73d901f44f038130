/*
 * Prints one order straight to a station and turns the result into an event for the agent window.
 * Control runs from plan, which picks the station through choose_station and fills a Job, to
 * print, which renders and delivers it. outcome_event then needs the same Job together with
 * print's result, and agent_event_json writes that event out. Failures travel as plain error texts
 * and end up inside the alert.
 */
#include "till/receipt.hpp"

#include <fmt/format.h>

#include "agent/agent_control.hpp"
#include "common/log_targets.hpp"
#include "json/write.hpp"
#include "logs/log.hpp"
#include "printers/receipt.hpp"
#include "printers/route.hpp"
#include "transport/transport.hpp"

namespace zarvo_pos::receipt_command {

namespace {
using namespace zarvo_core;
constexpr std::string_view kTarget = targets::kLib;
}  // namespace

void log_request(const Request& request) {
  logs::info(kTarget, "POS asked for a receipt",
             {{"order", request.order.display_number()}, {"station", request.station.value_or("(default)")}});
}

std::string refuse_without_agent() {
  logs::warn(kTarget, "refused a receipt: the agent is not running");
  return std::string(agent_control::kNotRunning);
}

// A name that matches nothing is an error and does not fall back to the default station. An empty
// text still counts as a given name; only an absent one asks for the default. The station is
// returned as a copy, so the job does not depend on the caller's list afterwards.
Result<models::PrinterConfig> choose_station(std::span<const models::PrinterConfig> stations,
                                             const std::optional<std::string>& name) {
  if (!name) {
    if (auto s = printers::default_station(stations)) return std::move(*s);
    return std::unexpected(std::string("no active station configured"));
  }
  // Each station's id is tested before its name, station by station: the first in list order
  // that answers to the text prints, even if a later station has it as its id.
  for (const auto& s : stations)
    if (s.id == *name || s.collection_name == *name) return s;
  return std::unexpected(fmt::format("no station called `{}`", *name));
}

// The pause is only recorded here; print acts on it, because it stops kitchen tickets and not
// receipts. An order with id "42" gets the job id "ipc-42".
Result<Job> plan(const Request& request, std::span<const models::PrinterConfig> stations,
                 bool kitchen_paused) {
  auto station = choose_station(stations, request.station);
  if (!station) return std::unexpected(station.error());
  return Job{std::move(*station), "ipc-" + request.order.id, request.order.display_number(), kitchen_paused};
}

Result<std::string> print(const Job& job, const Request& request, transport::LastDelivery& last) {
  const auto& station = job.station;
  std::vector<std::uint8_t> bytes;
  std::string_view kind;
  if (!request.config) {
    if (job.kitchen_paused) return std::unexpected(std::string("kitchen printing is paused"));
    // Every item, whatever the station's categories: the page chose the station itself.
    bytes = printers::render_for_station(request.order, station, request.order.items).bytes;
    kind = "kitchen";
  } else {
    // Shared empty extras, so the conditional below can bind a reference either way without
    // copying. Extras sent without receipt settings are ignored.
    static const printers::receipt::ReceiptExtras kNoExtras{};
    auto rendered = printers::receipt::render(request.order, *request.config,
                                              request.extras ? *request.extras : kNoExtras, station.dpi,
                                              station.raster_command);
    if (!rendered) return std::unexpected(rendered.error());
    bytes = std::move(*rendered);
    kind = "receipt";
  }
  // Opened only after rendering has succeeded, so an order that cannot be rendered never reaches
  // the station's endpoint.
  auto transport = transport::open(station.endpoint);
  if (!transport) return std::unexpected(transport.error().message());
  const transport::DeliveryContext context{std::string(kind), job.job_id, job.order_number, station.id};
  if (auto sent = transport::deliver(**transport, station.endpoint, context, bytes, last); !sent)
    return std::unexpected(sent.error().message());
  return station.collection_name;
}

// On success the station's name comes from the job, not from the outcome's text. On failure the
// error is put into the alert: order 17 with the error "offline" reads "receipt #17 did not print:
// offline".
service::PrintEvent outcome_event(const Job& job, const Result<std::string>& outcome) {
  const auto& station = job.station;
  if (outcome)
    return {service::PrintEvent::Printed{job.job_id, station.id, station.collection_name, 1,
                                         station.with_sound, job.order_number, ""}};
  return {service::PrintEvent::Alert{
      station.id, station.collection_name,
      fmt::format("receipt #{} did not print: {}", job.order_number, outcome.error())}};
}

std::string agent_event_json(const service::PrintEvent& event) {
  json::Writer w;
  // "source" and "kind" are written before the event adds its own members to the same open object,
  // which keeps them first in the payload.
  w.begin_object().field("source", "print").field("kind", event.kind());
  event.write_members(w);
  w.end_object();
  return w.take();
}

}  // namespace zarvo_pos::receipt_command
