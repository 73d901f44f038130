// Reading records field by field, from an object or from the positional array form, with the
// messages every record reader shares:
//   missing field `{}`                       duplicate field `{}`
//   unknown variant `{}`, expected {}        invalid type: {found}, expected {what}
//   invalid value: {found}, expected {what}  invalid length N, expected struct X with M elements
// Errors from text carry " at line L column C".
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/value.hpp"
#include "json/write.hpp"

namespace zarvo_core::json {

template <class T>
using Result = std::expected<T, Error>;

// Where the values under reading came from: the text they were parsed from (positions known), or
// none (a value handed over already parsed).
struct Source {
  std::string_view text;
  bool has_text = false;
};

// One value under reading.
struct Node {
  const Value& value;
  const Source& source;

  // An error about this value, positioned at it when the source is text.
  Error error(std::string message) const { return error_at(value.offset(), std::move(message)); }
  Error error_at(std::uint32_t offset, std::string message) const;
  Node child(const Value& v) const { return Node{v, source}; }
};

Error invalid_type(Node n, std::string_view expected);
Error invalid_value(Node n, std::string_view expected);
Error missing_field(Node n, std::string_view key);
// Lists accepted names as serde does: `a`, `a` or `b`, one of `a`, `b`, `c`.
std::string expected_names(std::span<const std::string_view> names);
Error unknown_variant(Node n, std::string_view got, std::span<const std::string_view> names);

// Primitive readers: each writes `out` only on success.
Result<void> read(Node n, std::string& out);    // expected "a string"
Result<void> read(Node n, bool& out);           // expected "a boolean"
Result<void> read(Node n, double& out);         // expected "f64"; integers convert
Result<void> read(Node n, std::int32_t& out);   // "i32"
Result<void> read(Node n, std::int64_t& out);   // "i64"
Result<void> read(Node n, std::uint8_t& out);   // "u8"
Result<void> read(Node n, std::uint16_t& out);  // "u16"
Result<void> read(Node n, std::uint32_t& out);  // "u32"
Result<void> read(Node n, std::uint64_t& out);  // "u64"

// An enumeration E is readable once EnumNames<E>::names lists its JSON strings in declared order
// (the value of each name is its index).
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::names;
};

template <NamedEnum E>
constexpr std::string_view name_of(E e) {
  return EnumNames<E>::names[static_cast<std::size_t>(e)];
}

// The name of an enumeration value: a string, or an object with one member whose key is the name
// and whose value is null.
Result<std::size_t> read_variant_index(Node n, std::span<const std::string_view> names);

template <NamedEnum E>
Result<void> read(Node n, E& out) {
  auto i = read_variant_index(n, EnumNames<E>::names);
  if (!i) return std::unexpected(i.error());
  out = static_cast<E>(*i);
  return {};
}

template <class T>
Result<void> read(Node n, std::optional<T>& out) {
  if (n.value.is_null()) {
    out.reset();
    return {};
  }
  T v{};
  if (auto r = read(n, v); !r) return r;
  out = std::move(v);
  return {};
}

template <class T>
Result<void> read(Node n, std::vector<T>& out) {
  if (!n.value.is_array()) return std::unexpected(invalid_type(n, "a sequence"));
  std::vector<T> list;
  list.reserve(n.value.as_array().size());
  for (const auto& e : n.value.as_array()) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      // Byte arrays (spooled tickets) are long: the common case is decided here, inline.
      if (e.kind() == Kind::UInt && e.as_uint() <= 0xff) {
        list.push_back(static_cast<std::uint8_t>(e.as_uint()));
        continue;
      }
    }
    T item{};
    if (auto r = read(n.child(e), item); !r) return r;
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return {};
}

enum Need : bool { Optional = false, Required = true };

struct StructShape {
  std::string_view name;           // "PrinterConfig": messages say "struct PrinterConfig"
  std::size_t min_positional = 0;  // values the array form must hold
  bool positional = true;          // the array form is accepted at all
};

// A record's fields are read by a table (json/fields.hpp).

// Records offer deserialize(std::string_view text) and deserialize(const Value&). The second is
// declared `deserialize(const json::ParsedValue auto&)` so a std::string or a literal, which
// would convert to both, always means text.
template <class V>
concept ParsedValue = std::same_as<V, Value>;

// Entry points: from JSON text (one document, repeats kept and refused, positions in messages)
// and from an already parsed value. `Reader` is a function Result<void>(Node, T&).
template <class T, class Reader>
std::expected<T, std::string> read_text(std::string_view text, Reader reader, T out = T{}) {
  auto doc = parse(text, ParseOptions{.keep_duplicates = true});
  if (!doc) return std::unexpected(doc.error().text());
  Source src{text, true};
  if (auto r = reader(Node{*doc, src}, out); !r) return std::unexpected(r.error().text());
  return out;
}

template <class T, class Reader>
std::expected<T, std::string> read_value(const Value& v, Reader reader, T out = T{}) {
  Source src{};
  if (auto r = reader(Node{v, src}, out); !r) return std::unexpected(r.error().text());
  return out;
}

// The entry points a record offers, from its reader read(Node, T&) (found beside the record):
//   T::deserialize(text), T::deserialize(value), T::from_value(value).
// A record takes them by deriving from Record<T>.
template <class T>
struct Record {
  static std::expected<T, std::string> deserialize(std::string_view text) {
    return read_text<T>(text, [](Node n, T& out) { return read(n, out); });
  }
  static std::expected<T, std::string> deserialize(const ParsedValue auto& value) {
    return T::from_value(value);
  }
  static std::expected<T, std::string> from_value(const Value& value) {
    return read_value<T>(value, [](Node n, T& out) { return read(n, out); });
  }

  // Records compare member by member; this empty base adds nothing to that.
  friend bool operator==(const Record&, const Record&) = default;
};

// Writes a record through its serialize(Writer&) member.
template <class T>
std::string to_string(const T& record, Style style = Style::Compact) {
  Writer w(style);
  record.serialize(w);
  return w.take();
}

// The record as a parsed value (for callers that assemble bigger documents as values).
template <class T>
Value to_value(const T& record) {
  return *parse(to_string(record));
}

}  // namespace zarvo_core::json
