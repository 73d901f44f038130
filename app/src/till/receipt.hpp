// `print_receipt_ipc`: the point-of-sale page prints one order at once on one station of the
// running agent, a customer receipt when the page sends receipt settings, else a kitchen ticket.
// The short road beside the print service: rendered and sent straight through the station's
// transport, never queued, retried or recorded as printed. The page decides whether to try again.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "models/order.hpp"
#include "models/printer.hpp"
#include "printers/receipt/data.hpp"
#include "service/events.hpp"
#include "transport/transport.hpp"

namespace zarvo_pos::receipt_command {

template <class T>
using Result = std::expected<T, std::string>;

// What the page sends.
struct Request {
  zarvo_core::models::Order order;
  std::optional<zarvo_core::printers::receipt::ReceiptConfig> config;  // none: a kitchen ticket
  std::optional<zarvo_core::printers::receipt::ReceiptExtras> extras;  // none: empty extras
  std::optional<std::string> station;                                  // id or name; none: the default
};

// The station and job decided before the blocking part.
struct Job {
  zarvo_core::models::PrinterConfig station;
  std::string job_id;        // "ipc-{order id}"
  std::string order_number;  // the order's display number
  bool kitchen_paused = false;
};

// Step one, on the task: logs the request.
void log_request(const Request& request);
// Logs the refusal while no agent runs and gives its text.
std::string refuse_without_agent();

// The named station (the first whose id, else whose name, equals the text exactly; active or
// not) or the default one. Fails with the text the page shows.
Result<zarvo_core::models::PrinterConfig> choose_station(
    std::span<const zarvo_core::models::PrinterConfig> stations, const std::optional<std::string>& name);
// Chooses the station and names the job; `stations` and `kitchen_paused` are the running
// agent's, read under its lock by the caller.
Result<Job> plan(const Request& request, std::span<const zarvo_core::models::PrinterConfig> stations,
                 bool kitchen_paused);

// The blocking part: renders and delivers, stamping `last`; the station's name on success.
Result<std::string> print(const Job& job, const Request& request, zarvo_core::transport::LastDelivery& last);

// The event the agent window shows for the outcome of `print`.
zarvo_core::service::PrintEvent outcome_event(const Job& job, const Result<std::string>& outcome);
// The "zarvo://agent" payload of a print event: "source" first, as the agent's own events.
std::string agent_event_json(const zarvo_core::service::PrintEvent& event);

}  // namespace zarvo_pos::receipt_command
