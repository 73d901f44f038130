// Which station prints which items of an order, split into tickets and rendered as print jobs.
// Everything here is a pure function of the order and the stations, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/endpoint.hpp"
#include "models/order.hpp"
#include "models/printer.hpp"
#include "printers/ticket.hpp"

namespace zarvo_core::printers {

// One rendered ticket for one station.
struct PrintJob {
  std::string config_id;
  models::Endpoint endpoint;
  bool with_sound = false;
  std::string summary;  // e.g. "2x Soup, 1x Tea, 1x Bread, +2 more"
  std::vector<std::uint8_t> bytes;
  std::vector<char32_t> unencodable;  // printed as "?"; each once, in the order first met
};

// A "multiple" station prints one ticket per unit up to this many units of one item; above it,
// one ticket with the real quantity, so a mistyped quantity cannot bury the kitchen in paper.
inline constexpr std::int32_t kMaxTicketsPerItem = 100;

// The most tickets the "multiple" stations print one per unit for one order, all stations
// together; above it every item prints as one ticket with its whole quantity, so one hostile
// order of 1,000 items cannot ask for 100,000 tickets (gigabytes of raster images).
inline constexpr std::size_t kMaxMultipleTicketsPerOrder = 1000;

struct RouteOptions {
  // "multiple" stations print one ticket per item with its whole quantity.
  bool whole_quantities = false;
};

// The options for routing the order to these stations: whole quantities, with a WARN, when their
// "multiple" tickets would exceed kMaxMultipleTicketsPerOrder in all.
RouteOptions route_options(const models::Order& order, std::span<const models::PrinterConfig> stations);

// The jobs of every active station whose sales channel matches, in station order and, within a
// station, in ticket order. Empty when nothing matches. Without options they are
// route_options(order, stations); a caller routing station by station passes the options of all.
std::vector<PrintJob> route(const models::Order& order, std::span<const models::PrinterConfig> stations);
std::vector<PrintJob> route(const models::Order& order, std::span<const models::PrinterConfig> stations,
                            RouteOptions options);

// The tickets of a list of items: one for all of them, or with "multiple" one per unit.
std::vector<std::vector<models::OrderItem>> split(const models::PrinterConfig& station,
                                                  std::span<const models::OrderItem> items);

std::string summarise(std::span<const models::OrderItem> items);

// The kitchen tickets of exactly these items for one station, concatenated.
ticket::Rendered render_for_station(const models::Order& order, const models::PrinterConfig& station,
                                    std::span<const models::OrderItem> items);

// The station for a customer receipt when the caller names none.
std::optional<models::PrinterConfig> default_station(std::span<const models::PrinterConfig> stations);

}  // namespace zarvo_core::printers
