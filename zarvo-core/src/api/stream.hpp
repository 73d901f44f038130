// What a realtime stream is configured with: an Authenticator that obtains a token and the
// subscription's variables, and a StreamSink that receives the records and the connection's
// changes. The print-order stream and the remote control channel are two uses of one client.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api/auth.hpp"
#include "api/error.hpp"
#include "json/value.hpp"

namespace zarvo_core::api::stream {

// What an Authenticator hands the stream for one or more connections.
struct StreamSession {
  std::string token;  // a secret: in the websocket address and the start frame, never logged
  std::string scope;  // the branch or device the subscription is for
  json::Value variables = json::Value::object();
};

// Owned by the stream; called only from the stream's thread.
class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // The GraphQL address the websocket address is derived from (also written to the logs).
  virtual std::string api_url() const = 0;
  // A fresh token and the subscription's variables; may block on a request.
  virtual std::expected<StreamSession, ApiError> authenticate() = 0;
};

// Owned by the stream; every call comes from the stream's thread, one after another.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // A record of a data frame; an error refuses it (the stream logs it and drops the record).
  virtual std::expected<void, ApiError> item(const json::Value& record) = 0;
  // The server acknowledged the subscription.
  virtual void connected(const std::string& scope) = 0;
  // A connection ended with an error (or the websocket address could not be built).
  virtual void disconnected(const std::string& reason) = 0;
  // Failures keep repeating (see subscription::report_failure).
  virtual void degraded(const std::string& reason, std::uint32_t attempts) = 0;
};

// Reads a record with its type's reader (T::from_value); a failure is Protocol
// "undecodable {what}: {reader's message}".
template <class T>
std::expected<T, ApiError> decode(const json::Value& record, std::string_view what) {
  auto r = T::from_value(record);
  if (!r) return std::unexpected(ApiError::protocol(fmt::format("undecodable {}: {}", what, r.error())));
  return std::move(*r);
}

// The print-order stream's authenticator: a device token for the credentials, scoped to the
// token's branch, with {"branchId": branch} as the subscription's variables. Every call asks for
// a new token.
class PrintAuthenticator final : public Authenticator {
 public:
  explicit PrintAuthenticator(auth::Credentials credentials) : credentials_(std::move(credentials)) {}
  std::string api_url() const override { return credentials_.api_url; }
  std::expected<StreamSession, ApiError> authenticate() override;

 private:
  auth::Credentials credentials_;
};

}  // namespace zarvo_core::api::stream
