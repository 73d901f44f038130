/*
 * Wraps GraphQL requests to the simulator for use in tests. graphql() sends each request with the
 * trusted access value, and the two helpers below build on it and check the shape of the reply
 * step by step, so a failed request or an unexpected reply becomes an empty list or false.
 */
#include "support/backoffice_calls.hpp"

#include "api/auth.hpp"
#include "json/read.hpp"

namespace zarvo_test {

using zarvo_core::json::Value;

std::expected<Value, zarvo_core::api::ApiError> graphql(const BackOffice& office, std::string_view query,
                                                        Value variables) {
  Value body = Value::object();
  body.set("query", query);
  body.set("variables", std::move(variables));
  return zarvo_core::api::auth::post(office.url(), BackOffice::access_value(), body, "bookkeeping");
}

// The reply holds the calls as one string of JSON, which is parsed a second time into a list of
// objects with field and args. An empty result can mean no matching call or a failed request.
std::vector<Value> calls(const BackOffice& office, std::string_view field) {
  std::vector<Value> out;
  auto r = graphql(office, "query { calls }");
  const Value* data = r && r->is_object() ? r->find("data") : nullptr;
  const Value* text = data && data->is_object() ? data->find("calls") : nullptr;
  if (!text || !text->is_string()) return out;
  auto list = zarvo_core::json::parse(text->as_string());
  if (!list || !list->is_array()) return out;
  for (const Value& call : list->as_array()) {
    const Value* name = call.find("field");
    const Value* args = call.find("args");
    if (name && name->is_string() && name->as_string() == field && args) out.push_back(*args);
  }
  return out;
}

// True needs a reply whose setCatalog is the boolean true; a request error, a null or another type
// gives false.
bool set_catalog(const BackOffice& office, std::string_view categories, std::string_view channels) {
  Value vars = Value::object();
  vars.set("categories", categories);
  vars.set("channels", channels);
  auto r = graphql(office,
                   "mutation($categories: String, $channels: String) { setCatalog(categories: $categories, "
                   "channels: $channels) }",
                   std::move(vars));
  const Value* data = r && r->is_object() ? r->find("data") : nullptr;
  const Value* ok = data && data->is_object() ? data->find("setCatalog") : nullptr;
  return ok && ok->is_bool() && ok->as_bool();
}

}  // namespace zarvo_test
