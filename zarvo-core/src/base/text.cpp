#include "base/text.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

namespace zarvo_core::text {

namespace {

bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// The text without the Unicode white space at its end. Reads backwards: a well-formed sequence
// at the end is read the same way from either side, because a lead byte never continues another.
std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    const auto last = static_cast<unsigned char>(s.back());
    if (last < 0x80) {
      if (!is_white_space(last)) break;
      s.remove_suffix(1);
      continue;
    }
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && is_continuation(static_cast<unsigned char>(s[start])))
      --start;
    std::size_t i = start;
    const char32_t c = next(s, i);
    if (i != s.size() || !is_white_space(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) out.push_back(next(utf8, i));
  return out;
}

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

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

void wrap_each(std::string_view text, std::size_t width, void (*emit)(void*, std::string_view),
               void* context) {
  if (width == 0 || text.empty()) return;
  // Most names fit: single spaces between words, no white space at either end, fewer than width
  // characters. That is one line, as the word-by-word rule below would give.
  if (text.front() != ' ' && text.find("  ") == std::string_view::npos && length(text) < width &&
      trim_end(text).size() == text.size()) {
    emit(context, text);
    return;
  }
  // Works on the UTF-8 bytes: U+0020 never occurs inside a multi-byte sequence, and counting
  // with `next` keeps malformed bytes counted as they will print.
  std::string line;
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(pos, end - pos);
    pos = end + 1;
    if (word.empty()) continue;
    std::size_t w = length(word);
    if (count + w + 1 <= width) {
      line.append(word).push_back(' ');
      count += w + 1;
    } else if (!line.empty()) {
      emit(context, trim_end(line));
      line.assign(word).push_back(' ');
      count = w + 1;
    } else {
      while (w > width) {
        std::size_t cut = 0;
        for (std::size_t n = 0; n < width; ++n) next(word, cut);
        emit(context, word.substr(0, cut));
        word.remove_prefix(cut);
        w -= width;
      }
      line.assign(word).push_back(' ');
      count = w + 1;
    }
  }
  const std::string_view last = trim_end(line);
  if (!last.empty()) emit(context, last);
}

std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  wrap_each(text, width, [&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

std::string columns(std::string_view left, std::string_view right, std::size_t width) {
  const std::u32string l = decode(left);
  const std::u32string r = decode(right);
  if (r.size() >= width) return encode(std::u32string_view(r).substr(0, width));
  const std::size_t room = width - r.size();
  std::u32string out;
  if (l.size() >= room) {
    out.append(std::u32string_view(l).substr(0, room > 0 ? room - 1 : 0));
    out.push_back(U' ');
  } else {
    out.append(l);
    out.append(room - l.size(), U' ');
  }
  out.append(r);
  return encode(out);
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Utf8Char c = decode_at(s, begin);
    if (!c.valid || !is_white_space(c.value)) break;
    begin += c.length;
  }
  return trim_end(s.substr(begin));
}

std::size_t first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time: request bodies and log files are mostly ASCII.
    std::uint64_t word;
    while (i + sizeof word <= s.size()) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if (word & 0x8080808080808080u) break;
      i += sizeof word;
    }
    if (i == s.size()) break;
    const Utf8Char c = decode_at(s, i);
    if (!c.valid) return i;
    i += c.length;
  }
  return std::string_view::npos;
}

}  // namespace zarvo_core::text
