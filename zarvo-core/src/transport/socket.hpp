// Raw TCP to a network receipt printer (usually port 9100). Every operation opens its own
// connection, so a worker and a probe can talk to one printer at the same time. Every step is
// bounded: the connect, each write and each read wait at most their time limit.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/fsutil.hpp"
#include "transport/transport.hpp"

namespace zarvo_core::transport::socket {

using std::chrono::milliseconds;

struct Timeouts {
  milliseconds connect{3000};
  milliseconds write{5000};         // each write call
  milliseconds status_read{800};    // each read of a DLE EOT answer
  milliseconds identity_read{400};  // each read of a GS I answer byte
};

// One resolved address.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Resolves host and port to addresses in the resolver's order, or gives the resolver's error.
using Resolver = std::function<std::expected<std::vector<Address>, error::IoError>(const std::string& host,
                                                                                   std::uint16_t port)>;

// The system resolver (getaddrinfo, any address family, stream sockets).
std::expected<std::vector<Address>, error::IoError> system_resolve(const std::string& host,
                                                                   std::uint16_t port);

// An open TCP connection; closed when dropped.
class Connection {
 public:
  Connection() = default;
  Connection(int fd, std::optional<milliseconds> read_timeout, milliseconds write_timeout)
      : fd_(fd), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

  int fd() const { return fd_.get(); }

  // Writes what it can within the write limit; the number of bytes taken (at least one), or the
  // error: "printer closed the connection" when the peer takes nothing, "connection timed out".
  std::expected<std::size_t, error::IoError> write_some(const std::uint8_t* data, std::size_t size);
  // Writes every byte; on failure, the error and how many bytes were taken before it.
  std::expected<void, std::pair<std::size_t, error::IoError>> write_all(const std::uint8_t* data,
                                                                        std::size_t size);
  // Reads one byte within the read limit (none: waits as long as it takes). No byte: the peer
  // closed the connection, the limit passed, or the read failed.
  std::optional<std::uint8_t> read_byte();
  // Ends the sending side and waits, within `limit`, until the peer has acknowledged every byte,
  // taking whatever it sends meanwhile. Closing with unread input resets the connection, which
  // drops the part of a ticket still queued; after this the close is orderly.
  void finish_sending(milliseconds limit);

 private:
  fsutil::Fd fd_;
  std::optional<milliseconds> read_timeout_;
  milliseconds write_timeout_{0};
};

// The answer to DLE EOT n (10 04 n): one byte, or none.
std::optional<std::uint8_t> query(Connection& conn, std::uint8_t n);
// The answer to GS I n (1D 49 n) as printable text without the "_" header, or none.
std::optional<std::string> ask_text(Connection& conn, std::uint8_t n);

// Decodes the answers to DLE EOT 2 (offline cause) and DLE EOT 4 (roll paper sensor).
PrinterStatus decode_status(std::optional<std::uint8_t> offline_cause,
                            std::optional<std::uint8_t> paper_sensor);

class SocketTransport final : public Transport {
 public:
  SocketTransport(std::string host, std::uint16_t port, Timeouts timeouts = {},
                  Resolver resolver = system_resolve);

  // host ":" port; an IPv6 address stays without brackets.
  std::string target() const override;
  // Success means the printer's TCP stack took every byte; nothing is read back.
  std::expected<void, PrintError> send(Bytes bytes) override;
  // Once connected, never fails: unanswered requests leave their fields absent.
  std::expected<PrinterStatus, PrintError> status() override;
  // Firmware, maker, model and serial; once connected, never fails.
  std::expected<PrinterIdentity, PrintError> identify();

  // Connects to the first resolved address only, within the connect limit.
  std::expected<Connection, PrintError> connect(std::optional<milliseconds> read_timeout);

 private:
  std::string host_;
  std::uint16_t port_;
  Timeouts timeouts_;
  Resolver resolver_;
};

}  // namespace zarvo_core::transport::socket
