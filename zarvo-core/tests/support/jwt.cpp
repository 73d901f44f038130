#include "support/jwt.hpp"

#include "base/base64.hpp"

namespace zarvo_test {

std::string base64url(std::string_view bytes) {
  std::string s = zarvo_core::base64::encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

std::string unsigned_jwt(std::string_view claims_json) {
  return base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(claims_json) + ".";
}

}  // namespace zarvo_test
