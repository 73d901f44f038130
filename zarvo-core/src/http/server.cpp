#include "http/server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <cerrno>
#include <climits>
#include <deque>
#include <limits>
#include <unordered_map>

#include "http/pipeline.hpp"

namespace zarvo_core::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// A string body that keeps at most `cap` bytes; what arrives beyond them ends the read, and the
// body is marked as cut there.
struct CappedBody {
  struct value_type {
    std::string data;
    std::size_t cap = 0;
    bool cut = false;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    // The declared length is the client's word, so the reservation stops at the cap: a header
    // announcing terabytes reserves no more than cap bytes.
    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      if (length) body_.data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, body_.cap)));
      ec = {};
    }

    // With a cap of 10 and 8 bytes kept, a 5-byte buffer has room for 2: those are appended, the
    // body is marked cut and 2 is returned. A body that ends exactly at the cap is not cut; it
    // takes one byte more.
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      std::size_t taken = 0;
      for (const auto b : beast::buffers_range_ref(buffers)) {
        const std::size_t room = body_.cap - body_.data.size();
        const std::size_t n = std::min(room, b.size());
        body_.data.append(static_cast<const char*>(b.data()), n);
        taken += n;
        if (n < b.size()) {
          body_.cut = true;
          ec = bhttp::error::body_limit;
          return taken;
        }
      }
      ec = {};
      return taken;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using HeadParser = bhttp::request_parser<bhttp::empty_body>;
using BodyParser = bhttp::request_parser<CappedBody>;

constexpr std::size_t kReadChunk = 16384;
constexpr std::uint64_t kListenerKey = 0;
constexpr std::uint64_t kWakeKey = 1;
// A connection that is being closed after its answer reads and drops what the client still
// sends, so that closing does not reset the connection before the client has read the answer.
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr std::size_t kLingerBytes = 64u << 20;
// Deadlines are checked together, at most this often: a coarse clock is enough for limits of
// seconds, and no timer is set per read.
constexpr std::chrono::milliseconds kSweepGranularity{10};
constexpr std::chrono::milliseconds kAcceptPause{50};

// Only these two categories hold errno values. The numbers of others, such as the HTTP parser's,
// would be mistaken for unrelated system errors, so just their text is passed on.
error::IoError io_error(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
    return error::IoError::from_errno(ec.value());
  return error::IoError::other(ec.message());
}

std::string fixed_answer(unsigned status, std::string_view reason, std::string_view message) {
  const std::string body = json_error(message);
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, reason, body.size(), body);
}

