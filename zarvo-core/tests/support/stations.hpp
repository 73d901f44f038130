// Stations for tests: a text station on every sales channel, named "Kitchen <id>".
#pragma once

#include <string>
#include <vector>

#include "models/printer.hpp"

namespace zarvo_test {

zarvo_core::models::PrinterConfig kitchen_station(std::string id, zarvo_core::models::Endpoint endpoint,
                                                  std::vector<std::string> categories = {"food"});

}  // namespace zarvo_test
