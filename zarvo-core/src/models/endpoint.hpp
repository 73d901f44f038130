// Where a station's printer is reached.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "json/read.hpp"

namespace zarvo_core::models {

struct Endpoint : json::Record<Endpoint> {
  struct Spooler {
    std::string name;  // the print-queue name as the operating system lists it
    friend bool operator==(const Spooler&, const Spooler&) = default;
  };
  struct Socket {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const Socket&, const Socket&) = default;
  };
  struct Builtin {
    friend bool operator==(const Builtin&, const Builtin&) = default;
  };
  using Variant = std::variant<Spooler, Socket, Builtin>;
  // The "kind" of each alternative in JSON, logs and events, in the variant's order.
  static constexpr std::array<std::string_view, 3> kKindNames{"spooler", "socket", "builtin"};

  Variant v = Builtin{};

  static Endpoint spooler(std::string name) { return of(Spooler{std::move(name)}); }
  static Endpoint socket(std::string host, std::uint16_t port) { return of(Socket{std::move(host), port}); }
  static Endpoint builtin() { return of(Builtin{}); }

  std::string_view kind_name() const { return kKindNames[v.index()]; }

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&v);
  }

  // The human text logs, events and errors show: the queue name, host:port, or "built-in printer".
  static std::string describe(const Endpoint& e);
  std::string describe() const { return describe(*this); }

  void serialize(json::Writer& w) const;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;

 private:
  static Endpoint of(Variant v) {
    Endpoint e;
    e.v = std::move(v);
    return e;
  }
};

json::Result<void> read(json::Node n, Endpoint& out);

}  // namespace zarvo_core::models
