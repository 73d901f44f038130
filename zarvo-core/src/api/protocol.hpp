// The vocabulary of the back office's realtime protocol (websocket subprotocol "graphql-ws"):
// the websocket address derived from the GraphQL address, the three frames the client sends, the
// classification of what the server sends, and the claims of a device token. Pure functions.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "api/error.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

namespace zarvo_core::api::protocol {

// What the server sent, classified.
struct ConnectionAck {
  friend bool operator==(const ConnectionAck&, const ConnectionAck&) = default;
};
struct StartAck {
  friend bool operator==(const StartAck&, const StartAck&) = default;
};
struct KeepAlive {
  friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
};
struct Data {
  json::Value data;  // the payload's "data" member
  friend bool operator==(const Data&, const Data&) = default;
};
struct Error {
  std::string message;  // the payload as compact JSON (members in key order), or "unspecified"
  bool unauthorized = false;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Other {
  std::string kind;  // the frame's type, unchanged
  friend bool operator==(const Other&, const Other&) = default;
};
using ServerFrame = std::variant<ConnectionAck, StartAck, KeepAlive, Data, Error, Other>;

// Who a device token says the till is.
struct DeviceIdentity {
  std::string id;  // "sub", never empty
  std::string name;
  std::string branch_name;

  // {"branchName":…,"id":…,"name":…}: built as a value, members in key order, so callers can
  // add their own members before writing it.
  json::Value to_value() const;
  friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// The host of a URL as written after "://" (port and user part kept), up to "/" or "?".
std::expected<std::string, ApiError> api_host(std::string_view url);

// The websocket address of a GraphQL address: "wss"/"ws" by the scheme, the realtime host of
// AppSync-style hosts or "/realtime" after the path, and the token in the "header" parameter.
// The result carries the token: it must never be logged.
std::expected<std::string, ApiError> realtime_url(std::string_view graphql_url, std::string_view token);

std::string connection_init();
// Carries the token: never logged. The variables' members are written in key order.
std::string start_message(std::string_view id, std::string_view query, json::Value variables,
                          std::string_view token, std::string_view host);
std::string stop_message(std::string_view id);

std::expected<ServerFrame, ApiError> parse_message(std::string_view text);

// The record of a data frame: the member `field` of its data.
std::expected<std::reference_wrapper<const json::Value>, ApiError> data_field(const json::Value& data,
                                                                              std::string_view field);

// The claims of a JSON Web Token, unverified (the signature is never read).
std::expected<json::Value, ApiError> token_claims(std::string_view token);
std::expected<std::string, ApiError> branch_from_token(std::string_view token);
std::expected<DeviceIdentity, ApiError> identity_from_token(std::string_view token);

}  // namespace zarvo_core::api::protocol
