// Unsigned JSON Web Tokens for tests: the back office's tokens are only ever decoded here, never
// verified, and the test back office accepts unsigned ones whose issuer it knows.
#pragma once

#include <string>
#include <string_view>

namespace zarvo_test {

// The URL-safe, unpadded Base64 spelling of bytes (a token segment).
std::string base64url(std::string_view bytes);

// "<header>.<claims>." with the claims' JSON text as given.
std::string unsigned_jwt(std::string_view claims_json);

// The issuer the test back office trusts.
inline constexpr std::string_view kTestIssuer = "https://issuer.zarvo.test";

}  // namespace zarvo_test
