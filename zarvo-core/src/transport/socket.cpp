/*
 * Talks to a network printer over non-blocking TCP sockets, with poll supplying the waiting that
 * the time limits need. Sending, asking for status and asking for identity each open a connection
 * through connect and close it on return, so no connection state is shared between calls. Requests
 * go out one at a time, each answered or given up before the next, because answers are matched to
 * requests by order alone.
 */
#include "transport/socket.hpp"

#include <fmt/format.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.hpp"

namespace zarvo_core::transport::socket {
namespace {

using Clock = std::chrono::steady_clock;
using error::IoError;

// Yes also covers a socket that failed or hung up, since poll reports those too; the send, recv or
// SO_ERROR check that follows finds the actual error.
enum class Ready { Yes, TimedOut, Failed };

// Waits until `fd` is ready for `events` or the deadline passes (none: no deadline). Signals
// restart the wait with the time that is left.
Ready wait_ready(int fd, short events, std::optional<Clock::time_point> deadline, int& err) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left becomes a wait of 1 ms; rounding down would give 0 and report
      // the timeout early. The cap keeps the value within an int, and a deadline already passed
      // still gets one poll that does not wait.
      auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now()).count();
      timeout_ms = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
    }
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0) return Ready::Yes;
    if (rc == 0) return Ready::TimedOut;
    if (errno != EINTR) {
      err = errno;
      return Ready::Failed;
    }
  }
}

std::optional<Clock::time_point> deadline_after(std::optional<milliseconds> limit) {
  if (!limit) return std::nullopt;
  return Clock::now() + *limit;
}

}  // namespace

std::expected<std::vector<Address>, IoError> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // For EAI_SYSTEM the reason is in errno; the other codes have their own texts from
    // gai_strerror.
    if (rc == EAI_SYSTEM) return std::unexpected(IoError::from_errno(errno));
    return std::unexpected(IoError::other(::gai_strerror(rc)));
  }
  // Addresses are copied out before the resolver's list is freed. One too long for the storage is
  // skipped, so the result can be empty, which connect checks for.
  std::vector<Address> out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address addr;
    std::memcpy(&addr.storage, a->ai_addr, a->ai_addrlen);
    addr.length = a->ai_addrlen;
    out.push_back(addr);
  }
  ::freeaddrinfo(found);
  return out;
}

std::expected<std::size_t, IoError> Connection::write_some(const std::uint8_t* data, std::size_t size) {
  // One deadline covers the whole call, however often a signal or a wake-up restarts the loop.
  // write_all calls again for each remaining piece, so a slow printer that keeps taking bytes gets
  // a fresh limit each time.
  const auto deadline = Clock::now() + write_timeout_;
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a connection the printer has closed would raise SIGPIPE,
    // which by default ends the process, instead of returning EPIPE.
    ssize_t n = ::send(fd_.get(), data, size, MSG_NOSIGNAL);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return std::unexpected(IoError::other("printer closed the connection"));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(IoError::from_errno(errno));
    int err = 0;
    switch (wait_ready(fd_.get(), POLLOUT, deadline, err)) {
      case Ready::Yes:
        break;
      case Ready::TimedOut:
        return std::unexpected(IoError::timed_out());
      case Ready::Failed:
        return std::unexpected(IoError::from_errno(err));
    }
  }
}

std::expected<void, std::pair<std::size_t, IoError>> Connection::write_all(const std::uint8_t* data,
                                                                           std::size_t size) {
  std::size_t written = 0;
  // With size 0 the loop does not run, so write_some is not asked to send nothing, which it would
  // take for a closed connection.
  while (written < size) {
    auto n = write_some(data + written, size - written);
    if (!n) return std::unexpected(std::pair{written, n.error()});
    written += *n;
  }
  return {};
}

std::optional<std::uint8_t> Connection::read_byte() {
  const auto deadline = deadline_after(read_timeout_);
  for (;;) {
    std::uint8_t b = 0;
    ssize_t n = ::recv(fd_.get(), &b, 1, 0);
    if (n == 1) return b;
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    int err = 0;
    if (wait_ready(fd_.get(), POLLIN, deadline, err) != Ready::Yes) return std::nullopt;
  }
}

void Connection::finish_sending(milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  ::shutdown(fd_.get(), SHUT_WR);
  for (;;) {
    std::uint8_t sink[512];
    ssize_t n = 0;
    // Each round empties the receive queue first. Afterwards n is 0 when the peer has closed its
    // side, or -1, where EAGAIN just means nothing more to read yet.
    while ((n = ::recv(fd_.get(), sink, sizeof sink, MSG_DONTWAIT)) > 0) {
    }
    if (n == 0) return;  // the printer closed its side: it has everything
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    // SIOCOUTQ counts the bytes in the send queue that the peer has not acknowledged; at zero
    // nothing is left that a close could lose.
    int unacked = 0;
    if (::ioctl(fd_.get(), SIOCOUTQ, &unacked) != 0 || unacked == 0) return;
    if (Clock::now() >= deadline) return;
    // Acknowledgements do not wake a poll; look again shortly, or at once when input arrives.
    pollfd p{fd_.get(), POLLIN, 0};
    (void)::poll(&p, 1, 2);
  }
}

std::optional<std::uint8_t> query(Connection& conn, std::uint8_t n) {
  const std::uint8_t request[] = {0x10, 0x04, n};
  if (!conn.write_all(request, sizeof request)) return std::nullopt;
  return conn.read_byte();
}

