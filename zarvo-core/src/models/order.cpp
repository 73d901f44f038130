/*
 * Binds the members of an order and its lines to JSON keys in two tables, and works out the short
 * number a ticket shows. Reading, writing and the inline member form go through the same tables,
 * so a key changed there changes in each direction at once.
 */
#include "models/order.hpp"

#include "base/text.hpp"
#include "json/fields.hpp"

namespace zarvo_core::models {

namespace {

using json::field;
using json::Required;

// The strings are the JSON keys, not the member names. A member left out of this table is neither
// read nor written.
constexpr auto kItemFields = json::fields<OrderItem>(
    {"OrderItem", 3, true}, field<&OrderItem::name>("name", Required),
    field<&OrderItem::quantity>("quantity", Required), field<&OrderItem::price>("price", Required),
    field<&OrderItem::kitchen>("kitchen"), field<&OrderItem::categories>("categories"),
    field<&OrderItem::options>("options"), field<&OrderItem::comment>("comment"),
    field<&OrderItem::code>("code"));

// `addition` is the print service's own mark: it has no key.
constexpr auto kOrderFields =
    json::fields<Order>({"Order", 10, true}, field<&Order::id>("id", Required),
                        field<&Order::number>("number"), field<&Order::created_at>("createdAt", Required),
                        field<&Order::branch_name>("branchName"), field<&Order::channel_id>("channelId"),
                        field<&Order::type>("type"), field<&Order::delivery_date>("deliveryDate"),
                        field<&Order::waiter>("waiter"), field<&Order::table_name>("tableName"),
                        field<&Order::print_type>("printType"), field<&Order::items>("items"));

}  // namespace

json::Result<void> read(json::Node n, OrderItem& out) { return kItemFields.read(n, out); }
json::Result<void> read(json::Node n, Order& out) { return kOrderFields.read(n, out); }

void OrderItem::serialize(json::Writer& w) const { kItemFields.write(w, *this); }
std::string OrderItem::serialize() const { return json::to_string(*this, json::Style::Compact); }

void Order::serialize(json::Writer& w) const { kOrderFields.write(w, *this); }
// Uses the same table as serialize, so the inline form cannot drift from the full one in its keys.
void Order::write_members(json::Writer& w) const { kOrderFields.write_members(w, *this); }

std::string Order::display_number(const Order& order) {
  // An order without a number gives an empty text, so the receipt prints its number label with
  // nothing after it.
  if (!order.number) return {};
  const std::string& n = *order.number;
  // Walk six characters (not bytes) in, counted as a ticket prints them.
  std::size_t i = text::prefix(n, 6).size();
  if (i >= n.size()) return n;  // six characters or fewer
  while (i < n.size() && n[i] == '0') ++i;
  // "1234560042" skips six characters, then two zeros, and gives "42". "12345600" runs to its end,
  // where substr still accepts the index, and gives an empty text.
  return n.substr(i);
}

}  // namespace zarvo_core::models
