#include "models/order.hpp"

#include "text.hpp"

namespace zarvo_core::models {

using json::field;
using json::Required;

json::Result<void> read(json::Node n, OrderItem& out) {
  OrderItem it;
  const json::Field fields[] = {
      field("name", it.name, Required),
      field("quantity", it.quantity, Required),
      field("price", it.price, Required),
      field("kitchen", it.kitchen),
      field("categories", it.categories),
      field("options", it.options),
      field("comment", it.comment),
      field("code", it.code),
  };
  if (auto r = json::read_struct(n, {"OrderItem", 3, true}, fields); !r) return r;
  out = std::move(it);
  return {};
}

json::Result<void> read(json::Node n, Order& out) {
  Order o;
  const json::Field fields[] = {
      field("id", o.id, Required),
      field("number", o.number),
      field("createdAt", o.created_at, Required),
      field("branchName", o.branch_name),
      field("channelId", o.channel_id),
      field("type", o.type),
      field("deliveryDate", o.delivery_date),
      field("waiter", o.waiter),
      field("tableName", o.table_name),
      field("printType", o.print_type),
      field("items", o.items),
  };
  if (auto r = json::read_struct(n, {"Order", 10, true}, fields); !r) return r;
  o.addition = false;
  out = std::move(o);
  return {};
}

namespace {
template <class T>
json::Result<void> read_any(json::Node n, T& out) {
  return read(n, out);
}
}  // namespace

std::expected<OrderItem, std::string> OrderItem::deserialize(std::string_view text) {
  return json::read_text<OrderItem>(text, read_any<OrderItem>);
}
std::expected<OrderItem, std::string> OrderItem::from_value(const json::Value& value) {
  return json::read_value<OrderItem>(value, read_any<OrderItem>);
}
std::expected<Order, std::string> Order::deserialize(std::string_view text) {
  return json::read_text<Order>(text, read_any<Order>);
}
std::expected<Order, std::string> Order::from_value(const json::Value& value) {
  return json::read_value<Order>(value, read_any<Order>);
}

void OrderItem::serialize(json::Writer& w) const {
  w.begin_object()
      .field("name", name)
      .key("quantity")
      .integer(quantity)
      .key("price")
      .number(price)
      .field("kitchen", kitchen)
      .field("categories", categories)
      .field("options", options)
      .field("comment", comment)
      .field("code", code)
      .end_object();
}

std::string OrderItem::serialize() const { return json::to_string(*this, json::Style::Compact); }

void Order::serialize(json::Writer& w) const {
  w.begin_object();
  write_members(w);
  w.end_object();
}

void Order::write_members(json::Writer& w) const {
  w.field("id", id)
      .field("number", number)
      .field("createdAt", created_at)
      .field("branchName", branch_name)
      .field("channelId", channel_id)
      .field("type", type)
      .field("deliveryDate", delivery_date)
      .field("waiter", waiter)
      .field("tableName", table_name)
      .field("printType", print_type)
      .key("items")
      .begin_array();
  for (const auto& item : items) item.serialize(w);
  w.end_array();
}

std::string Order::display_number(const Order& order) {
  if (!order.number) return {};
  const std::string& n = *order.number;
  // Walk six characters (not bytes) in, counted as a ticket prints them.
  std::size_t i = text::prefix(n, 6).size();
  if (i >= n.size()) return n;  // six characters or fewer
  while (i < n.size() && n[i] == '0') ++i;
  return n.substr(i);
}

}  // namespace zarvo_core::models
