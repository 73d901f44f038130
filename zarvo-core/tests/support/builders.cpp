/*
 * Fills model objects from a few arguments and leaves the other fields at their defaults;
 * kitchen_station() builds on station() and then sets the routing and print fields.
 */
#include "support/builders.hpp"

#include "json/write.hpp"

namespace zarvo_test {

using namespace zarvo_core;

models::OrderItem item(std::string name, std::int32_t quantity, std::vector<std::string> categories) {
  models::OrderItem it;
  it.name = std::move(name);
  it.quantity = quantity;
  it.categories = std::move(categories);
  return it;
}

models::Order order(std::string id, std::optional<std::string> number, std::vector<models::OrderItem> items,
                    std::string_view created_at) {
  models::Order o;
  o.id = std::move(id);
  o.number = std::move(number);
  o.created_at = std::string(created_at);
  o.items = std::move(items);
  return o;
}

// Uses the model's own serialize(), so the text follows the model when its fields change.
std::string order_json(const models::Order& order) {
  json::Writer w;
  order.serialize(w);
  return w.take();
}

models::PrinterConfig station(std::string id, std::string name, bool active, models::Endpoint endpoint) {
  models::PrinterConfig p;
  p.id = std::move(id);
  p.collection_name = std::move(name);
  p.active = active;
  p.endpoint = std::move(endpoint);
  return p;
}

models::PrinterConfig kitchen_station(std::string id, models::Endpoint endpoint,
                                      std::vector<std::string> categories) {
  // id is copied, not moved, because it is read twice in one call and the order in which arguments
  // are evaluated is not fixed. An id of k1 gives the name Kitchen k1.
  auto p = station(id, "Kitchen " + id, true, std::move(endpoint));
  p.channel_id = "*";
  p.collection_ids = std::move(categories);
  p.type = models::PrinterType::Normal;
  p.codepage = models::Codepage::Pc437;
  return p;
}

}  // namespace zarvo_test
