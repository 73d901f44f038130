/*
 * Decodes UTF-8 leniently into code points, encodes it back, and lays text out in lines of a given
 * width. The reading functions all go through next_char, so they agree on how many characters a
 * damaged string has. wrap and columns decode first, measure and cut in code points, then encode,
 * so a cut can't fall inside a multi-byte character. Widths count code points, not display cells:
 * a combining mark takes one place of its own.
 */
#include "text.hpp"

#include <unicode/uchar.h>

namespace zarvo_core::text {

namespace {

constexpr char32_t kReplacement = U'\uFFFD';

// Advances i past the character at s[i], or past its maximal invalid prefix.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // A stray continuation byte, or a lead byte that no valid sequence starts with, is consumed
    // alone.
    ++i;
    return kReplacement;
  }
  std::size_t k = i + 1;
  for (std::size_t n = 0; n < need; ++n, ++k) {
    const unsigned char min = n == 0 ? lo : 0x80;
    const unsigned char max = n == 0 ? hi : 0xBF;
    if (k >= s.size() || byte(k) < min || byte(k) > max) {
      i = k;
      return kReplacement;
    }
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  i = k;
  return cp;
}

// The result points into the caller's storage, so it must be encoded before that string changes.
std::u32string_view trim_end(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

char32_t next(std::string_view utf8, std::size_t& i) { return next_char(utf8, i); }

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  // The byte count is an upper bound, as every character takes at least one byte.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) out.push_back(next_char(utf8, i));
  return out;
}

// Doesn't check c: surrogates and values above U+10FFFF are for the caller to keep out. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::size_t length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++n) next_char(utf8, i);
  return n;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  if (width == 0) return lines;
  const std::u32string chars = decode(text);
  std::u32string line;
  std::size_t count = 0;
  const std::u32string_view all(chars);
  std::size_t pos = 0;
  while (pos <= all.size()) {
    std::size_t end = all.find(U' ', pos);
    if (end == std::u32string_view::npos) end = all.size();
    std::u32string_view word = all.substr(pos, end - pos);
    pos = end + 1;
    if (word.empty()) continue;
    const std::size_t w = word.size();
    // The space after the word counts too: at width 5, "ab cd" needs 3 + 2 + 1 = 6 and becomes two
    // lines.
    if (count + w + 1 <= width) {
      line.append(word);
      line.push_back(U' ');
      count += w + 1;
    } else if (!line.empty()) {
      lines.push_back(encode(trim_end(line)));
      line.assign(word);
      line.push_back(U' ');
      count = w + 1;
    } else {
      // The line is empty here. At width 3 "abcdefg" emits "abc" and "def", and "g" stays in the
      // line for later words to join.
      while (word.size() > width) {
        lines.push_back(encode(word.substr(0, width)));
        word.remove_prefix(width);
      }
      line.assign(word);
      line.push_back(U' ');
      count = word.size() + 1;
    }
  }
  const std::u32string_view last = trim_end(line);
  if (!last.empty()) lines.push_back(encode(last));
  return lines;
}

std::string columns(std::string_view left, std::string_view right, std::size_t width) {
  const std::u32string l = decode(left);
  const std::u32string r = decode(right);
  // The right text wins: when it fills the width, the left one is dropped.
  if (r.size() >= width) return encode(std::u32string_view(r).substr(0, width));
  const std::size_t room = width - r.size();
  std::u32string out;
  if (l.size() >= room) {
    // Keeps a space between the columns. At width 10 with "4.50" the room is 6, so "Burger" is cut
    // to "Burge", while "Tea" is padded with three spaces.
    out.append(std::u32string_view(l).substr(0, room > 0 ? room - 1 : 0));
    out.push_back(U' ');
  } else {
    out.append(l);
    out.append(room - l.size(), U' ');
  }
  out.append(r);
  return encode(out);
}

}  // namespace zarvo_core::text
