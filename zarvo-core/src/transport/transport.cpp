/*
 * Picks the transport class for an endpoint and writes a printer's state and identity as JSON
 * objects; opening only stores the address, so connection trouble shows at the first use.
 */
#include "transport/transport.hpp"

#include "transport/builtin.hpp"
#include "transport/socket.hpp"
#include "transport/spooler.hpp"

namespace zarvo_core::transport {
namespace {

// Absent becomes null, not false, so a reader can tell "did not say" from "no".
void write_optional(json::Writer& w, std::string_view key, const std::optional<bool>& v) {
  w.key(key);
  if (v)
    w.boolean(*v);
  else
    w.null();
}

}  // namespace

void PrinterStatus::serialize(json::Writer& w) const {
  w.begin_object();
  write_optional(w, "online", online);
  write_optional(w, "paper_out", paper_out);
  write_optional(w, "paper_low", paper_low);
  write_optional(w, "cover_open", cover_open);
  w.end_object();
}

void PrinterIdentity::serialize(json::Writer& w) const {
  w.begin_object()
      .field("firmware", firmware)
      .field("maker", maker)
      .field("model", model)
      .field("serial", serial);
  w.end_object();
}

std::expected<TransportPtr, PrintError> open(const models::Endpoint& endpoint) {
  if (const auto* s = endpoint.get_if<models::Endpoint::Socket>())
    return std::make_unique<socket::SocketTransport>(s->host, s->port);
  if (const auto* q = endpoint.get_if<models::Endpoint::Spooler>())
    return std::make_unique<spooler::SpoolerTransport>(q->name);
  // Every variant not matched above ends here, so a new kind of endpoint needs its own branch
  // before this line.
  return std::make_unique<builtin::BuiltinTransport>();
}

}  // namespace zarvo_core::transport
