// Compact and pretty JSON writers. Pretty: two spaces per level, "key": value, one element per
// line, [] and {} when empty, no trailing newline. Floats are written so they read back as floats.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace zarvo_core::json {

enum class Style : std::uint8_t { Compact, Pretty };

// Streaming writer; records write themselves through it so they nest inside any document.
class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);

  Writer& null();
  Writer& boolean(bool b);
  Writer& integer(std::int64_t i);
  Writer& uinteger(std::uint64_t u);
  Writer& number(double d);  // not finite: null
  Writer& string(std::string_view s);
  Writer& value(const Value& v);
  // The value with the members of each of its objects in byte order of their keys, the order of
  // an object held in memory (repeated keys keep their order among themselves). Values received
  // from outside and written out again take this form; records keep their declared order.
  Writer& value_in_key_order(const Value& v);
  // An array of small integers. Raster tickets are a few hundred thousand of them, so the
  // compact form writes them in one pass.
  Writer& byte_array(std::span<const std::uint8_t> bytes);

  // Room for a document of about n bytes, for callers that know its size in advance.
  void reserve(std::size_t n) { out_.reserve(n); }

  // Convenience members of an object: key then value.
  Writer& field(std::string_view k, std::string_view s) { return key(k).string(s); }
  Writer& field(std::string_view k, const char* s) { return key(k).string(s); }
  Writer& field(std::string_view k, const std::string& s) { return key(k).string(s); }
  Writer& field(std::string_view k, bool b) { return key(k).boolean(b); }
  Writer& field(std::string_view k, const std::optional<std::string>& s) {
    key(k);
    return s ? string(*s) : null();
  }
  Writer& field(std::string_view k, const std::vector<std::string>& list);

  Style style() const { return style_; }
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  Writer& write_value(const Value& v, bool key_order);
  void newline_indent();

  Style style_;
  std::string out_;
  // One entry per open container: whether it already holds an element.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

std::string write(const Value& v, Style style = Style::Compact);
// write() in the key-ordered form of Writer::value_in_key_order.
std::string write_in_key_order(const Value& v, Style style = Style::Compact);

// The float layout used everywhere: shortest round-trip digits; integral values get ".0"
// (12000.0); plain notation for exponents -5..15, else 1e16 / 1.5e-7. Non-finite: "null".
std::string format_float(double d);

// Appends `s` as a JSON string literal (quotes included).
void append_quoted(std::string& out, std::string_view s);

}  // namespace zarvo_core::json
