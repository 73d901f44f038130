// Plain-text layout for text tickets. Every width and count here is in characters (Unicode
// scalar values), never in bytes: each character prints as one byte of the station's code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zarvo_core::text {

// The one UTF-8 decoder of the whole program. Texts come from the back office, from point-of-sale
// pages and from files, so they may hold any bytes. Every reader of UTF-8 steps through them with
// `decode_at` and agrees on where each character starts and ends; what a malformed run then means
// is the caller's choice (a ticket prints it as U+FFFD, a log view stops, a request is refused).
//
// Well-formed means shortest forms only, no surrogates, nothing above U+10FFFF. A malformed run
// is its maximal ill-formed prefix (Unicode's "maximal subpart"): the bytes that began a sequence
// which could not be completed, or one byte that can begin none. So "\xE2\x82A" is one run of two
// bytes, then "A"; "\xC0\xAF" is two runs of one byte.
struct Utf8Char {
  char32_t value;       // the scalar value; U+FFFD for a malformed run
  std::uint8_t length;  // bytes taken: 1 to 4, or the malformed run's 1 to 3
  bool valid;
};

// The character at utf8[i] (i < size). Written out per length: tickets, JSON text and log lines
// run every character through it.
inline Utf8Char decode_at(std::string_view utf8, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[i + k]); };
  const auto in = [](unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; };
  constexpr Utf8Char kBad1{U'\uFFFD', 1, false}, kBad2{U'\uFFFD', 2, false}, kBad3{U'\uFFFD', 3, false};
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  const std::size_t left = utf8.size() - i;
  if (in(b0, 0xC2, 0xDF)) {
    if (left < 2 || !in(byte(1), 0x80, 0xBF)) return kBad1;
    return {char32_t(b0 & 0x1F) << 6 | char32_t(byte(1) & 0x3F), 2, true};
  }
  if (in(b0, 0xE0, 0xEF)) {
    // The second byte's range rules out overlong forms (E0) and surrogates (ED).
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    if (left < 2 || !in(byte(1), lo, hi)) return kBad1;
    if (left < 3 || !in(byte(2), 0x80, 0xBF)) return kBad2;
    return {char32_t(b0 & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | char32_t(byte(2) & 0x3F), 3, true};
  }
  if (in(b0, 0xF0, 0xF4)) {
    // Overlong forms (F0) and anything above U+10FFFF (F4) are ruled out the same way.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (left < 2 || !in(byte(1), lo, hi)) return kBad1;
    if (left < 3 || !in(byte(2), 0x80, 0xBF)) return kBad2;
    if (left < 4 || !in(byte(3), 0x80, 0xBF)) return kBad3;
    return {char32_t(b0 & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12 | char32_t(byte(2) & 0x3F) << 6 |
                char32_t(byte(3) & 0x3F),
            4, true};
  }
  return kBad1;
}

// The character at utf8[i] (i < size), a malformed run read as one U+FFFD; moves i past it.
inline char32_t next(std::string_view utf8, std::size_t& i) {
  const Utf8Char c = decode_at(utf8, i);
  i += c.length;
  return c.value;
}

// Where the first malformed run starts, or npos when the whole text is well-formed.
std::size_t first_invalid_utf8(std::string_view s);
inline bool valid_utf8(std::string_view s) { return first_invalid_utf8(s) == std::string_view::npos; }

std::u32string decode(std::string_view utf8);
void append_utf8(std::string& out, char32_t c);
std::string encode(std::u32string_view chars);

// Number of characters, counted as `next` counts them.
inline std::size_t length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++n) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80)
      ++i;
    else
      next(utf8, i);
  }
  return n;
}

// The first `chars` characters of `utf8` (a view into it), counted as `next` counts them.
inline std::string_view prefix(std::string_view utf8, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < chars && i < utf8.size(); ++n) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80)
      ++i;
    else
      next(utf8, i);
  }
  return utf8.substr(0, i);
}

// Unicode White_Space (tab, no-break space, ideographic space ...), not only U+0020.
bool is_white_space(char32_t c);

// `s` without Unicode White_Space at either end (a view into `s`); a malformed run stops the
// trimming there.
std::string_view trim_white_space(std::string_view s);

// Empty once White_Space is trimmed.
inline bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

// Space, tab, CR and LF: JSON's blanks, and all that the readers of ASCII-only texts (the log
// filter, the older agent's flags) trim.
inline constexpr std::string_view kAsciiBlanks = " \t\r\n";

// `s` without the bytes of `set` at either end (a view into `s`), for texts whose readers trim a
// fixed ASCII set rather than Unicode White_Space.
inline std::string_view trim_chars(std::string_view s, std::string_view set = kAsciiBlanks) {
  const std::size_t first = s.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(set) - first + 1);
}

// Breaks a text into lines at spaces. A line of whole words holds at most width - 1 characters
// (the count includes the space after each word); a word too long for an empty line is cut into
// pieces of exactly width; a long word that follows another word starts a line of its own uncut.
std::vector<std::string> wrap(std::string_view text, std::size_t width);

// The same lines handed one by one to `emit(std::string_view)`, each valid only during the call;
// spares the renderers a list and a copy per line.
void wrap_each(std::string_view text, std::size_t width, void (*emit)(void*, std::string_view),
               void* context);
template <class F>
void wrap_each(std::string_view text, std::size_t width, F&& emit) {
  using Fn = std::remove_reference_t<F>;
  wrap_each(
      text, width, [](void* c, std::string_view l) { (*static_cast<Fn*>(c))(l); },
      const_cast<void*>(static_cast<const void*>(&emit)));
}

// One line of width characters: the left text at the start, the right text flush right. The
// right text wins when both do not fit: the left one is cut, keeping one space between them.
std::string columns(std::string_view left, std::string_view right, std::size_t width);

}  // namespace zarvo_core::text