int poll_timeout(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

enum class Wait { Ready, TimedOut, Stopping, Failed };

// Waits until `fd` is ready for `events` or the deadline passes; a readable `wake` (the server is
// stopping) ends the wait too when given.
Wait wait_for(int fd, short events, Clock::time_point deadline, int wake) {
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{wake, POLLIN, 0}};
    const int n = ::poll(fds.data(), wake >= 0 ? 2 : 1, poll_timeout(deadline, Clock::now()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    if (n == 0) return Wait::TimedOut;
    if (wake >= 0 && fds[1].revents) return Wait::Stopping;
    return Wait::Ready;
  }
}

// Sends every byte of `parts` before the deadline; the socket is non-blocking.
std::expected<void, error::IoError> send_all(int fd, std::array<std::string_view, 2> parts,
                                             Clock::time_point deadline) {
  std::size_t skip = 0;
  const std::size_t total = parts[0].size() + parts[1].size();
  while (skip < total) {
    std::array<iovec, 2> iov{};
    int count = 0;
    std::size_t offset = skip;
    for (const auto part : parts) {
      if (offset >= part.size()) {
        offset -= part.size();
        continue;
      }
      iov[count++] = iovec{const_cast<char*>(part.data() + offset), part.size() - offset};
      offset = 0;
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n >= 0) {
      skip += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(error::IoError::from_errno(errno));
    const Wait w = wait_for(fd, POLLOUT, deadline, -1);
    if (w == Wait::TimedOut) return std::unexpected(error::IoError::timed_out());
    if (w == Wait::Failed) return std::unexpected(error::IoError::from_errno(errno));
  }
  return {};
}

// Whether a Transfer-Encoding frames the body the way this server reads it: chunked, as the last
// coding, on HTTP/1.1. Anything else leaves the body's end unknown, and its bytes would be read as
// the next request.
bool transfer_encoding_acceptable(const bhttp::fields& fields, unsigned version) {
  auto [first, last] = fields.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return true;
  if (version < 11) return false;
  std::string_view final_coding;
  for (auto it = first; it != last; ++it)
    for (const auto coding : bhttp::token_list(it->value())) final_coding = {coding.data(), coding.size()};
  return beast::iequals(final_coding, "chunked");
}

}  // namespace

struct Session {
  enum class Phase { Head, Queued, Handling, Lingering, Closed };
  // Only None and Complete leave the connection at the start of a next request, which write
  // requires before keeping it open.
  enum class Body { None, Unread, Complete, Incomplete };

  int fd = -1;
  std::uint64_t key = 0;
  Phase phase = Phase::Head;
  Body body = Body::None;
  bool answered = false;   // a request on it was answered: it may make room for a newcomer
  bool maybe_more = true;  // the socket may hold bytes that were not read yet
  bool head_started = false;
  std::size_t head_bytes = 0;     // of the head in progress
  Clock::time_point phase_start;  // since when it waits for this head
  Clock::time_point deadline;
  std::string in;  // read and not yet parsed, from `in_pos`
  std::size_t in_pos = 0;
  std::optional<HeadParser> head_parser;
  std::optional<BodyParser> body_parser;
  bhttp::request_header<> head;
  bool client_keeps_alive = false;
  std::size_t drained = 0;

  std::string_view pending() const { return std::string_view(in).substr(in_pos); }
  void consume(std::size_t n) {
    in_pos += n;
    if (in_pos == in.size()) {
      in.clear();
      in_pos = 0;
    }
  }
};

struct Server::Impl {
  explicit Impl(ServerLimits l) : limits(l) {}
  ~Impl();

  ServerLimits limits;
  std::size_t cap = 0;         // connections in use at once
  std::size_t linger_cap = 0;  // connections being closed after their answer, besides
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  sockaddr_in bound{};
  std::atomic<bool> stopping{false};

  // Everything below belongs to the thread that calls `next`.
  std::unordered_map<std::uint64_t, std::shared_ptr<Session>> sessions;
  std::deque<std::shared_ptr<Session>> ready;
  std::deque<std::weak_ptr<Session>> lingering;  // oldest first
  std::size_t active = 0;
  std::size_t lingering_count = 0;
  std::uint64_t next_key = 2;
  Clock::time_point now;
  Clock::time_point next_sweep = Clock::time_point::max();
  std::optional<Clock::time_point> accept_paused_until;
  std::array<char, kReadChunk> scratch{};

  void serve_once();
  void on_listener();
  void admit(int fd);
  bool make_room();
  void on_ready(Session& s);
  void advance_head(Session& s);
  void on_head(Session& s);
  void bad_head(Session& s, const beast::error_code& ec);
  void fail_fast(Session& s, unsigned status, std::string_view reason, std::string_view message);
  void begin_head(Session& s);
  void linger(Session& s);
  void drain(Session& s);
  void close(Session& s);
  void sweep();
  void set_deadline(Session& s, Clock::time_point t) {
    s.deadline = t;
    next_sweep = std::min(next_sweep, t);
  }
  // Reads what the socket holds into the session's buffer: the byte count, 0 at the end of the
  // stream, -1 when nothing is there now, -2 on an error (errno).
  ssize_t read_some(Session& s);
};

Server::Impl::~Impl() {
  for (auto& [key, s] : sessions) {
    ::close(s->fd);
    s->phase = Session::Phase::Closed;
  }
  sessions.clear();
  ready.clear();
  for (int fd : {listen_fd, epoll_fd, wake_fd})
    if (fd >= 0) ::close(fd);
}

ssize_t Server::Impl::read_some(Session& s) {
  for (;;) {
    const ssize_t n = ::recv(s.fd, scratch.data(), scratch.size(), 0);
    if (n > 0) {
      // A full buffer may have left more behind; a short read emptied the socket, and whatever
      // comes next is announced again.
      s.maybe_more = static_cast<std::size_t>(n) == scratch.size();
      if (s.in_pos > 0 && s.in_pos >= s.in.size() / 2) {
        s.in.erase(0, s.in_pos);
        s.in_pos = 0;
      }
      s.in.append(scratch.data(), static_cast<std::size_t>(n));
      return n;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      s.maybe_more = false;
      return -1;
    }
    return -2;
  }
}

void Server::Impl::serve_once() {
  int timeout = -1;
  now = Clock::now();
  auto wake_at = next_sweep;
  if (accept_paused_until) wake_at = std::min(wake_at, *accept_paused_until);
  if (wake_at != Clock::time_point::max()) timeout = poll_timeout(wake_at, now);
  std::array<epoll_event, 128> events{};
  const int n = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), timeout);
  now = Clock::now();
  for (int i = 0; i < n; ++i) {
    const std::uint64_t key = events[static_cast<std::size_t>(i)].data.u64;
    if (key == kListenerKey) {
      on_listener();
    } else if (key != kWakeKey) {
      // A session closed earlier in this round is gone from the table.
      if (auto it = sessions.find(key); it != sessions.end()) {
        auto keep = it->second;
        on_ready(*keep);
      }
    }
  }
  if (accept_paused_until && now >= *accept_paused_until) {
    accept_paused_until.reset();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerKey;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &ev);
  }
  if (now >= next_sweep) sweep();
}

