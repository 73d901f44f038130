// Finds receipt printers on the till's own network: every address of its /24 that accepts a
// connection on the raw print port, asked for its ESC/POS status and identity. Helps the
// operator set up kitchen stations; takes a few seconds and blocks the calling thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "json/write.hpp"
#include "transport/transport.hpp"

namespace zarvo_core::discovery {

using std::chrono::milliseconds;

struct Ipv4 {
  std::array<std::uint8_t, 4> octets{};
  std::string text() const;  // dotted decimal
  friend bool operator==(const Ipv4&, const Ipv4&) = default;
};

struct SocketAddress {
  Ipv4 ip;
  std::uint16_t port = 0;
  std::string text() const;  // "192.168.1.50:9100"
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// A device that accepted a connection on the print port.
struct DiscoveredPrinter {
  SocketAddress address;
  transport::PrinterStatus status;      // all absent when reading it failed
  transport::PrinterIdentity identity;  // all absent when reading it failed
  // It answered like an ESC/POS printer: a cover or paper sensor, or any identity text.
  bool confirmed_escpos = false;

  // {"address","status","identity","confirmed_escpos"}
  void serialize(json::Writer& w) const;
};

inline constexpr std::uint16_t kPrinterPort = 9100;
inline constexpr milliseconds kQuickConnectTimeout{300};
inline constexpr std::size_t kMaxThreads = 64;

// scan_local on port 9100 with a 300 ms connect timeout.
std::expected<std::vector<DiscoveredPrinter>, PrintError> quick_scan();
// Scans the local /24 on 64 threads; "no local IPv4 address found" without a network.
std::expected<std::vector<DiscoveredPrinter>, PrintError> scan_local(std::uint16_t port,
                                                                     milliseconds connect_timeout);
// a.b.c.1 to a.b.c.254 in ascending order, without the local address itself.
std::vector<SocketAddress> candidates(Ipv4 local, std::uint16_t port);
// Probes every address on a pool of threads; what answered, by address text, then port.
std::vector<DiscoveredPrinter> scan(std::vector<SocketAddress> addresses, milliseconds connect_timeout,
                                    std::size_t threads);
std::optional<DiscoveredPrinter> probe(const SocketAddress& address, milliseconds connect_timeout);
// The address the system would send from to the Internet; none without a usable IPv4 network.
std::optional<Ipv4> local_ipv4();

}  // namespace zarvo_core::discovery
