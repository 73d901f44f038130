// Orders, items and stations for tests. Each builder sets the fields it names and leaves the
// others at the model's defaults, so a test sets the few more it is about:
//
//   auto tea = zarvo_test::item("Tea", 2, {"food"});
//   tea.price = 4500;
//   auto o = zarvo_test::order("o1", "000123", {tea});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/order.hpp"
#include "models/printer.hpp"

namespace zarvo_test {

inline constexpr std::string_view kOrderTime = "2026-12-21T12:00:00+08:00";

// `quantity` of `name`, in these categories (the ids stations claim items by).
zarvo_core::models::OrderItem item(std::string name, std::int32_t quantity = 1,
                                   std::vector<std::string> categories = {});

// An order of these items; `number` may be left out, as the back office may leave it out.
zarvo_core::models::Order order(std::string id, std::optional<std::string> number,
                                std::vector<zarvo_core::models::OrderItem> items = {},
                                std::string_view created_at = kOrderTime);

// The order as JSON text, as the back office publishes it.
std::string order_json(const zarvo_core::models::Order& order);

// A station with an id and a name (the collection name tickets show), switched on or off; its
// type stays the model's (a receipt printer), with no channel and no categories.
zarvo_core::models::PrinterConfig station(std::string id, std::string name = "", bool active = true,
                                          zarvo_core::models::Endpoint endpoint = {});

// A kitchen text station (code page 437) on every sales channel, named "Kitchen <id>".
zarvo_core::models::PrinterConfig kitchen_station(std::string id, zarvo_core::models::Endpoint endpoint,
                                                  std::vector<std::string> categories = {"food"});

}  // namespace zarvo_test