void Server::Impl::on_listener() {
  // A bounded batch per round, so that connections already open are served in between.
  for (int i = 0; i < 64; ++i) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // Out of descriptors or memory: the connections wait in the kernel's queue while the open
      // ones end, instead of being taken and dropped.
      epoll_event ev{};
      ev.data.u64 = kListenerKey;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &ev);
      accept_paused_until = now + kAcceptPause;
    }
    return;
  }
}

void Server::Impl::admit(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto s = std::make_shared<Session>();
  s->fd = fd;
  s->key = next_key++;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = s->key;
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    ::close(fd);
    return;
  }
  sessions.emplace(s->key, s);
  ++active;
  s->head_parser.emplace();
  s->head_parser->header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
  s->head_parser->body_limit(boost::none);  // the pipeline answers oversized declarations itself
  s->phase_start = now;
  set_deadline(*s, now + limits.idle_timeout);
  if (active > cap && !make_room()) {
    fail_fast(*s, 503, "Service Unavailable", "too many connections");
    return;
  }
  advance_head(*s);
}

// Frees a slot by letting go of the connection slowest to send its head among those that had a
// request answered: one idle after an answer (it never started a head) first, the longest idle of
// them; otherwise the one with the fewest head bytes for its time. A connection inside its first
// head is never chosen: it has the whole head time limit to arrive.
bool Server::Impl::make_room() {
  for (int attempt = 0; attempt < 4; ++attempt) {
    Session* victim = nullptr;
    double victim_rate = 0;
    for (const auto& [key, s] : sessions) {
      if (s->phase != Session::Phase::Head || !s->answered) continue;
      const double elapsed = std::chrono::duration<double>(now - s->phase_start).count() + 1e-6;
      const double rate = static_cast<double>(s->head_bytes) / elapsed;
      if (!victim || rate < victim_rate || (rate == victim_rate && s->phase_start < victim->phase_start)) {
        victim = s.get();
        victim_rate = rate;
      }
    }
    if (!victim) return false;
    auto keep = sessions.at(victim->key);
    // A kept-alive client may have just sent its next request; read it before judging.
    if (victim->head_bytes == 0) {
      victim->maybe_more = true;
      advance_head(*victim);
    }
    if (victim->phase == Session::Phase::Queued) continue;  // it was a request after all
    if (victim->phase == Session::Phase::Head && victim->head_bytes > 0)
      fail_fast(*victim, 503, "Service Unavailable", "too many connections");
    else if (victim->phase == Session::Phase::Head)
      close(*victim);
    return true;
  }
  return false;
}

