// A record's JSON form as one table: each entry names a key, the member it belongs to and, where
// the member's type does not say it, how it is read or written. One table drives the reader and
// the writer, so the keys, their order and the positional array form cannot drift apart.
//
//   constexpr auto kItem = json::fields<Item>({"Item", 1, true},
//       json::field<&Item::name>("name", json::Required),
//       json::field<&Item::ids, read_ids>("ids", json::Optional, "id"),   // own reader, older key
//       json::field<&Item::text, json::kDefault, write_text>("text"));    // own writer
//
//   json::Result<void> read(json::Node n, Item& out) { return kItem.read(n, out); }
//   void Item::serialize(json::Writer& w) const { kItem.write(w, *this); }
//
// Members are written in table order; a member is read by read(Node, M&) and written by
// write_value(Writer&, const M&) unless the entry names its own function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/read.hpp"
#include "json/write.hpp"

namespace zarvo_core::json {

template <class M>
concept HasSerialize = requires(const M& m, Writer& w) {
  m.serialize(w);
};

// The default writers: strings, booleans, integers (signed and unsigned apart), floats in the
// shared layout, enumerations by name, records through their serialize(Writer&), none as null,
// lists as arrays (byte lists through the writer's fast path).
template <class M>
void write_value(Writer& w, const M& m) {
  if constexpr (std::is_same_v<M, std::string>) {
    w.string(m);
  } else if constexpr (std::is_same_v<M, bool>) {
    w.boolean(m);
  } else if constexpr (std::is_integral_v<M> && std::is_signed_v<M>) {
    w.integer(m);
  } else if constexpr (std::is_integral_v<M>) {
    w.uinteger(m);
  } else if constexpr (std::is_same_v<M, double>) {
    w.number(m);
  } else if constexpr (NamedEnum<M>) {
    w.string(name_of(m));
  } else if constexpr (std::is_same_v<M, Value>) {
    w.value(m);
  } else {
    static_assert(HasSerialize<M>, "no JSON writer for this member type: give its entry a writer");
    m.serialize(w);
  }
}

template <class M>
void write_value(Writer& w, const std::optional<M>& m) {
  if (m)
    write_value(w, *m);
  else
    w.null();
}

template <class M>
void write_value(Writer& w, const std::vector<M>& list) {
  if constexpr (std::is_same_v<M, std::uint8_t>) {
    w.byte_array(list);
  } else {
    w.begin_array();
    for (const auto& m : list) write_value(w, m);
    w.end_array();
  }
}

template <class P>
struct MemberOf;
template <class T, class M>
struct MemberOf<M T::*> {
  using Record = T;
  using Type = M;
};

// How the struct reader sees one entry, whatever its member's type.
template <class T>
struct Key {
  std::string_view key;
  std::string_view alias;  // an older second key, accepted when reading only
  bool required = false;
  Result<void> (*read)(Node, T&) = nullptr;

  constexpr bool matches(std::string_view k) const { return key == k || (!alias.empty() && alias == k); }
};

// Every key and alias of a table differs from every other, so a member names at most one entry.
// Not a constant expression otherwise: a table is built at compile time, so a repeat fails the build.
template <class T, std::size_t N>
constexpr void check_distinct(const std::array<Key<T>, N>& keys) {
  auto taken = [&](std::size_t upto, std::string_view name) {
    for (std::size_t j = 0; j < upto; ++j)
      if (keys[j].matches(name)) return true;
    return false;
  };
  for (std::size_t i = 0; i < N; ++i) {
    const bool alias_taken =
        !keys[i].alias.empty() && (taken(i, keys[i].alias) || keys[i].alias == keys[i].key);
    if (taken(i, keys[i].key) || alias_taken) throw "a record table names one key twice";
  }
}

// The default reader or writer, for an entry that names only a later one.
inline constexpr std::nullptr_t kDefault = nullptr;

// One entry: member P under `key`. Read, when given, is Result<void>(Node, M&); Write is
// void(Writer&, const M&). The writer is called directly, so a record's writer is one function
// as if written by hand.
template <auto P, auto Read, auto Write>
struct Field {
  using Record = typename MemberOf<decltype(P)>::Record;

  std::string_view key;
  std::string_view alias;
  bool required = false;

