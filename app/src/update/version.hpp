// Application versions: "MAJOR.MINOR.PATCH" with an optional "-pre.release" part, ordered by
// semantic-versioning precedence (a release above its pre-releases; build metadata after "+"
// ignored).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo_pos::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release

  static std::optional<Version> parse(std::string_view text);
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

}  // namespace zarvo_pos::update
