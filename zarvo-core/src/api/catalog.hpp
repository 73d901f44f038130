// The branch's menu categories and sales channels, offered when a station is set up so that it
// prints exactly the categories and channel it is meant for. Fetched with the device token over
// the back-office request exchange; nothing here logs.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth.hpp"
#include "api/error.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

namespace zarvo_core::api::catalog {

// One category or channel.
struct NamedItem {
  std::string id;    // never empty
  std::string name;  // the id when the back office gives none

  // {"id":…,"name":…}
  void serialize(json::Writer& w) const;
  std::string serialize() const;
  friend bool operator==(const NamedItem&, const NamedItem&) = default;
};

struct Catalog {
  std::vector<NamedItem> categories;  // in the order of the response
  std::vector<NamedItem> channels;

  // {"categories":[…],"channels":[…]}, compact.
  void serialize(json::Writer& w) const;
  std::string serialize() const;
  friend bool operator==(const Catalog&, const Catalog&) = default;
};

// A device token, then the categories, then the channels; the first failure ends the fetch.
std::expected<Catalog, ApiError> fetch(const auth::Credentials& credentials);

// Posts {"query": query} with the device token and reads the list named `field`.
std::expected<std::vector<NamedItem>, ApiError> query_list(std::string_view url, std::string_view token,
                                                           std::string_view query, std::string_view field,
                                                           std::span<const std::string> secrets = {});

// data.{field} as a list; elements without a non-empty string "id" are left out.
std::expected<std::vector<NamedItem>, ApiError> parse_list(const json::Value& response,
                                                           std::string_view field,
                                                           std::span<const std::string> secrets = {});

}  // namespace zarvo_core::api::catalog
