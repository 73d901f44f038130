#include "json/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "base/text.hpp"
#include "json/write.hpp"

namespace zarvo_core::json {

double Value::as_number() const {
  switch (kind()) {
    case Kind::Int:
      return static_cast<double>(as_int());
    case Kind::UInt:
      return static_cast<double>(as_uint());
    case Kind::Float:
      return as_float();
    default:
      return 0;
  }
}

// Searches from the back so that the last of several kept duplicates wins, the same value a parse
// without keep_duplicates would leave.
const Value* Value::find(std::string_view key) const {
  const auto& o = as_object();
  for (auto it = o.rbegin(); it != o.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  // Casting const away is sound because this overload runs only on a non-const object.
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

// Replaces the value of an existing key in its place, or appends a new member. With kept
// duplicates only the last one changes, since that is the one `find` returns.
Value& Value::set(std::string_view key, Value v) {
  if (Value* existing = find(key)) {
    *existing = std::move(v);
    return *existing;
  }
  auto& o = as_object();
  o.push_back(Member{std::string(key), std::move(v)});
  return o.back().value;
}

// The returned reference is good only until the array next grows.
Value& Value::push(Value v) {
  auto& a = as_array();
  a.push_back(std::move(v));
  return a.back();
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

Position position_of(std::string_view text, std::uint32_t offset) {
  Position p{1, 1};
  std::size_t end = std::min<std::size_t>(offset, text.size());
  for (std::size_t i = 0; i < end;) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
      ++i;
    } else {
      text::next(text, i);
      ++p.column;  // count characters, not bytes
    }
  }
  return p;
}

std::string Error::text() const {
  if (!at) return message;
  return message + " at line " + std::to_string(at->line) + " column " + std::to_string(at->column);
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Int:
      return "integer `" + std::to_string(v.as_int()) + "`";
    case Kind::UInt:
      return "integer `" + std::to_string(v.as_uint()) + "`";
    case Kind::Float:
      return "floating point `" + format_float(v.as_float()) + "`";
    case Kind::String: {
      std::string out = "string ";
      append_quoted(out, v.as_string());
      return out;
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

// Values are built where they will stay: a string is read into its value, a container's
// elements are gathered in a list kept per depth and moved once into a container of their final
// size. Only the one container open at a depth appends to that depth's list, so a value being
// filled inside a shallower list never moves while it is filled.
class Parser {
 public:
  Parser(std::string_view text, ParseOptions options) : s_(text), opt_(options) {}

  std::expected<Value, Error> run() {
    // Comes first because every later offset is narrowed to 32 bits; from here on each one fits.
    if (text_too_long()) return fail("document too large", 0);
    skip_ws();
    Value v;
    if (!value(v, 0)) return std::unexpected(std::move(err_));
    skip_ws();
    // One document per text: "1 2" fails at the 2.
    if (i_ != s_.size()) return fail("trailing characters", i_);
    return v;
  }

 private:
  // Keeping the size below kNoOffset also keeps a real offset from being mistaken for that marker.
  bool text_too_long() const { return s_.size() >= kNoOffset; }

  std::unexpected<Error> fail(std::string msg, std::size_t at) {
    return std::unexpected(Error{std::move(msg), position_of(s_, static_cast<std::uint32_t>(at))});
  }
  // Returns false so that a reader can record the error and leave in one statement.
  bool error(std::string msg, std::size_t at) {
    err_ = Error{std::move(msg), position_of(s_, static_cast<std::uint32_t>(at))};
    return false;
  }

  void skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
        ++i_;
      else
        break;
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) == word) {
      i_ += word.size();
      return true;
    }
    // Point at the first character that differs.
    std::size_t k = 0;
    while (i_ + k < s_.size() && k < word.size() && s_[i_ + k] == word[k]) ++k;
    // Text that ends while still matching is reported as cut off: "nul" gives the EOF message,
    // whereas "nulx" gives "expected value" at offset 3, the x.
    if (i_ + k >= s_.size()) return error("EOF while parsing a value", s_.size());
    return error("expected value", i_ + k);
  }

  // `out` is null when called.
  bool value(Value& out, unsigned depth) {
    if (i_ >= s_.size()) return error("EOF while parsing a value", i_);
    const std::size_t start = i_;
    switch (s_[i_]) {
      case 'n':
        if (!literal("null")) return false;
        break;
      case 't':
        if (!literal("true")) return false;
        out.v_ = true;
        break;
      case 'f':
        if (!literal("false")) return false;
        out.v_ = false;
        break;
      case '"':
        if (!string(out.v_.emplace<std::string>())) return false;
        break;
      case '[':
        if (depth >= kMaxDepth) return error("recursion limit exceeded", i_);
        if (!array(out, depth + 1)) return false;
        break;
      case '{':
        if (depth >= kMaxDepth) return error("recursion limit exceeded", i_);
        if (!object(out, depth + 1)) return false;
        break;
      default:
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) {
          if (!number(out)) return false;
          break;
        }
        return error("expected value", i_);
    }
    out.offset_ = static_cast<std::uint32_t>(start);
    return true;
  }

