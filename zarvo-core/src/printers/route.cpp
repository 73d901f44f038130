#include "printers/route.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "logs/log.hpp"

namespace zarvo_core::printers {

using models::Order;
using models::OrderItem;
using models::PrinterConfig;

namespace {

constexpr std::string_view kTarget = logs::targets::kPrinters;

// A station set to "*" also takes orders that have no channel; with any other setting such orders
// never match.
bool channel_matches(const PrinterConfig& station, const Order& order) {
  return station.channel_id == "*" || (order.channel_id && *order.channel_id == station.channel_id);
}

bool in_category(const OrderItem& item, const std::string& id) {
  return std::find(item.categories.begin(), item.categories.end(), id) != item.categories.end();
}

// Adds what `into` does not hold yet and keeps the order of first meeting: {a, b} with {b, c}
// gives {a, b, c}.
void merge(std::vector<char32_t>& into, const std::vector<char32_t>& more) {
  for (char32_t c : more)
    if (std::find(into.begin(), into.end(), c) == into.end()) into.push_back(c);
}

using Group = std::vector<const OrderItem*>;

// One group per collection id of the station (in the station's order, an id listed twice counted
// once), holding the items of that category; empty groups are left out. An item of two of the
// station's categories is in both groups. As pointers into `items`: routing copies an item only
// when it becomes a ticket.
std::vector<Group> groups_of(const PrinterConfig& station, std::span<const OrderItem> items) {
  // The pointers are good only while the storage behind `items` lives and does not move, so a
  // group must not outlast the order it came from.
  std::vector<Group> groups;
  const auto& ids = station.collection_ids;
  for (auto id = ids.begin(); id != ids.end(); ++id) {
    // The same id twice on a station would print its items twice.
    if (std::find(ids.begin(), id, *id) != id) continue;
    Group group;
    for (const OrderItem& item : items)
      if (in_category(item, *id)) group.push_back(&item);
    if (!group.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

// The tickets a "multiple" station prints for one item.
std::size_t tickets_for(const OrderItem& item) {
  return item.quantity <= 0 || item.quantity > kMaxTicketsPerItem ? 1
                                                                  : static_cast<std::size_t>(item.quantity);
}

void split_into(std::vector<std::vector<OrderItem>>& tickets, const PrinterConfig& station,
                const Group& items, RouteOptions options = {}) {
  if (station.multiple && options.whole_quantities) {
    for (const OrderItem* item : items) tickets.push_back({*item});
    return;
  }
  if (!station.multiple) {
    auto& t = tickets.emplace_back();
    t.reserve(items.size());
    for (const OrderItem* item : items) t.push_back(*item);
    return;
  }
  for (const OrderItem* item : items) {
    // Nothing to multiply for a quantity of zero or less: one ticket that shows it as it is,
    // rather than a "1x" the order never asked for.
    if (item->quantity <= 0) {
      tickets.push_back({*item});
      continue;
    }
    if (item->quantity > kMaxTicketsPerItem) {
      logs::warn(kTarget, "too many units for one ticket each; printing one ticket with the whole quantity",
                 {{"config", station.id}, {"quantity", item->quantity}, {"limit", kMaxTicketsPerItem}});
      tickets.push_back({*item});
      continue;
    }
    OrderItem one = *item;
    one.quantity = 1;
    for (std::int32_t k = 0; k < item->quantity; ++k) tickets.push_back({one});
  }
}

Group pointers(std::span<const OrderItem> items) {
  Group g;
  g.reserve(items.size());
  for (const OrderItem& item : items) g.push_back(&item);
  return g;
}

}  // namespace

std::vector<std::vector<OrderItem>> split(const PrinterConfig& station, std::span<const OrderItem> items) {
  RouteOptions options;
  if (station.multiple) {
    std::size_t count = 0;
    for (const OrderItem& item : items) count += tickets_for(item);
    if (count > kMaxMultipleTicketsPerOrder) {
      logs::warn(kTarget,
                 "too many tickets for one order; printing one ticket per item with its whole quantity",
                 {{"config", station.id}, {"tickets", count}, {"limit", kMaxMultipleTicketsPerOrder}});
      options.whole_quantities = true;
    }
  }
  std::vector<std::vector<OrderItem>> tickets;
  split_into(tickets, station, pointers(items), options);
  return tickets;
}

// Names the first three items and counts the rest: five items end in ", +2 more", three have no
// ending, and no items give an empty text.
std::string summarise(std::span<const OrderItem> items) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < 3; ++i) {
    if (i) out += ", ";
    out += fmt::format("{}x {}", items[i].quantity, items[i].name);
  }
  if (items.size() > 3) out += fmt::format(", +{} more", items.size() - 3);
  return out;
}

RouteOptions route_options(const Order& order, std::span<const PrinterConfig> stations) {
  std::size_t tickets = 0;
  for (const PrinterConfig& station : stations) {
    // Skips the stations that route would skip, and those without "multiple", whose tickets do not
    // grow with the quantity.
    if (!station.active || !station.multiple || !channel_matches(station, order)) continue;
    for (const Group& group : groups_of(station, order.items))
      for (const OrderItem* item : group) tickets += tickets_for(*item);
  }
  if (tickets <= kMaxMultipleTicketsPerOrder) return {};
  logs::warn(kTarget, "too many tickets for one order; printing one ticket per item with its whole quantity",
             {{"order_id", order.id}, {"tickets", tickets}, {"limit", kMaxMultipleTicketsPerOrder}});
  return {.whole_quantities = true};
}

std::vector<PrintJob> route(const Order& order, std::span<const PrinterConfig> stations) {
  return route(order, stations, route_options(order, stations));
}

std::vector<PrintJob> route(const Order& order, std::span<const PrinterConfig> stations,
                            RouteOptions options) {
  std::vector<PrintJob> jobs;
  for (const PrinterConfig& station : stations) {
    if (!station.active || !channel_matches(station, order)) continue;
    // An item is in a group exactly when it matches one of the station's categories, so no
    // groups means no matching items and no job.
    std::vector<std::vector<OrderItem>> tickets;
    for (const Group& group : groups_of(station, order.items)) split_into(tickets, station, group, options);
    for (std::size_t k = 0; k < tickets.size(); ++k) {
      ticket::Rendered r = ticket::render_configured(order, station, tickets[k], k + 1, tickets.size());
      jobs.push_back(PrintJob{station.id, station.endpoint, station.with_sound, summarise(tickets[k]),
                              std::move(r.bytes), std::move(r.unencodable)});
    }
  }
  return jobs;
}

// Does not check whether the station is active or its channel matches, so a caller can print
// chosen items on a chosen station. Tickets are numbered within this list.
ticket::Rendered render_for_station(const Order& order, const PrinterConfig& station,
                                    std::span<const OrderItem> items) {
  ticket::Rendered all;
  const auto tickets = split(station, items);
  for (std::size_t k = 0; k < tickets.size(); ++k) {
    ticket::Rendered r = ticket::render_configured(order, station, tickets[k], k + 1, tickets.size());
    all.bytes.insert(all.bytes.end(), r.bytes.begin(), r.bytes.end());
    merge(all.unencodable, r.unencodable);
  }
  return all;
}

// Three passes in order of preference, each over the active stations in their given order: one
// that receives receipts, then one without collection ids, then whichever comes first. A later
// pass runs only when the earlier ones found nothing, and with no active station the result is
// empty. The station is returned as a copy.
std::optional<PrinterConfig> default_station(std::span<const PrinterConfig> stations) {
  const auto first = [&](auto pred) -> std::optional<PrinterConfig> {
    for (const PrinterConfig& s : stations)
      if (s.active && pred(s)) return s;
    return std::nullopt;
  };
  if (auto s = first([](const PrinterConfig& s) { return s.receives_receipts; })) return s;
  if (auto s = first([](const PrinterConfig& s) { return s.collection_ids.empty(); })) return s;
  return first([](const PrinterConfig&) { return true; });
}

}  // namespace zarvo_core::printers
