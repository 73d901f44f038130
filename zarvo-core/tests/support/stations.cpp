/*
 * Fills in an active printer configuration, so tests need to supply only the identity, the
 * endpoint and the categories.
 */
#include "support/stations.hpp"

namespace zarvo_test {

using namespace zarvo_core;

models::PrinterConfig kitchen_station(std::string id, models::Endpoint endpoint, std::vector<std::string> categories) {
  models::PrinterConfig p;
  p.id = std::move(id);
  p.endpoint = std::move(endpoint);
  p.channel_id = "*";
  p.collection_ids = std::move(categories);
  // Reads p.id because id has already been moved from.
  p.collection_name = "Kitchen " + p.id;
  p.type = models::PrinterType::Normal;
  p.active = true;
  p.codepage = models::Codepage::Pc437;
  return p;
}

}  // namespace zarvo_test