  static Result<void> read_member(Node n, Record& t) {
    if constexpr (std::is_null_pointer_v<decltype(Read)>)
      return read(n, t.*P);
    else
      return Read(n, t.*P);
  }
  void write(Writer& w, const Record& t) const {
    w.key(key);
    if constexpr (std::is_null_pointer_v<decltype(Write)>)
      write_value(w, t.*P);
    else
      Write(w, t.*P);
  }
  constexpr Key<Record> erased() const { return {key, alias, required, &read_member}; }
};

template <auto P, auto Read = kDefault, auto Write = kDefault>
constexpr Field<P, Read, Write> field(std::string_view key, Need need = Optional,
                                      std::string_view alias = {}) {
  return {key, alias, need == Required};
}

// The messages of the struct reader, shared by every table.
Error struct_type_error(Node n, std::string_view name);
Error short_array_error(Node n, std::string_view name, std::size_t fields);
Error long_array_error(Node n, std::size_t fields);
Error duplicate_field(Node n, const Member& m, std::string_view key);

template <class T, class... F>
struct Fields {
  static constexpr std::size_t N = sizeof...(F);

  StructShape shape;
  std::tuple<F...> entries;
  std::array<Key<T>, N> keys;
  // Where reading starts; none: T{}. Members not given keep the start's values.
  T (*start)() = nullptr;

  // An object (members in any order, unknown keys skipped with their values, repeats refused,
  // required keys checked in table order at the end) or, where the shape allows, an array of
  // the values in table order. `out` is written only on success.
  Result<void> read(Node n, T& out) const;
  // The record as an object, or its members alone inside an object the caller opened.
  void write(Writer& w, const T& record) const {
    w.begin_object();
    write_members(w, record);
    w.end_object();
  }
  void write_members(Writer& w, const T& record) const {
    std::apply([&](const F&... f) { (f.write(w, record), ...); }, entries);
  }

  constexpr Fields starting_from(T (*s)()) const {
    Fields copy = *this;
    copy.start = s;
    return copy;
  }
};

template <class T, class... F>
constexpr Fields<T, F...> fields(StructShape shape, F... entries) {
  static_assert((std::is_same_v<typename F::Record, T> && ...), "every entry is a member of the record");
  // The reader's seen-set is one 64-bit word.
  static_assert(sizeof...(F) <= 64, "a record table holds at most 64 fields");
  Fields<T, F...> table{shape, {entries...}, {entries.erased()...}, nullptr};
  check_distinct(table.keys);
  return table;
}

template <class T, class... F>
Result<void> Fields<T, F...>::read(Node n, T& out) const {
  T record = start ? start() : T{};
  if (n.value.is_array() && shape.positional) {
    const auto& items = n.value.as_array();
    // Values are read in order first, so a wrong value is reported before a short array.
    for (std::size_t i = 0; i < items.size() && i < N; ++i)
      if (auto r = keys[i].read(n.child(items[i]), record); !r) return r;
    if (items.size() < shape.min_positional) return std::unexpected(short_array_error(n, shape.name, N));
    if (items.size() > N) return std::unexpected(long_array_error(n, N));
    out = std::move(record);
    return {};
  }
  if (!n.value.is_object()) return std::unexpected(struct_type_error(n, shape.name));

  std::uint64_t seen = 0;
  // Members mostly come in table order, so the entry after the last one found is tried first;
  // keys are distinct, so that finds the entry a full search would.
  std::size_t next = 0;
  for (const auto& m : n.value.as_object()) {
    std::size_t idx = next < N && keys[next].matches(m.key) ? next : N;
    for (std::size_t i = 0; idx == N && i < N; ++i)
      if (keys[i].matches(m.key)) idx = i;
    if (idx == N) continue;  // unknown key: skipped with its value
    next = idx + 1;
    const std::uint64_t bit = std::uint64_t{1} << idx;
    if (seen & bit) return std::unexpected(duplicate_field(n, m, keys[idx].key));
    seen |= bit;
    if (auto r = keys[idx].read(n.child(m.value), record); !r) return r;
  }
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i].required && !(seen & (std::uint64_t{1} << i)))
      return std::unexpected(missing_field(n, keys[i].key));
  out = std::move(record);
  return {};
}

}  // namespace zarvo_core::json
