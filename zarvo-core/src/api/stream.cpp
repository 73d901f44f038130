/*
 * Exchanges the stored credentials for a device token and shapes the answer into the session that
 * a print-order stream subscribes with.
 */
#include "api/stream.hpp"

namespace zarvo_core::api::stream {

std::expected<StreamSession, ApiError> PrintAuthenticator::authenticate() {
  auto session = auth::authenticate(credentials_);
  if (!session) return std::unexpected(session.error());
  json::Value variables = json::Value::object();
  variables.set("branchId", session->branch);
  return StreamSession{std::move(session->token), session->branch, std::move(variables)};
}

}  // namespace zarvo_core::api::stream
