#include "api/error.hpp"

#include "base/text.hpp"
#include "logs/view.hpp"

namespace zarvo_core::api {

std::string ApiError::message() const {
  switch (kind_) {
    case Kind::Config:
      return "api configuration: " + detail_;
    case Kind::Protocol:
      return "protocol: " + detail_;
    case Kind::Network:
      return "network: " + detail_;
    case Kind::Unauthorized:
      return "unauthorized \u2014 the device token was rejected";
    case Kind::Server:
      return "server returned errors: " + detail_;
  }
  return detail_;
}

std::string server_text(std::string_view text, std::span<const std::string> secrets) {
  // Redacted before the cut, so a secret that straddles the limit is never half shown.
  std::string safe = logs::redact(text, secrets);
  std::size_t i = 0, chars = 0;
  // Counts characters, not bytes: text::next moves i past a whole character, so the cut never
  // splits one. Exactly 2,000 characters leave i at the end and add no "…"; 2,001 lose the last
  // one and gain it.
  while (i < safe.size() && chars < kServerTextLimit) {
    text::next(safe, i);
    ++chars;
  }
  if (i < safe.size()) {
    safe.resize(i);
    safe += "\u2026";
  }
  return safe;
}

}  // namespace zarvo_core::api