void Server::Impl::on_ready(Session& s) {
  switch (s.phase) {
    case Session::Phase::Head:
      s.maybe_more = true;
      advance_head(s);
      break;
    case Session::Phase::Lingering:
      s.maybe_more = true;
      drain(s);
      break;
    case Session::Phase::Queued:
    case Session::Phase::Handling:
      // The body, or a next request; read when the request in hand wants it.
      s.maybe_more = true;
      break;
    case Session::Phase::Closed:
      break;
  }
}

void Server::Impl::advance_head(Session& s) {
  for (;;) {
    const std::string_view data = s.pending();
    if (!data.empty()) {
      if (!s.head_started) {
        // From its first byte on, the whole head has its own time limit, however slowly it comes.
        s.head_started = true;
        set_deadline(s, now + limits.head_timeout);
      }
      beast::error_code ec;
      const std::size_t used = s.head_parser->put(asio::const_buffer(data.data(), data.size()), ec);
      s.consume(used);
      if (!ec && s.head_parser->is_header_done()) return on_head(s);
      if (ec && ec != bhttp::error::need_more) return bad_head(s, ec);
      if (!ec && used > 0) continue;
    }
    if (!s.maybe_more) return;  // the socket announces what comes next
    const ssize_t n = read_some(s);
    if (n == -1) return;
    if (n <= 0) return close(s);  // the client left, or the connection failed
    s.head_bytes += static_cast<std::size_t>(n);
  }
}

void Server::Impl::bad_head(Session& s, const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit)
    return fail_fast(s, 431, "Request Header Fields Too Large", "request head too large");
  if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category())
    return fail_fast(s, 400, "Bad Request", "malformed request: " + ec.message());
  close(s);
}

void Server::Impl::on_head(Session& s) {
  auto& parser = *s.head_parser;
  const auto& fields = parser.get();
  if (static_cast<std::size_t>(std::distance(fields.begin(), fields.end())) > limits.max_header_lines)
    return fail_fast(s, 431, "Request Header Fields Too Large", "request head too large");
  if (!transfer_encoding_acceptable(fields, fields.version()))
    return fail_fast(
        s, 400, "Bad Request",
        "malformed request: " + bhttp::make_error_code(bhttp::error::bad_transfer_encoding).message());
  s.client_keeps_alive = parser.keep_alive();
  if (parser.is_done()) {
    s.body = Session::Body::None;
    s.head = std::move(parser.release().base());
    s.head_parser.reset();
  } else {
    // The body parser takes the parser over later; the head stays here for the handler.
    s.body = Session::Body::Unread;
    s.head = parser.get().base();
  }
  s.phase = Session::Phase::Queued;
  ready.push_back(sessions.at(s.key));
}

