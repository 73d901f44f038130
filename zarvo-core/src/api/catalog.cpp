#include "api/catalog.hpp"

#include <fmt/format.h>

namespace zarvo_core::api::catalog {

void NamedItem::serialize(json::Writer& w) const {
  w.begin_object().field("id", id).field("name", name).end_object();
}

std::string NamedItem::serialize() const {
  json::Writer w;
  serialize(w);
  return w.take();
}

void Catalog::serialize(json::Writer& w) const {
  // Writes a key and its array, so it must run inside the open object; an empty list still gives
  // its key with [].
  auto list = [&](std::string_view key, const std::vector<NamedItem>& items) {
    w.key(key).begin_array();
    for (const auto& item : items) item.serialize(w);
    w.end_array();
  };
  w.begin_object();
  list("categories", categories);
  list("channels", channels);
  w.end_object();
}

std::string Catalog::serialize() const {
  json::Writer w;
  serialize(w);
  return w.take();
}

std::expected<std::vector<NamedItem>, ApiError> parse_list(const json::Value& response,
                                                           std::string_view field,
                                                           std::span<const std::string> secrets) {
  if (auto e = auth::check_graphql_errors(response, secrets)) return std::unexpected(*e);
  const json::Value* data = response.is_object() ? response.find("data") : nullptr;
  const json::Value* list = data && data->is_object() ? data->find(field) : nullptr;
  if (!list || !list->is_array())
    return std::unexpected(ApiError::protocol(fmt::format("response had no `{}` list", field)));
  std::vector<NamedItem> out;
  for (const json::Value& element : list->as_array()) {
    if (!element.is_object()) continue;
    const json::Value* id = element.find("id");
    if (!id || !id->is_string() || id->as_string().empty()) continue;
    const json::Value* name = element.find("name");
    const bool named = name && name->is_string() && !name->as_string().empty();
    out.push_back(NamedItem{id->as_string(), named ? name->as_string() : id->as_string()});
  }
  return out;
}

std::expected<std::vector<NamedItem>, ApiError> query_list(std::string_view url, std::string_view token,
                                                           std::string_view query, std::string_view field,
                                                           std::span<const std::string> secrets) {
  json::Value body = json::Value::object();
  body.set("query", query);
  // `field` also names the request in error texts, as in "unreadable getChannels response".
  auto response = auth::post(url, token, body, field, secrets);
  if (!response) return std::unexpected(response.error());
  return parse_list(*response, field, secrets);
}

std::expected<Catalog, ApiError> fetch(const auth::Credentials& credentials) {
  auto session = auth::authenticate(credentials);
  if (!session) return std::unexpected(session.error());
  const std::string secrets[] = {credentials.api_key, session->token};
  auto categories = query_list(credentials.api_url, session->token, "{ getCategories { id name } }",
                               "getCategories", secrets);
  if (!categories) return std::unexpected(categories.error());
  auto channels =
      query_list(credentials.api_url, session->token, "{ getChannels { id name } }", "getChannels", secrets);
  if (!channels) return std::unexpected(channels.error());
  return Catalog{std::move(*categories), std::move(*channels)};
}

}  // namespace zarvo_core::api::catalog