// Collects the answer up to its closing NUL, then drops the header and anything outside printable
// ASCII. For example, the bytes "_AB 1  " and NUL give "AB 1". A failed request, silence and an
// answer of spaces alone all give no value.
std::optional<std::string> ask_text(Connection& conn, std::uint8_t n) {
  const std::uint8_t request[] = {0x1d, 0x49, n};
  if (!conn.write_all(request, sizeof request)) return std::nullopt;
  std::string raw;
  // The read limit applies to each byte, so this cap is what stops a printer that keeps sending
  // without a NUL.
  while (raw.size() < 64) {
    auto b = conn.read_byte();
    if (!b || *b == 0) break;
    raw.push_back(static_cast<char>(*b));
  }
  if (raw.empty()) return std::nullopt;
  std::string_view body(raw);
  if (body.front() == '_') body.remove_prefix(1);
  std::string text;
  for (char c : body)
    if (c >= 0x20 && c <= 0x7e) text.push_back(c);
  // Printers pad their identity fields with spaces only.
  const std::string_view trimmed = text::trim_chars(text, " ");
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Each field depends on its own answer: without the paper byte both paper fields stay as they were
// initialised. Either bit of a mask is enough, so a paper byte of 0x1e sets paper_low (0x1e & 0x0c
// is 0x0c) but not paper_out (0x1e & 0x60 is 0).
PrinterStatus decode_status(std::optional<std::uint8_t> offline_cause,
                            std::optional<std::uint8_t> paper_sensor) {
  PrinterStatus s;
  s.online = offline_cause ? (*offline_cause & 0x08) == 0 : true;
  if (offline_cause) s.cover_open = (*offline_cause & 0x04) != 0;
  if (paper_sensor) {
    s.paper_out = (*paper_sensor & 0x60) != 0;
    s.paper_low = (*paper_sensor & 0x0c) != 0;
  }
  return s;
}

SocketTransport::SocketTransport(std::string host, std::uint16_t port, Timeouts timeouts, Resolver resolver)
    : host_(std::move(host)), port_(port), timeouts_(timeouts), resolver_(std::move(resolver)) {}

std::string SocketTransport::target() const { return fmt::format("{}:{}", host_, port_); }

std::expected<Connection, PrintError> SocketTransport::connect(std::optional<milliseconds> read_timeout) {
  const std::string tgt = target();
  auto addresses = resolver_(host_, port_);
  if (!addresses) return std::unexpected(PrintError::unreachable(tgt, addresses.error()));
  if (addresses->empty())
    return std::unexpected(PrintError::config(fmt::format("`{}` resolved to no address", tgt)));
  // Only the first address is tried: a printer has one, and trying more would multiply the wait.
  const Address& a = addresses->front();

  int fd = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(PrintError::unreachable(tgt, IoError::from_errno(errno)));
  // The connection owns fd from here on, so the error returns below close it.
  Connection conn(fd, read_timeout, timeouts_.write);

  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0) {
    // On a non-blocking socket EINPROGRESS is the usual answer, and after EINTR the connect also
    // carries on in the background. Both are waited for below rather than started again.
    if (errno != EINPROGRESS && errno != EINTR)
      return std::unexpected(PrintError::unreachable(tgt, IoError::from_errno(errno)));
    int err = 0;
    switch (wait_ready(fd, POLLOUT, Clock::now() + timeouts_.connect, err)) {
      case Ready::Yes:
        break;
      case Ready::TimedOut:
        return std::unexpected(PrintError::unreachable(tgt, IoError::timed_out()));
      case Ready::Failed:
        return std::unexpected(PrintError::unreachable(tgt, IoError::from_errno(err)));
    }
    // Writable only says that the attempt has ended; SO_ERROR says how, for example ECONNREFUSED
    // when nothing listens on the port.
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return std::unexpected(PrintError::unreachable(tgt, IoError::from_errno(err)));
  }

  // Sends the three-byte requests at once instead of holding them back to join later data. The
  // result is ignored because the connection works without it.
  int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return conn;
}

std::expected<void, PrintError> SocketTransport::send(Bytes bytes) {
  // No read limit is needed: this path does not call read_byte, and finish_sending reads without
  // blocking.
  auto conn = connect(std::nullopt);
  if (!conn) return std::unexpected(conn.error());
  if (auto r = conn->write_all(bytes.data(), bytes.size()); !r)
    return std::unexpected(PrintError::write_failed(target(), r.error().first, std::move(r.error().second)));
  // A printer may answer requests inside the ticket or report status on its own; closing on
  // that unread input would reset the connection and lose the end of the ticket.
  conn->finish_sending(timeouts_.write);
  return {};
}

std::expected<PrinterStatus, PrintError> SocketTransport::status() {
  // The limit applies to each answer, so a printer that stays silent on both requests takes two
  // limits, 1.6 s by default.
  auto conn = connect(timeouts_.status_read);
  if (!conn) return std::unexpected(conn.error());
  auto offline_cause = query(*conn, 2);
  auto paper_sensor = query(*conn, 4);
  return decode_status(offline_cause, paper_sensor);
}

std::expected<PrinterIdentity, PrintError> SocketTransport::identify() {
  auto conn = connect(timeouts_.identity_read);
  if (!conn) return std::unexpected(conn.error());
  PrinterIdentity id;
  id.firmware = ask_text(*conn, 65);
  id.maker = ask_text(*conn, 66);
  id.model = ask_text(*conn, 67);
  id.serial = ask_text(*conn, 68);
  return id;
}

}  // namespace zarvo_core::transport::socket
