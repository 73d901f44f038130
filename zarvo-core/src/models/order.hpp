// An order to print, with its lines.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"

namespace zarvo_core::models {

struct OrderItem : json::Record<OrderItem> {
  std::string name;
  std::int32_t quantity = 0;
  double price = 0;
  bool kitchen = false;
  std::vector<std::string> categories;
  std::vector<std::string> options;
  std::optional<std::string> comment;
  std::optional<std::string> code;

  OrderItem clone() const { return *this; }

  // Always compact, keys in declared order, absent texts as null.
  void serialize(json::Writer& w) const;
  std::string serialize() const;

  friend bool operator==(const OrderItem&, const OrderItem&) = default;
};

struct Order : json::Record<Order> {
  std::string id;
  std::optional<std::string> number;
  std::string created_at;
  std::optional<std::string> branch_name;
  std::optional<std::string> channel_id;
  std::optional<std::string> type;
  std::optional<std::string> delivery_date;
  std::optional<std::string> waiter;
  std::optional<std::string> table_name;
  std::optional<std::string> print_type;
  std::vector<OrderItem> items;
  // Set only by the print service on the copy for a station that already printed this order;
  // never read from or written to JSON.
  bool addition = false;

  // The short order number: more than six characters lose the first six, then leading zeros.
  static std::string display_number(const Order& order);
  std::string display_number() const { return display_number(*this); }
  // A return of items ("RETURN_ITEM"): printed as a cancellation, never marked as an addition.
  bool is_return() const { return print_type && *print_type == "RETURN_ITEM"; }

  void serialize(json::Writer& w) const;
  // The members alone, for records that carry an order's members inline after their own tag.
  void write_members(json::Writer& w) const;

  friend bool operator==(const Order&, const Order&) = default;
};

json::Result<void> read(json::Node n, OrderItem& out);
json::Result<void> read(json::Node n, Order& out);

}  // namespace zarvo_core::models