  template <class List>
  static List& list_at(std::vector<List>& lists, unsigned depth) {
    if (lists.size() <= depth) lists.resize(depth + 1);
    return lists[depth];
  }

  template <class List>
  static void move_into(List& to, List& from) {
    to.reserve(from.size());
    std::move(from.begin(), from.end(), std::back_inserter(to));
    from.clear();
  }

  bool array(Value& out, unsigned depth) {
    ++i_;  // '['
    skip_ws();
    Array& into = out.v_.emplace<Array>();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return true;
    }
    // An array of numbers is counted ahead and filled in place; any other gathers its elements first.
    const bool flat = reserve_flat(into);
    if (!flat) list_at(items_, depth);
    for (;;) {
      Array& items = flat ? into : items_[depth];
      skip_ws();
      if (i_ >= s_.size()) return error("EOF while parsing a list", i_);
      if (s_[i_] == ']' && !items.empty()) return error("trailing comma", i_);
      if (!small_uint(items)) {
        if (!value(items.emplace_back(), depth)) return false;
      }
      skip_ws();
      if (i_ >= s_.size()) return error("EOF while parsing a list", i_);
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        break;
      }
      return error("expected `,` or `]`", i_);
    }
    if (!flat) move_into(into, items_[depth]);
    return true;
  }

  // An array that starts with a number is sized before it is filled, by its commas up to the
  // first `]` (or up to anything that is not part of a number: then nothing is reserved beyond
  // what was counted). False for any other array.
  bool reserve_flat(Array& items) const {
    if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
    std::size_t commas = 0;
    for (std::size_t k = i_; k < s_.size(); ++k) {
      const char c = s_[k];
      if (c == ',') {
        ++commas;
      } else if (c == ']') {
        items.reserve(commas + 1);
        return true;
      } else if (c == '"' || c == '[' || c == '{') {
        break;
      }
    }
    items.reserve(commas);
    return true;
  }

  // A spooled raster ticket is one array of some hundred thousand byte values: a plain unsigned
  // integer of up to four digits is taken here without the general number reader. Anything else
  // (a sign, a fraction, an exponent, a leading zero, more digits) is left to value().
  bool small_uint(Array& items) {
    const std::size_t start = i_;
    std::size_t k = i_;
    std::uint64_t v = 0;
    while (k < s_.size() && k - start < 5 && s_[k] >= '0' && s_[k] <= '9')
      v = v * 10 + static_cast<std::uint64_t>(s_[k++] - '0');
    const std::size_t len = k - start;
    if (len == 0 || len > 4 || (len > 1 && s_[start] == '0')) return false;
    if (k < s_.size() && (s_[k] == '.' || s_[k] == 'e' || s_[k] == 'E')) return false;
    items.emplace_back(v).offset_ = static_cast<std::uint32_t>(start);
    i_ = k;
    return true;
  }

  bool object(Value& out, unsigned depth) {
    ++i_;  // '{'
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      out.v_.emplace<Object>();
      return true;
    }
    list_at(members_, depth);
    for (;;) {
      Object& members = members_[depth];  // again each time: deeper levels may add lists
      skip_ws();
      if (i_ >= s_.size()) return error("EOF while parsing an object", i_);
      if (s_[i_] == '}' && !members.empty()) return error("trailing comma", i_);
      if (s_[i_] != '"') return error("key must be a string", i_);
      Member& m = members.emplace_back();
      m.key_offset = static_cast<std::uint32_t>(i_);
      if (!string(m.key)) return false;
      skip_ws();
      if (i_ >= s_.size()) return error("EOF while parsing an object", i_);
      if (s_[i_] != ':') return error("expected `:`", i_);
      ++i_;
      skip_ws();
      if (!value(m.value, depth)) return false;
      if (!opt_.keep_duplicates) merge_repeat(members_[depth]);
      skip_ws();
      if (i_ >= s_.size()) return error("EOF while parsing an object", i_);
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        break;
      }
      return error("expected `,` or `}`", i_);
    }
    move_into(out.v_.emplace<Object>(), members_[depth]);
    return true;
  }

  // One member per key: a repeated key's value replaces the earlier one's, in the earlier place.
  static void merge_repeat(Object& members) {
    Member& last = members.back();
    for (std::size_t k = 0; k + 1 < members.size(); ++k) {
      if (members[k].key == last.key) {
        members[k].value = std::move(last.value);
        members.pop_back();
        return;
      }
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Takes exactly four digits and leaves the cursor after them. For 00e9 the steps are 0, 0, 14
  // and 14 * 16 + 9 = 233.
  bool hex4(unsigned& cp) {
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return error("EOF while parsing a string", i_);
      int h = hex(s_[i_]);
      if (h < 0) return error("invalid escape", i_);
      cp = cp * 16 + static_cast<unsigned>(h);
      ++i_;
    }
    return true;
  }

  // Moves past the run of non-ASCII characters at i_; false, at the first malformed one, when the
  // run holds one. Kept out of the string loop, which stays small for the ASCII that most texts are.
  [[gnu::noinline]] bool skip_utf8() {
    while (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) >= 0x80) {
      const text::Utf8Char ch = text::decode_at(s_, i_);
      if (!ch.valid) return false;
      i_ += ch.length;
    }
    return true;
  }

  bool string(std::string& out) {
    ++i_;  // opening quote
    for (;;) {
      std::size_t run = i_;
      while (i_ < s_.size()) {
        auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      out.append(s_.data() + run, i_ - run);
      if (i_ >= s_.size()) return error("EOF while parsing a string", i_);
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string", i_);
      if (c >= 0x80) {
        const std::size_t run = i_;
        if (!skip_utf8()) return error("invalid UTF-8", i_);
        out.append(s_.data() + run, i_ - run);
        continue;
      }
      // backslash
      const std::size_t esc_at = i_;
      ++i_;
      if (i_ >= s_.size()) return error("EOF while parsing a string", i_);
      char e = s_[i_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone trailing surrogate in hex escape", esc_at);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(i_, 2) != "\\u") return error("lone leading surrogate in hex escape", esc_at);
            i_ += 2;
            unsigned lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return error("lone leading surrogate in hex escape", esc_at);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          text::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return error("invalid escape", esc_at);
      }
    }
  }

  bool number(Value& out) {
    const std::size_t start = i_;
    bool neg = false;
    if (s_[i_] == '-') {
      neg = true;
      ++i_;
    }
    auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (!digit()) return error(i_ >= s_.size() ? "EOF while parsing a value" : "invalid number", i_);
    if (s_[i_] == '0') {
      ++i_;
      if (digit()) return error("invalid number", i_);
    } else {
      while (digit()) ++i_;
    }
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (!digit()) return error(i_ >= s_.size() ? "EOF while parsing a value" : "invalid number", i_);
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit()) return error(i_ >= s_.size() ? "EOF while parsing a value" : "invalid number", i_);
      while (digit()) ++i_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    if (!is_float) {
      if (neg) {
        std::int64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          if (v == 0)
            out.v_ = std::uint64_t{0};  // "-0" is the integer zero
          else
            out.v_ = v;
          return true;
        }
      } else {
        std::uint64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          out.v_ = v;
          return true;
        }
      }
      // Integers beyond 64 bits are read as floats.
    }
    double d;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is refused.
      double probe = std::strtod(std::string(b, e).c_str(), nullptr);
      if (std::isinf(probe)) return error("number out of range", start);
      d = neg ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != e) {
      return error("invalid number", start);
    }
    out.v_ = d;
    return true;
  }

  std::string_view s_;
  ParseOptions opt_;
  std::size_t i_ = 0;
  Error err_;
  std::vector<Object> members_;  // per depth
  std::vector<Array> items_;     // per depth
};

// The cursor and error live in a Parser made for this call, so separate calls share no state.
std::expected<Value, Error> parse(std::string_view text, ParseOptions options) {
  return Parser(text, options).run();
}

}  // namespace zarvo_core::json
