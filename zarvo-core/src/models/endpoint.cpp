#include "models/endpoint.hpp"

#include <array>

#include "json/fields.hpp"

namespace zarvo_core::models {

namespace {

constexpr const auto& kKinds = Endpoint::kKindNames;

using json::field;
using json::Required;

constexpr auto kSpoolerFields = json::fields<Endpoint::Spooler>(
    {"variant Endpoint::Spooler", 1, true}, field<&Endpoint::Spooler::name>("name", Required));
constexpr auto kSocketFields = json::fields<Endpoint::Socket>(
    {"variant Endpoint::Socket", 2, true}, field<&Endpoint::Socket::host>("host", Required),
    field<&Endpoint::Socket::port>("port", Required));

// The variant's own members, after the tag. Builtin has none: whatever else is there is ignored.
json::Result<void> read_fields(json::Node n, std::size_t kind, Endpoint& out) {
  switch (kind) {
    case 0: {
      Endpoint::Spooler s;
      if (auto r = kSpoolerFields.read(n, s); !r) return r;
      out.v = std::move(s);
      return {};
    }
    case 1: {
      Endpoint::Socket s;
      if (auto r = kSocketFields.read(n, s); !r) return r;
      out.v = std::move(s);
      return {};
    }
    default:
      out.v = Endpoint::Builtin{};
      return {};
  }
}

// Gives the position in kKinds; the comparison is exact, so "Socket" is an unknown variant while
// "socket" gives 1.
json::Result<std::size_t> read_kind(json::Node n) {
  if (!n.value.is_string()) return std::unexpected(json::invalid_type(n, "a string"));
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    if (kKinds[i] == n.value.as_string()) return i;
  return std::unexpected(json::unknown_variant(n, n.value.as_string(), kKinds));
}

}  // namespace

json::Result<void> read(json::Node n, Endpoint& out) {
  if (n.value.is_array()) {
    const auto& items = n.value.as_array();
    if (items.empty()) return std::unexpected(json::missing_field(n, "kind"));
    auto kind = read_kind(n.child(items[0]));
    if (!kind) return std::unexpected(kind.error());
    static constexpr std::size_t kFieldCount[] = {1, 2, 0};
    static constexpr std::string_view kVariant[] = {"Spooler", "Socket", "Builtin"};
    const std::size_t given = items.size() - 1;
    if (given != kFieldCount[*kind]) {
      return std::unexpected(n.error("invalid length " + std::to_string(given) +
                                     ", expected struct variant Endpoint::" + std::string(kVariant[*kind]) +
                                     " with " + std::to_string(kFieldCount[*kind]) + " elements"));
    }
    json::Value rest{json::Array(items.begin() + 1, items.end())};
    rest.set_offset(n.value.offset());
    return read_fields(n.child(rest), *kind, out);
  }
  if (!n.value.is_object()) return std::unexpected(json::invalid_type(n, "internally tagged enum Endpoint"));

  // The tag may stand anywhere: find it first, then read the variant's fields from the members.
  const json::Member* tag = nullptr;
  for (const auto& m : n.value.as_object()) {
    if (m.key != "kind") continue;
    if (tag) return std::unexpected(n.error_at(m.key_offset, "duplicate field `kind`"));
    tag = &m;
  }
  if (!tag) return std::unexpected(json::missing_field(n, "kind"));
  auto kind = read_kind(n.child(tag->value));
  if (!kind) return std::unexpected(kind.error());
  return read_fields(n, *kind, out);
}

void Endpoint::serialize(json::Writer& w) const {
  w.begin_object().field("kind", kind_name());
  if (const auto* s = get_if<Spooler>())
    kSpoolerFields.write_members(w, *s);
  else if (const auto* k = get_if<Socket>())
    kSocketFields.write_members(w, *k);
  w.end_object();
}

// Display text only: the kind is not included, so a queue name that looks like host:port cannot be
// told from a socket.
std::string Endpoint::describe(const Endpoint& e) {
  if (const auto* s = e.get_if<Spooler>()) return s->name;
  if (const auto* k = e.get_if<Socket>()) return k->host + ":" + std::to_string(k->port);
  return "built-in printer";
}

}  // namespace zarvo_core::models