void Server::Impl::fail_fast(Session& s, unsigned status, std::string_view reason, std::string_view message) {
  const std::string answer = fixed_answer(status, reason, message);
  // A fresh or idle socket takes a short answer whole; one that does not is not waited for.
  const ssize_t n = ::send(s.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  if (n != static_cast<ssize_t>(answer.size())) return close(s);
  linger(s);
}

// Waits for the next request on a kept-alive connection; one already read is taken at once.
void Server::Impl::begin_head(Session& s) {
  s.phase = Session::Phase::Head;
  s.answered = true;
  s.body = Session::Body::None;
  s.body_parser.reset();
  s.head_parser.emplace();
  s.head_parser->header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
  s.head_parser->body_limit(boost::none);
  s.head_bytes = s.pending().size();
  s.head_started = false;
  s.phase_start = now;
  set_deadline(s, now + limits.idle_timeout);
  advance_head(s);
}

// Ends the connection without losing the answer: closing with unread input would reset it and
// the client could lose what was just sent. Reads and drops what still comes, for a little while.
void Server::Impl::linger(Session& s) {
  if (s.phase != Session::Phase::Lingering) {
    --active;
    ++lingering_count;
    while (!lingering.empty()) {
      const auto front = lingering.front().lock();
      if (front && front->phase == Session::Phase::Lingering) break;
      lingering.pop_front();
    }
    lingering.push_back(sessions.at(s.key));
  }
  s.phase = Session::Phase::Lingering;
  s.in.clear();
  s.in_pos = 0;
  s.head_parser.reset();
  s.body_parser.reset();
  ::shutdown(s.fd, SHUT_WR);
  set_deadline(s, now + kLingerTime);
  s.maybe_more = true;
  drain(s);
  // Too many answered connections still closing: the oldest go first.
  while (lingering_count > linger_cap && !lingering.empty()) {
    auto oldest = lingering.front().lock();
    lingering.pop_front();
    if (oldest && oldest->phase == Session::Phase::Lingering) close(*oldest);
  }
}

void Server::Impl::drain(Session& s) {
  while (s.maybe_more && s.phase == Session::Phase::Lingering) {
    const ssize_t n = ::recv(s.fd, scratch.data(), scratch.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      s.maybe_more = false;
      return;
    }
    if (n <= 0) return close(s);
    s.drained += static_cast<std::size_t>(n);
    if (s.drained > kLingerBytes) return close(s);
  }
}

void Server::Impl::close(Session& s) {
  if (s.phase == Session::Phase::Closed) return;
  if (s.phase == Session::Phase::Lingering)
    --lingering_count;
  else
    --active;
  s.phase = Session::Phase::Closed;
  ::close(s.fd);  // leaves the epoll set with it
  s.fd = -1;
  sessions.erase(s.key);
}

void Server::Impl::sweep() {
  auto next = Clock::time_point::max();
  std::vector<std::shared_ptr<Session>> expired;
  for (const auto& [key, s] : sessions) {
    if (s->phase != Session::Phase::Head && s->phase != Session::Phase::Lingering) continue;
    if (s->deadline <= now)
      expired.push_back(s);
    else
      next = std::min(next, s->deadline);
  }
  // A head that ran out of time, an idle connection, a closing one whose client never closed.
  for (const auto& s : expired) close(*s);
  next_sweep = next == Clock::time_point::max() ? next : std::max(next, now + kSweepGranularity);
}

// ---------------------------------------------------------------------------------------------

Request::Request(std::shared_ptr<Server> server, std::shared_ptr<Session> session)
    : server_(std::move(server)), session_(std::move(session)) {}

Request::~Request() {
  // A request dropped without an answer ends its connection: the client is not left waiting.
  if (session_ && session_->phase == Session::Phase::Handling) server_->impl_->close(*session_);
}

Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;

// The head is read here while the server's thread leaves the session alone: it waits for this
// thread's next call.
std::string_view Request::method() const {
  const auto m = session_->head.method_string();
  return {m.data(), m.size()};
}
std::string_view Request::target() const {
  const auto t = session_->head.target();
  return {t.data(), t.size()};
}
unsigned Request::version() const { return session_->head.version(); }

// Names match in any letter case, and of repeated headers the first is returned; header_count
// tells whether there are more. The view points into the session's head.
std::optional<std::string_view> Request::header(std::string_view name) const {
  const auto it = session_->head.find(beast::string_view(name.data(), name.size()));
  if (it == session_->head.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

std::size_t Request::header_count(std::string_view name) const {
  return session_->head.count(beast::string_view(name.data(), name.size()));
}

std::optional<std::uint64_t> Request::content_length() const {
  const auto it = session_->head.find(bhttp::field::content_length);
  if (it == session_->head.end()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : it->value()) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
      return std::numeric_limits<std::uint64_t>::max();
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::expected<std::string, error::IoError> Request::read_body(std::size_t limit) {
  Session& s = *session_;
  Server::Impl& server = *server_->impl_;
  using Body = Session::Body;
  if (s.phase != Session::Phase::Handling) return std::unexpected(error::IoError::other("connection closed"));
  if (s.body == Body::None) {
    s.body = Body::Complete;
    return std::string();
  }
  if (s.body != Body::Unread) return std::unexpected(error::IoError::other("body already read"));
  const auto stopping = [] { return std::unexpected(error::IoError::other("the server is stopping")); };
  if (server.stopping.load()) {
    s.body = Body::Incomplete;
    return stopping();
  }
  s.body = Body::Incomplete;  // until the whole body is in
  s.body_parser.emplace(std::move(*s.head_parser));
  s.head_parser.reset();
  auto& parser = *s.body_parser;
  parser.body_limit(boost::none);
  parser.get().body().cap = limit;
  const auto body_deadline = Clock::now() + server.limits.body_timeout;

  const auto expect = s.head.find(bhttp::field::expect);
  if (s.head.version() == 11 && expect != s.head.end() && beast::iequals(expect->value(), "100-continue")) {
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    const auto until = std::min(Clock::now() + server.limits.write_timeout, body_deadline);
    if (auto sent = send_all(s.fd, {kContinue, {}}, until); !sent) return std::unexpected(sent.error());
  }

  auto& value = parser.get().body();
  for (;;) {
    const std::string_view data = s.pending();
    if (!data.empty()) {
      beast::error_code ec;
      const std::size_t used = parser.put(asio::const_buffer(data.data(), data.size()), ec);
      s.consume(used);
      if (!ec && parser.is_done()) {
        s.body = Body::Complete;
        return std::move(value.data);
      }
      if (ec && value.cut) return std::move(value.data);
      if (ec && ec != bhttp::error::need_more) return std::unexpected(io_error(ec));
      if (!ec && used > 0) continue;
    }
    const ssize_t n = server.read_some(s);
    if (n > 0) continue;
    if (n == 0) {
      beast::error_code ec;
      parser.put_eof(ec);
      if (!ec && parser.is_done()) {
        s.body = Body::Complete;
        return std::move(value.data);
      }
      return std::unexpected(io_error(ec ? ec : beast::error_code(bhttp::error::partial_message)));
    }
    if (n == -2) return std::unexpected(error::IoError::from_errno(errno));
    const auto until = std::min(Clock::now() + server.limits.read_timeout, body_deadline);
    switch (wait_for(s.fd, POLLIN, until, server.wake_fd)) {
      case Wait::Ready:
        break;
      case Wait::TimedOut:
        return std::unexpected(error::IoError::timed_out());
      case Wait::Stopping:
        return stopping();
      case Wait::Failed:
        return std::unexpected(error::IoError::from_errno(errno));
    }
  }
}

std::expected<void, error::IoError> Request::respond(
    unsigned status, const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
  Session& s = *session_;
  Server::Impl& server = *server_->impl_;
  if (s.phase != Session::Phase::Handling) return std::unexpected(error::IoError::other("connection closed"));
  const bool keep = s.client_keeps_alive &&
                    (s.body == Session::Body::None || s.body == Session::Body::Complete) &&
                    !server.stopping.load();
  const unsigned version = s.head.version();
  std::string head =
      fmt::format("HTTP/{}.{} {} {}\r\n", version / 10, version % 10, status,
                  std::string_view(bhttp::obsolete_reason(static_cast<bhttp::status>(status))));
  for (const auto& [name, value] : headers)
    fmt::format_to(std::back_inserter(head), "{}: {}\r\n", name, value);
  // 1xx, 204 and 304 answers carry neither a body nor its length.
  const bool bodiless = status == 204 || status == 304 || (status >= 100 && status < 200);
  if (bodiless) body.clear();
  if (!bodiless) fmt::format_to(std::back_inserter(head), "Content-Length: {}\r\n", body.size());
  if (!keep)
    head += "Connection: close\r\n";
  else if (version < 11)
    head += "Connection: keep-alive\r\n";
  head += "\r\n";
  if (s.head.method() == bhttp::verb::head) body.clear();

  auto sent = send_all(s.fd, {head, body}, Clock::now() + server.limits.write_timeout);
  server.now = Clock::now();
  if (!sent) {
    server.close(s);
    return sent;
  }
  if (keep)
    server.begin_head(s);
  else
    server.linger(s);
  return {};
}

// ---------------------------------------------------------------------------------------------

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() = default;

std::expected<std::shared_ptr<Server>, std::string> Server::listen(std::uint16_t port, ServerLimits limits) {
  auto impl = std::make_unique<Impl>(limits);
  const auto fail = [] { return std::unexpected(error::os_error_text(errno)); };

  // Half of the descriptors the process may open at most: the rest is the spool's, the printers'
  // and the application's.
  rlimit nofile{};
  std::size_t fd_room = 512;
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0)
    fd_room = nofile.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::size_t>::max() / 2
                                               : static_cast<std::size_t>(nofile.rlim_cur) / 2;
  impl->cap = std::max<std::size_t>(1, std::min(limits.max_connections, fd_room / 5 * 4));
  impl->linger_cap = std::max<std::size_t>(16, std::min(limits.max_connections, fd_room) / 5);

  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return fail();
  // A port left in TIME_WAIT by a stopped interface can be bound again at once; a port another
  // program listens on still cannot.
  const int one = 1;
  if (::setsockopt(impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail();
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl->listen_fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) return fail();
  if (::listen(impl->listen_fd, SOMAXCONN) != 0) return fail();
  socklen_t length = sizeof impl->bound;
  if (::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&impl->bound), &length) != 0) return fail();

  impl->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (impl->epoll_fd < 0) return fail();
  impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->wake_fd < 0) return fail();
  for (const auto& [fd, key] :
       {std::pair{impl->listen_fd, kListenerKey}, std::pair{impl->wake_fd, kWakeKey}}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = key;
    if (::epoll_ctl(impl->epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) return fail();
  }
  return std::shared_ptr<Server>(new Server(std::move(impl)));
}

std::string Server::address() const {
  std::array<char, INET_ADDRSTRLEN> text{};
  ::inet_ntop(AF_INET, &impl_->bound.sin_addr, text.data(), text.size());
  return fmt::format("{}:{}", text.data(), port());
}
std::uint16_t Server::port() const { return ntohs(impl_->bound.sin_port); }
bool Server::bound_to_ip() const { return impl_->bound.sin_family == AF_INET; }
std::size_t Server::max_connections() const { return impl_->cap; }

std::optional<Request> Server::next() {
  Impl& impl = *impl_;
  for (;;) {
    if (impl.stopping.load()) return std::nullopt;
    if (!impl.ready.empty()) {
      auto s = std::move(impl.ready.front());
      impl.ready.pop_front();
      // A queued request whose connection ended is still handled: its answer fails to send.
      s->phase = Session::Phase::Handling;
      return Request(shared_from_this(), std::move(s));
    }
    impl.serve_once();
  }
}

void Server::unblock() {
  impl_->stopping.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(impl_->wake_fd, &one, sizeof one);
}

}  // namespace zarvo_core::http
