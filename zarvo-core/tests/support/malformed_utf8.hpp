// Byte sequences that are not UTF-8, one of each kind, for the readers that must agree on them.
#pragma once

#include <string>
#include <vector>

namespace zarvo_test {

struct MalformedUtf8 {
  const char* what;
  std::string bytes;
  std::u32string chars;       // as a ticket prints them: each malformed run one U+FFFD
  std::size_t first_invalid;  // byte offset of the first malformed run
};

// Every case holds only ASCII besides its malformed runs, so "each byte at or above 0x80 replaced"
// is the per-byte form of it.
inline const std::vector<MalformedUtf8>& malformed_utf8() {
  static const std::vector<MalformedUtf8> cases = {
      {"overlong two-byte slash",
       "a\xC0\xAF"
       "b",
       U"a\uFFFD\uFFFDb", 1},
      {"overlong three-byte",
       "a\xE0\x80\xAF"
       "b",
       U"a\uFFFD\uFFFD\uFFFDb", 1},
      {"overlong four-byte", "\xF0\x80\x80\xAF", U"\uFFFD\uFFFD\uFFFD\uFFFD", 0},
      {"surrogate", "ab\xED\xA0\x80", U"ab\uFFFD\uFFFD\uFFFD", 2},
      {"above U+10FFFF", "\xF4\x90\x80\x80z", U"\uFFFD\uFFFD\uFFFD\uFFFDz", 0},
      {"no lead byte above F4", "\xF5\x80z", U"\uFFFD\uFFFDz", 0},
      {"truncated three-byte",
       "a\xE2\x82"
       "b",
       U"a\uFFFDb", 1},
      {"truncated four-byte",
       "\xF0\x9F\x98"
       "b",
       U"\uFFFDb", 0},
      {"truncated at the end", "ab\xF0\x9F\x98", U"ab\uFFFD", 2},
      {"two leads",
       "\xC3\xC3"
       "b",
       U"\uFFFD\uFFFDb", 0},
      {"stray continuation",
       "a\x80"
       "b",
       U"a\uFFFDb", 1},
      {"stray continuations", "\xBF\x80\x80", U"\uFFFD\uFFFD\uFFFD", 0},
      {"FE and FF", "a\xFE\xFF", U"a\uFFFD\uFFFD", 1},
  };
  return cases;
}

}  // namespace zarvo_test
