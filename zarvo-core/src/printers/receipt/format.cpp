/*
 * Produces display text for the receipt from numbers, JSON values and simple HTML. Amounts all
 * pass through money, which rounds to cents and groups the digits; money_display and json_money
 * call it and then drop zero cents by their own rules. json_money first gets its text from
 * json_text and its number from parse_f64. markup_to_text is independent of these and makes one
 * pass from left to right, without reading its own output again.
 */
#include "printers/receipt/format.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/text.hpp"
#include "json/write.hpp"
#include "printers/receipt/data.hpp"

namespace zarvo_core::printers::receipt {

namespace {

void append_grouped(std::string& out, std::uint64_t whole) {
  const std::string digits = std::to_string(whole);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one at
    // i = 1, with six left, and at i = 4, with three left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
}

bool ends_with_zero_cents(std::string_view s) { return s.size() >= 3 && s.substr(s.size() - 3) == ".00"; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Sets `next` past the character at `i` whether or not it is white space. The callers use it to
// step by whole UTF-8 characters, so i must be inside the text.
bool is_space_at(std::string_view s, std::size_t i, std::size_t& next) {
  next = i;
  return text::is_white_space(text::next(s, next));
}

}  // namespace

std::string money(double x) {
  if (std::isnan(x)) x = 0;
  const double a = std::round(std::fabs(x) * 100) / 100;
  // 2^64: a whole part at or above it does not fit, and saturates.
  constexpr double kLimit = 18446744073709551616.0;
  std::uint64_t whole = std::numeric_limits<std::uint64_t>::max();
  int cents = 0;
  // Tested before the cast, because converting a double beyond the integer's range is undefined.
  // Infinity also fails the test and keeps the largest whole part with zero cents.
  if (a < kLimit) {
    whole = static_cast<std::uint64_t>(a);
    // Rounded and not cut off, because the subtraction can leave slightly less than a whole cent,
    // such as 88.9999 for 89.
    cents = static_cast<int>(std::round((a - static_cast<double>(whole)) * 100));
    // Keeps cents to two digits; 100 would make the first character below a ":".
    if (cents > 99) cents = 99;
  }
  std::string out;
  // Looks at the rounded amount, so -0.004 prints without a minus.
  if (x < 0 && a != 0) out.push_back('-');
  append_grouped(out, whole);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + cents / 10));
  out.push_back(static_cast<char>('0' + cents % 10));
  return out;
}

// At size 12, 1500 gives "1,500" but 12.5 keeps "12.50"; at size 10, 1500 gives "1,500.00".
std::string money_display(double x, float font_size) {
  std::string s = money(x);
  if (font_size >= 12.0f && ends_with_zero_cents(s)) s.resize(s.size() - 3);
  return s;
}

std::string json_text(const json::Value* value) {
  if (value == nullptr) return {};
  if (value->is_string()) return value->as_string();
  if (value->is_number()) return json::write(*value);
  return {};
}

std::string json_money(const json::Value* value) {
  std::string raw = json_text(value);
  std::string_view t = trim(raw);
  // A text of white space alone gives an empty result, not the spaces themselves.
  if (t.empty()) return {};
  std::string digits;
  for (char c : t)
    if (c != ',') digits.push_back(c);
  auto number = parse_f64(digits);
  // Returns the text as it came, with its commas and outer spaces, not the trimmed copy.
  if (!number) return raw;
  std::string s = money(*number);
  if (ends_with_zero_cents(s)) s.resize(s.size() - 3);
  return s;
}

std::string_view trim(std::string_view s) { return text::trim_white_space(s); }

std::string markup_to_text(std::string_view s) {
  if (s.find_first_of("<&") == std::string_view::npos) return std::string(s);
  static constexpr std::array<std::string_view, 15> kBlocks{
      "p", "br", "li", "ul", "ol", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "div", "table", "blockquote"};
  struct Entity {
    std::string_view name;
    std::string_view text;
  };
  static constexpr std::array<Entity, 7> kEntities{
      {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"#39", "'"}, {"apos", "'"}, {"quot", "\""}, {"nbsp", " "}}};
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '&') {
      ++i;
      const std::size_t name_start = i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == ';') {
          closed = true;
          break;
        }
        std::size_t after;
        // The name also ends at "<", at white space or after ten bytes, so a plain "&" in running
        // text does not swallow what follows.
        if (s[i] == '<' || is_space_at(s, i, after) || i - name_start >= 10) break;
        i = after;
      }
      const std::string_view name = s.substr(name_start, i - name_start);
      if (!closed) {
        out.push_back('&');
        out.append(name);
        // In "A & B" the name is empty: "&" is written and the space is read as ordinary text, so
        // nothing changes.
        continue;  // the character that stopped the name is read next
      }
      ++i;  // the ";"
      std::string_view decoded;
      for (const auto& e : kEntities)
        if (iequal(name, e.name)) decoded = e.text;
      // Empty means that no name matched, since each entity has a text. An unknown one is written
      // back whole. Decoded text is not read again, so "&amp;lt;" gives "&lt;" and not "<".
      if (!decoded.empty()) {
        out.append(decoded);
      } else {
        out.push_back('&');
        out.append(name);
        out.push_back(';');
      }
    } else if (c == '<') {
      // Without a ">" the rest of the text counts as the tag, and none of it is printed.
      std::size_t close = s.find('>', i + 1);
      std::string_view tag = s.substr(i + 1, (close == std::string_view::npos ? s.size() : close) - i - 1);
      i = close == std::string_view::npos ? s.size() : close + 1;
      while (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
      std::size_t name_end = 0;
      while (name_end < tag.size()) {
        std::size_t after;
        if (tag[name_end] == '/' || is_space_at(tag, name_end, after)) break;
        name_end = after;
      }
      const std::string_view name = tag.substr(0, name_end);
      // Opening and closing tags both give a line feed, as the slashes are already gone:
      // "<p>a</p>" becomes a line feed, "a" and another line feed. "<br/>" gives one, because its
      // name ends at the slash.
      for (auto block : kBlocks) {
        if (iequal(name, block)) {
          out.push_back('\n');
          break;
        }
      }
    } else {
      // Copying single bytes keeps UTF-8 whole, because "&" and "<" never occur inside a longer
      // character.
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace zarvo_core::printers::receipt
