/*
 * Builds JSON text by appending to one string held in a Writer. Calls that emit a key or a value
 * first go through before_value, which adds the comma and line break due at that place; has_items_
 * keeps a flag per open container, and after_key_ marks a key still waiting for its value. So the
 * order of calls matters: a key before each value in an object, and a matching end for each begin.
 * write_value walks a whole Value tree through these same calls.
 */
#include "json/write.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace zarvo_core::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Each byte's decimal digits followed by a comma, padded to four characters, so every element
// is one fixed-size copy.
struct Digits {
  char chars[4];
  std::uint8_t length;  // digits and comma
};

// Evaluated at compile time: 7 becomes "7," with length 2 and 205 becomes "205," with length 4.
constexpr std::array<Digits, 256> make_digits() {
  std::array<Digits, 256> t{};
  for (int b = 0; b < 256; ++b) {
    Digits d{};
    int n = 0;
    if (b >= 100) d.chars[n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) d.chars[n++] = static_cast<char>('0' + b / 10 % 10);
    d.chars[n++] = static_cast<char>('0' + b % 10);
    d.chars[n++] = ',';
    d.length = static_cast<std::uint8_t>(n);
    t[b] = d;
  }
  return t;
}

constexpr auto kDigits = make_digits();

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run that needs no escaping
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, since where char is signed the UTF-8 bytes from 0x80 up would be negative and fall
    // into the escaping below.
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

// Takes the shortest digits from to_chars and lays them out again around the decimal point. For
// 12000 the scientific form is 1.2e+04, so digits is "12", exp10 is 4, kk is 5 and k is 3: "12",
// three zeros, then ".0".
std::string format_float(double d) {
  if (!std::isfinite(d)) return "null";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // sci is d[.ddd]e[+-]xx: collect the digits and the decimal exponent.
  auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  // from_chars refuses a leading plus sign, so it is stepped over; a minus is read as part of the
  // number.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+'), sci.data() + sci.size(), exp10);
  // value = 0.digits * 10^kk
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 1.5e-05 has digits "15" and kk -4, so four zeros go in: 0.000015.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

void Writer::newline_indent() {
  out_.push_back('\n');
  // Indents by the containers open right now, which is why the end calls pop theirs first: the
  // closing bracket then lines up with the line that opened it.
  out_.append(has_items_.size() * 2, ' ');
}

void Writer::before_value() {
  // The key already wrote the comma and indent for this member, so its value must follow directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (style_ == Style::Pretty) newline_indent();
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  has_items_.push_back(false);
  return *this;
}

Writer& Writer::end_object() {
  // Needs an open container, as back() on an empty vector is undefined. The flag is read before
  // the pop because it decides whether the brace gets its own line; an empty object stays {}.
  bool had = has_items_.back();
  has_items_.pop_back();
  if (had && style_ == Style::Pretty) newline_indent();
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(false);
  return *this;
}

Writer& Writer::end_array() {
  bool had = has_items_.back();
  has_items_.pop_back();
  if (had && style_ == Style::Pretty) newline_indent();
  out_.push_back(']');
  return *this;
}

Writer& Writer::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::integer(std::int64_t i) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::uinteger(std::uint64_t u) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::number(double d) {
  before_value();
  out_ += format_float(d);
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
  return *this;
}

Writer& Writer::field(std::string_view k, const std::vector<std::string>& list) {
  key(k).begin_array();
  for (const auto& s : list) string(s);
  return end_array();
}

Writer& Writer::byte_array(std::span<const std::uint8_t> bytes) {
  if (style_ == Style::Pretty) {
    begin_array();
    for (std::uint8_t b : bytes) uinteger(b);
    return end_array();
  }
  before_value();
  out_.push_back('[');
  if (!bytes.empty()) {
    const std::size_t start = out_.size();
    // Reserves the most each byte can take. Every copy writes four characters but advances by the
    // used length, so the next copy overwrites the padding: 7 and 205 give "7,205," in the first 6
    // of 8 characters, and the resize below cuts that to "7,205".
    out_.resize(start + bytes.size() * 4);
    char* p = out_.data() + start;
    for (std::uint8_t b : bytes) {
      std::memcpy(p, kDigits[b].chars, 4);
      p += kDigits[b].length;
    }
    out_.resize(static_cast<std::size_t>(p - out_.data()) - 1);  // without the last comma
  }
  out_.push_back(']');
  return *this;
}

Writer& Writer::value(const Value& v) { return write_value(v, false); }

Writer& Writer::value_in_key_order(const Value& v) { return write_value(v, true); }

Writer& Writer::write_value(const Value& v, bool key_order) {
  switch (v.kind()) {
    case Kind::Null:
      return null();
    case Kind::Bool:
      return boolean(v.as_bool());
    case Kind::Int:
      return integer(v.as_int());
    case Kind::UInt:
      return uinteger(v.as_uint());
    case Kind::Float:
      return number(v.as_float());
    case Kind::String:
      return string(v.as_string());
    case Kind::Array:
      begin_array();
      for (const auto& e : v.as_array()) write_value(e, key_order);
      return end_array();
    case Kind::Object: {
      begin_object();
      const Object& members = v.as_object();
      if (!key_order) {
        for (const auto& m : members) key(m.key).write_value(m.value, false);
        return end_object();
      }
      // Sorts pointers, so no member is copied. std::sort is not stable; the address comparison is
      // what keeps repeated keys in order.
      std::vector<const Member*> sorted;
      sorted.reserve(members.size());
      for (const auto& m : members) sorted.push_back(&m);
      // std::string compares as unsigned bytes, so UTF-8 keys sort by code point; repeated keys
      // keep their order by their place in the object.
      std::sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) {
        const int c = a->key.compare(b->key);
        return c < 0 || (c == 0 && a < b);
      });
      for (const Member* m : sorted) key(m->key).write_value(m->value, true);
      return end_object();
    }
  }
  return *this;
}

std::string write(const Value& v, Style style) {
  Writer w(style);
  w.value(v);
  return w.take();
}

std::string write_in_key_order(const Value& v, Style style) {
  Writer w(style);
  w.value_in_key_order(v);
  return w.take();
}

}  // namespace zarvo_core::json
