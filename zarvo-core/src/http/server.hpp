// The small blocking HTTP/1.1 server under the local print interface. One thread does all of
// it: while it waits in `next`, it accepts connections on 127.0.0.1 and reads the heads of all of
// them at once, each within its time limits, so no client can hold the others up; complete heads
// are handed out in arrival order. The same thread then reads the body and sends the answer
// through the `Request`, straight on the socket, before it asks for the next one. Nothing crosses
// threads on the way of a request, so a request costs a receive and a send, with no thread woken.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace zarvo_core::http {

// How long and how much a client may take. A client over a limit is answered (431 for a head too
// large) or dropped, and only its own connection suffers.
struct ServerLimits {
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t max_header_lines = 100;
  // Connections held at once, and never more than half the process's descriptor limit allows. A
  // connection still inside its first head is never dropped to make room: past the cap, the
  // newcomer is answered 503 instead, unless a connection kept open after an answer can go.
  std::size_t max_connections = 4096;
  std::chrono::milliseconds idle_timeout{5000};    // a kept-alive connection waiting for its next request
  std::chrono::milliseconds head_timeout{10000};   // a whole request head, from its first byte
  std::chrono::milliseconds read_timeout{10000};   // each read of a body
  std::chrono::milliseconds body_timeout{30000};   // a whole body
  std::chrono::milliseconds write_timeout{10000};  // a whole answer
};

class Server;
struct Session;

// One request whose head has arrived, handed to the handling thread.
class Request {
 public:
  Request(std::shared_ptr<Server> server, std::shared_ptr<Session> session);
  ~Request();
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;

  std::string_view method() const;
  std::string_view target() const;
  unsigned version() const;  // 10 or 11
  // The value of the first header of that name (letter case ignored), as the parser keeps it:
  // without the blanks around it.
  std::optional<std::string_view> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // The declared Content-Length, if any.
  std::optional<std::uint64_t> content_length() const;

  // Reads the body, at most `limit` bytes of it: a longer body without a declared length is cut
  // there. A client that asked for "100 Continue" gets it first. Within the server's read limits;
  // `unblock` from another thread cuts it short.
  std::expected<std::string, error::IoError> read_body(std::size_t limit);

  // Sends the answer. The connection stays open for the next request only when the client wants
  // that and the whole body was read; otherwise the answer says "Connection: close".
  std::expected<void, error::IoError> respond(unsigned status,
                                              const std::vector<std::pair<std::string, std::string>>& headers,
                                              std::string body);

 private:
  std::shared_ptr<Server> server_;
  std::shared_ptr<Session> session_;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Listens on 127.0.0.1 at `port` (0: any free port). The error is the system's text.
  static std::expected<std::shared_ptr<Server>, std::string> listen(std::uint16_t port,
                                                                    ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The address bound, as "127.0.0.1:5001"; whether it is an IP address.
  std::string address() const;
  std::uint16_t port() const;
  bool bound_to_ip() const;

  // The next request in arrival order; serves the connections while it waits for one. None once
  // `unblock` was called. `next` and the `Request` it returns belong to one thread.
  std::optional<Request> next();
  // Ends every wait in `next`, and cuts short a body read in progress. Answers can still be sent.
  // Safe from any thread.
  void unblock();

  // The cap on connections this server keeps, after the descriptor limit.
  std::size_t max_connections() const;

  struct Impl;

 private:
  friend class Request;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarvo_core::http
