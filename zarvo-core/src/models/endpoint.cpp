/*
 * Converts a printer endpoint to and from JSON and to display text. Reading accepts an object with
 * a "kind" member or an array whose first element is the kind; both go through read_kind for the
 * index and read_fields for the variant's own fields. serialize writes only the object form. The
 * kind index ties everything together: kKindNames, the variant's alternatives, the cases in
 * read_fields and the tables in read must keep the same order.
 */
#include "models/endpoint.hpp"

#include <array>

namespace zarvo_core::models {

namespace {

constexpr const auto& kKinds = Endpoint::kKindNames;

// Fields are read into a local alternative and moved into `out.v` only on success, so a failed
// read leaves the endpoint unchanged. The last kind has no fields, and nothing further in `n` is
// looked at for it.
json::Result<void> read_fields(json::Node n, std::size_t kind, Endpoint& out) {
  using json::Required;
  switch (kind) {
    case 0: {
      Endpoint::Spooler s;
      json::Field fs[] = {json::field("name", s.name, Required)};
      if (auto r = json::read_struct(n, {"variant Endpoint::Spooler", 1, true}, fs); !r) return r;
      out.v = std::move(s);
      return {};
    }
    case 1: {
      Endpoint::Socket s;
      json::Field fs[] = {json::field("host", s.host, Required), json::field("port", s.port, Required)};
      if (auto r = json::read_struct(n, {"variant Endpoint::Socket", 2, true}, fs); !r) return r;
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
    // Both tables are indexed by the kind and must grow with the variant. The count leaves out the
    // tag: ["socket", "bar"] gives 1 where 2 are needed, and fails with "invalid length 1,
    // expected struct variant Endpoint::Socket with 2 elements".
    static constexpr std::size_t kFieldCount[] = {1, 2, 0};
    static constexpr std::string_view kVariant[] = {"Spooler", "Socket", "Builtin"};
    const std::size_t given = items.size() - 1;
    if (given != kFieldCount[*kind]) {
      return std::unexpected(n.error("invalid length " + std::to_string(given) + ", expected struct variant Endpoint::" +
                                     std::string(kVariant[*kind]) + " with " + std::to_string(kFieldCount[*kind]) +
                                     " elements"));
    }
    // The elements behind the tag are copied into an array of their own, so that read_fields sees
    // the variant's fields from position 0. The copy takes over the offset of the original array,
    // to keep a source position for errors.
    json::Value rest{json::Array(items.begin() + 1, items.end())};
    rest.set_offset(n.value.offset());
    return read_fields(n.child(rest), *kind, out);
  }
  if (!n.value.is_object()) return std::unexpected(json::invalid_type(n, "internally tagged enum Endpoint"));

  // The tag may stand anywhere: find it first, then read the variant's fields from the members.
  const json::Member* tag = nullptr;
  // The loop runs on after the tag is found, because a second "kind" has to be rejected rather
  // than silently decide the variant.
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

std::expected<Endpoint, std::string> Endpoint::deserialize(std::string_view text) {
  return json::read_text<Endpoint>(text, [](json::Node n, Endpoint& e) { return read(n, e); });
}

std::expected<Endpoint, std::string> Endpoint::from_value(const json::Value& value) {
  return json::read_value<Endpoint>(value, [](json::Node n, Endpoint& e) { return read(n, e); });
}

// The tag goes first, followed by the same member names read_fields looks up, so the output can be
// read back.
void Endpoint::serialize(json::Writer& w) const {
  w.begin_object();
  if (const auto* s = get_if<Spooler>()) {
    w.field("kind", kind_name()).field("name", s->name);
  } else if (const auto* k = get_if<Socket>()) {
    w.field("kind", kind_name()).field("host", k->host).key("port").uinteger(k->port);
  } else {
    w.field("kind", kind_name());
  }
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
