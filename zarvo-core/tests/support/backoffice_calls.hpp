// Test bookkeeping of the back-office simulator beyond the print orders: any GraphQL request as
// the trusted back office itself, the resolver calls it has seen, and the catalog it answers
// (tests/peers/backoffice/extensions/).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "json/value.hpp"
#include "support/backoffice.hpp"

namespace zarvo_test {

// A GraphQL request with the access value the simulator trusts.
std::expected<zarvo_core::json::Value, zarvo_core::api::ApiError> graphql(
    const BackOffice& office, std::string_view query,
    zarvo_core::json::Value variables = zarvo_core::json::Value::object());

// The arguments of every call of the resolver `field` ("Mutation.getDeviceControlToken"), oldest
// first.
std::vector<zarvo_core::json::Value> calls(const BackOffice& office, std::string_view field);

// What getCategories and getChannels answer from now on: a list's JSON text, "null", or
// "error: <message>" for a GraphQL error.
bool set_catalog(const BackOffice& office, std::string_view categories, std::string_view channels);

}  // namespace zarvo_test
