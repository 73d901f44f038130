#include "json/read.hpp"

#include <limits>

namespace zarvo_core::json {

// The position is worked out only here, once an error exists, because position_of walks the text
// from its start. Without text, or with the offset kNoOffset, `at` stays empty and the message
// stands alone.
Error Node::error_at(std::uint32_t offset, std::string message) const {
  Error e{std::move(message), std::nullopt};
  if (source.has_text && offset != kNoOffset) e.at = position_of(source.text, offset);
  return e;
}

Error invalid_type(Node n, std::string_view expected) {
  return n.error("invalid type: " + describe(n.value) + ", expected " + std::string(expected));
}

// For a value of an acceptable kind that lies outside the range: 300 read as u8 gives "invalid
// value: integer `300`, expected u8".
Error invalid_value(Node n, std::string_view expected) {
  return n.error("invalid value: " + describe(n.value) + ", expected " + std::string(expected));
}

Error missing_field(Node n, std::string_view key) {
  return n.error("missing field `" + std::string(key) + "`");
}

std::string expected_names(std::span<const std::string_view> names) {
  auto q = [](std::string_view s) {
    std::string out(1, '`');
    out.append(s);
    out.push_back('`');
    return out;
  };
  // Must come first: the cases below index into names.
  if (names.empty()) return "no variants";
  if (names.size() == 1) return q(names[0]);
  if (names.size() == 2) return q(names[0]) + " or " + q(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += q(names[i]);
  }
  return out;
}

Error unknown_variant(Node n, std::string_view got, std::span<const std::string_view> names) {
  return n.error("unknown variant `" + std::string(got) + "`, expected " + expected_names(names));
}

Result<void> read(Node n, std::string& out) {
  if (!n.value.is_string()) return std::unexpected(invalid_type(n, "a string"));
  out = n.value.as_string();
  return {};
}

Result<void> read(Node n, bool& out) {
  if (!n.value.is_bool()) return std::unexpected(invalid_type(n, "a boolean"));
  out = n.value.as_bool();
  return {};
}

Result<void> read(Node n, double& out) {
  if (!n.value.is_number()) return std::unexpected(invalid_type(n, "f64"));
  // Integers beyond 2^53 may be rounded here, as a double cannot hold them all.
  out = n.value.as_number();
  return {};
}

namespace {

// Integers of every width share one rule: an integer token in range; a float is a type error,
// an integer out of range a value error.
template <class I>
Result<void> read_integer(Node n, I& out, std::string_view what) {
  const Value& v = n.value;
  if (v.kind() == Kind::UInt) {
    // Compared as 64-bit unsigned before the cast, so 300 for a u8 (maximum 255) is refused rather
    // than wrapped to 44.
    if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
      return std::unexpected(invalid_value(n, what));
    out = static_cast<I>(v.as_uint());
    return {};
  }
  if (v.kind() == Kind::Int) {
    if constexpr (std::is_unsigned_v<I>) {
      // The parser gives this kind only to negative integers, which no unsigned type can hold;
      // "-0" arrives as UInt and is read as 0.
      return std::unexpected(invalid_value(n, what));
    } else {
      // The lower bound is enough for the negative integers the parser stores as Int: -129 fails
      // for an 8-bit type, -128 passes.
      if (v.as_int() < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
        return std::unexpected(invalid_value(n, what));
      out = static_cast<I>(v.as_int());
      return {};
    }
  }
  return std::unexpected(invalid_type(n, what));
}

}  // namespace

Result<void> read(Node n, std::int32_t& out) { return read_integer(n, out, "i32"); }
Result<void> read(Node n, std::int64_t& out) { return read_integer(n, out, "i64"); }
Result<void> read(Node n, std::uint8_t& out) { return read_integer(n, out, "u8"); }
Result<void> read(Node n, std::uint16_t& out) { return read_integer(n, out, "u16"); }
Result<void> read(Node n, std::uint32_t& out) { return read_integer(n, out, "u32"); }
Result<void> read(Node n, std::uint64_t& out) { return read_integer(n, out, "u64"); }

Result<std::size_t> read_variant_index(Node n, std::span<const std::string_view> names) {
  const std::string* name = nullptr;
  if (n.value.is_string()) {
    name = &n.value.as_string();
  } else if (n.value.is_object()) {
    const auto& o = n.value.as_object();
    if (o.size() != 1) return std::unexpected(n.error("invalid type: map, expected enum with a single key"));
    if (!o[0].value.is_null()) {
      return std::unexpected(
          n.child(o[0].value).error("invalid type: " + describe(o[0].value) + ", expected unit variant"));
    }
    name = &o[0].key;
  } else {
    return std::unexpected(n.error("invalid type: " + describe(n.value) + ", expected string or map"));
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == *name) return i;
  return std::unexpected(unknown_variant(n, *name, names));
}

}  // namespace zarvo_core::json
