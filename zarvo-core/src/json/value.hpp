// The project's one JSON type: a value that keeps member order, integer kinds apart from floats,
// and (when read from text) where each value stood, so record readers can say "at line L column C".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zarvo_core::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

// Byte offset of a value in the text it was read from; values built in code have none.
inline constexpr std::uint32_t kNoOffset = 0xffffffffu;

class Value {
 public:
  // The constructors are defined below Member (see there).
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(int i);
  Value(long i);
  Value(long long i);
  Value(unsigned i);
  Value(unsigned long i);
  Value(unsigned long long i);
  Value(double d);
  Value(const char* s);
  Value(std::string_view s);
  Value(std::string s);
  Value(Array a);
  Value(Object o);

  static Value array();
  static Value object();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  // Int holds negative integers only; non-negative integers are always UInt.
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool is_number() const { return is_integer() || kind() == Kind::Float; }

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  // Any number as a double (integers converted).
  double as_number() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const;
  Object& as_object();

  // Object access. `find` gives the last member with the key (the one a reader keeps).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Sets a member: replaces an existing one in place, else appends.
  Value& set(std::string_view key, Value v);
  // Appends to an array.
  Value& push(Value v);

  std::uint32_t offset() const { return offset_; }
  void set_offset(std::uint32_t o) { offset_ = o; }

  // Structural equality; offsets are ignored, Int/UInt/Float compare by kind and value.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class Parser;  // builds values in place
  void set_signed(long long i);

  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>
      v_;  // null
  std::uint32_t offset_ = kNoOffset;
};

struct Member {
  std::string key;
  Value value;
  std::uint32_t key_offset = kNoOffset;
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

// Defined here, where Member is complete: a constructor of the variant needs every alternative's
// destructor, and only g++ accepts a vector of an incomplete type there.
inline void Value::set_signed(long long i) {
  if (i >= 0)
    v_ = static_cast<std::uint64_t>(i);
  else
    v_ = static_cast<std::int64_t>(i);
}
inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(int i) { set_signed(i); }
inline Value::Value(long i) { set_signed(i); }
inline Value::Value(long long i) { set_signed(i); }
inline Value::Value(unsigned i) : v_(static_cast<std::uint64_t>(i)) {}
inline Value::Value(unsigned long i) : v_(static_cast<std::uint64_t>(i)) {}
inline Value::Value(unsigned long long i) : v_(static_cast<std::uint64_t>(i)) {}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}
inline Value Value::array() { return Value(Array{}); }
inline Value Value::object() { return Value(Object{}); }
inline const Object& Value::as_object() const { return std::get<Object>(v_); }
inline Object& Value::as_object() { return std::get<Object>(v_); }

// Where something stands in a text: 1-based line and column (column counted in characters).
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};
Position position_of(std::string_view text, std::uint32_t offset);

// A reading error: the message and, for text input, where it was found.
struct Error {
  std::string message;
  std::optional<Position> at;
  // "message" or "message at line L column C".
  std::string text() const;
};

inline constexpr unsigned kMaxDepth = 128;

struct ParseOptions {
  // Keep every member of an object, repeats included, as written. Record readers need this to
  // report "duplicate field"; everyone else gets one member per key (the last value wins, at the
  // place of the first).
  bool keep_duplicates = false;
};

// Reads exactly one JSON document (white space around it allowed). Strict RFC 8259: no comments,
// trailing commas, NaN, lone surrogates, raw control characters or invalid UTF-8.
std::expected<Value, Error> parse(std::string_view text, ParseOptions options = {});

// Describes a value the way reader messages name what they found: null, boolean `true`,
// integer `5`, floating point `2.0`, string "x", sequence, map.
std::string describe(const Value& v);

}  // namespace zarvo_core::json
