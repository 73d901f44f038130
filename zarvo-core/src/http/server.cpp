/*
 * Runs an HTTP/1 server on the loopback interface with two threads. The server's own thread does
 * the socket work: it accepts connections, reads heads and enforces time limits. A finished head
 * is queued, and the caller's thread picks it up with Server::next as a Request. Reading the body
 * and answering are posted back to the server's thread while the caller blocks on a future, so the
 * two do not work on a session at the same time. Once an answer is written, the session either
 * reads its next head or is wound down.
 */
#include "http/server.hpp"

#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "http/pipeline.hpp"

namespace zarvo_core::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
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

// Without the flag, a program started by this process would inherit the descriptor and could hold
// the port or connection open after it is closed here. The other descriptor flags are kept.
void set_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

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
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
      reason, body.size(), body);
}

}  // namespace

// One connection and the requests it carries in turn. The server's set, the pending handlers and
// the Request in the caller's hands each hold a reference, so the session outlives whichever lets
// go first. From enqueue until a call is posted back, the fields belong to the caller's thread.
struct Session : std::enable_shared_from_this<Session> {
  // Head covers both waiting for a request and reading its head; Waiting lasts from the hand-over
  // until the answer is written. Closing only sends and drains, and in Closed the socket is gone,
  // though cancelled handlers may still run and must check for it.
  enum class State { Head, Waiting, Closing, Closed };
  // Only None and Complete leave the connection at the start of a next request, which write
  // requires before keeping it open.
  enum class Body { None, Unread, Complete, Incomplete };

  Session(Server::Impl& server, tcp::socket s);

  Server::Impl& server;
  tcp::socket socket;
  asio::steady_timer timer;
  std::uint64_t timer_generation = 0;
  bool timed_out = false;
  // A stop and a time limit both show up as a cancelled operation; this flag and timed_out tell
  // the body read which of them it was.
  bool aborted = false;
  // Kept across requests: bytes read beyond the end of one request are the beginning of the next.
  beast::flat_buffer buffer;
  std::optional<bhttp::request_parser<bhttp::empty_body>> head_parser;
  std::optional<bhttp::request_parser<CappedBody>> body_parser;
  // A copy, since the parser it came from is moved away when the body is read, while the views
  // given out by Request must stay valid until the answer.
  bhttp::request_header<> head;
  bool client_keeps_alive = false;
  State state = State::Head;
  Body body = Body::None;
  bool got_bytes = false;
  bool reading_body = false;
  Clock::time_point head_deadline{};
  Clock::time_point body_deadline{};
  std::string fixed;  // a fixed answer or the 100 Continue line while it is written
  std::optional<bhttp::response<bhttp::string_body>> response;
  std::optional<bhttp::response_serializer<bhttp::string_body>> serializer;
  std::array<char, 16384> drain{};
  std::size_t drained = 0;

  // Arms the time limit of the next operation; the operation is cancelled, not the connection
  // closed, so an answer can still be written after a body read timed out.
  void arm(Clock::time_point deadline) {
    // Cancelling cannot recall a timer handler that is already queued. If it was armed as
    // generation 5, disarm has moved the count to 6, so the late handler returns instead of
    // cancelling the operation that came next.
    const std::uint64_t generation = ++timer_generation;
    timed_out = false;
    timer.expires_at(deadline);
    timer.async_wait([self = shared_from_this(), generation](const beast::error_code& ec) {
      if (ec || generation != self->timer_generation) return;
      self->timed_out = true;
      beast::error_code ignored;
      self->socket.cancel(ignored);
    });
  }
  void disarm() {
    ++timer_generation;
    timer.cancel();
  }

  void read_head();
  void step_head();
  void on_head(beast::error_code ec, std::size_t n);
  void fail_fast(unsigned status, std::string_view reason, std::string_view message);
  void start_body(std::size_t limit, std::promise<std::expected<std::string, error::IoError>>& done);
  void step_body(std::promise<std::expected<std::string, error::IoError>>& done);
  void write(bhttp::response<bhttp::string_body> res, bool keep, bool head_only,
             std::promise<std::expected<void, error::IoError>>& done);
  void linger_close();
  void close();
};

struct Server::Impl {
  explicit Impl(ServerLimits l) : limits(l) {}

  ServerLimits limits;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_pause{io};
  tcp::endpoint bound;
  std::set<std::shared_ptr<Session>> sessions;  // the server's thread only
  std::thread thread;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Session>> ready;
  // Guarded by the lock, for the wait in next. The atomic below says the same to the server's
  // thread, which reads it without locking.
  bool stopping = false;
  std::atomic<bool> stopping_flag{false};

  void accept();
  void on_accept(beast::error_code ec, tcp::socket socket);
  void enqueue(std::shared_ptr<Session> s) {
    {
      std::lock_guard lock(mu);
      ready.push_back(std::move(s));
    }
    cv.notify_one();
  }
};

Session::Session(Server::Impl& s, tcp::socket sock) : server(s), socket(std::move(sock)), timer(s.io) {}

void Server::Impl::accept() {
  acceptor.async_accept(io, [this](beast::error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
}

void Server::Impl::on_accept(beast::error_code ec, tcp::socket socket) {
  // Closing the acceptor ends the chain of accepts: nothing is started again from here.
  if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (ec) {
    // Out of descriptors, most likely: give the open connections a moment to end.
    accept_pause.expires_after(std::chrono::milliseconds(50));
    // The destructor cancels this pause, and the error it then delivers keeps a new accept from
    // starting.
    accept_pause.async_wait([this](const beast::error_code& e) {
      if (!e) accept();
    });
    return;
  }
  set_cloexec(socket.native_handle());
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto session = std::make_shared<Session>(*this, std::move(socket));
  // Counted before the newcomer is added. A refused one joins the set as well, so that it is
  // tracked while its 503 goes out, and the set can exceed the limit for that time.
  if (sessions.size() >= limits.max_connections) {
    // Make room by dropping a connection that only waits for a next request; with none, the
    // newcomer is told to come back.
    auto idle = std::find_if(sessions.begin(), sessions.end(), [](const std::shared_ptr<Session>& s) {
      return s->state == Session::State::Head && !s->got_bytes;
    });
    if (idle != sessions.end()) {
      (*idle)->close();
    } else {
      sessions.insert(session);
      session->fail_fast(503, "Service Unavailable", "too many connections");
      accept();
      return;
    }
  }
  sessions.insert(session);
  session->read_head();
  accept();
}

void Session::read_head() {
  state = State::Head;
  // A parser handles a single message, so each request gets a new one.
  head_parser.emplace();
  head_parser->header_limit(static_cast<std::uint32_t>(server.limits.max_head_bytes));
  head_parser->body_limit(boost::none);  // the pipeline answers oversized declarations itself
  body_parser.reset();
  body = Body::None;
  got_bytes = buffer.size() > 0;
  // Bytes already taken into the buffer no longer make the socket readable. Waiting for it here
  // could let a complete pipelined request sit until the idle limit closes the connection.
  if (got_bytes) {
    head_deadline = Clock::now() + server.limits.head_timeout;
    return step_head();
  }
  // Idle until the first byte of the next request; from then on the whole head has its own
  // time limit, however slowly it trickles in.
  arm(Clock::now() + server.limits.idle_timeout);
  socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
    self->disarm();
    if (self->state == State::Closed) return;
    if (ec) return self->close();
    self->got_bytes = true;
    self->head_deadline = Clock::now() + self->server.limits.head_timeout;
    self->step_head();
  });
}

void Session::step_head() {
  // The deadline was fixed at the first byte and is reused for every piece, so sending a byte at a
  // time does not extend it.
  arm(head_deadline);
  bhttp::async_read_some(socket, buffer, *head_parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_head(ec, n); });
}

void Session::on_head(beast::error_code ec, std::size_t) {
  disarm();
  if (state == State::Closed) return;
  // Must come before the general parser test, which would match this error too and answer 400.
  if (ec == bhttp::error::header_limit) return fail_fast(431, "Request Header Fields Too Large", "request head too large");
  // Parser errors get an answer because the client is still there to read it. The two excluded
  // codes mean the connection ended, between requests or inside a head.
  if (ec && ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
    return fail_fast(400, "Bad Request", "malformed request: " + ec.message());
  if (ec) return close();  // the client left, or took too long
  if (!head_parser->is_header_done()) return step_head();

  const auto& fields = head_parser->get();
  // Exactly max_header_lines lines are still accepted.
  if (static_cast<std::size_t>(std::distance(fields.begin(), fields.end())) > server.limits.max_header_lines)
    return fail_fast(431, "Request Header Fields Too Large", "request head too large");
  head = head_parser->get().base();
  client_keeps_alive = head_parser->keep_alive();
  // A parser that is done at the end of the head has no body to wait for.
  body = head_parser->is_done() ? Body::None : Body::Unread;
  state = State::Waiting;
  // Has to be the last step: the caller's thread may take the session at once, and the lock in
  // enqueue is what makes the fields set above visible to it.
  server.enqueue(shared_from_this());
}

// Answers without involving the caller's thread, for connections that have no usable request. The
// text is kept in the session because the asynchronous write only refers to it.
void Session::fail_fast(unsigned status, std::string_view reason, std::string_view message) {
  state = State::Closing;
  fixed = fixed_answer(status, reason, message);
  arm(Clock::now() + server.limits.write_timeout);
  asio::async_write(socket, asio::buffer(fixed), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->disarm();
    if (ec) return self->close();
    self->linger_close();
  });
}

// Runs on the server's thread. The promise lives in the frame of the blocked read_body, so each
// path must set it once and leave it alone afterwards.
void Session::start_body(std::size_t limit, std::promise<std::expected<std::string, error::IoError>>& done) {
  if (state == State::Closed) return done.set_value(std::unexpected(error::IoError::other("connection closed")));
  if (body == Body::None) {
    body = Body::Complete;
    return done.set_value(std::string());
  }
  if (body != Body::Unread) return done.set_value(std::unexpected(error::IoError::other("body already read")));
  if (server.stopping_flag.load()) {
    body = Body::Incomplete;
    return done.set_value(std::unexpected(error::IoError::other("the server is stopping")));
  }
  // The new parser continues where the head ended, with the fields already parsed. From here on
  // head_parser is empty, and the header lookup below uses the copy in head.
  body_parser.emplace(std::move(*head_parser));
  head_parser.reset();
  // Beast's own limit is switched off so that the cap decides; it would report an error without
  // the bytes kept so far.
  body_parser->body_limit(boost::none);
  body_parser->get().body().cap = limit;
  body_deadline = Clock::now() + server.limits.body_timeout;
  // Marks the session as one whose socket unblock may cancel.
  reading_body = true;
  aborted = false;
  const auto expect = head.find(bhttp::field::expect);
  // Such a client holds its body back until told to go on. The line is sent only now, when the
  // body is really wanted, and only to HTTP/1.1 clients, as 1.0 does not know it.
  if (head.version() == 11 && expect != head.end() && beast::iequals(expect->value(), "100-continue")) {
    fixed = "HTTP/1.1 100 Continue\r\n\r\n";
    arm(std::min(Clock::now() + server.limits.write_timeout, body_deadline));
    asio::async_write(socket, asio::buffer(fixed),
                      [self = shared_from_this(), &done](beast::error_code ec, std::size_t) {
                        self->disarm();
                        if (ec) {
                          self->reading_body = false;
                          self->body = Body::Incomplete;
                          return done.set_value(std::unexpected(self->timed_out ? error::IoError::timed_out()
                                                                                 : io_error(ec)));
                        }
                        self->step_body(done);
                      });
    return;
  }
  step_body(done);
}

void Session::step_body(std::promise<std::expected<std::string, error::IoError>>& done) {
  // Each read gets its own limit but never runs past the body's deadline: with 10 seconds per read
  // and 30 for the body, a read begun after 25 seconds has 5 left.
  arm(std::min(Clock::now() + server.limits.read_timeout, body_deadline));
  bhttp::async_read_some(
      socket, buffer, *body_parser, [self = shared_from_this(), &done](beast::error_code ec, std::size_t) {
        self->disarm();
        auto& value = self->body_parser->get().body();
        auto finish = [&](std::expected<std::string, error::IoError> r, Body state) {
          self->reading_body = false;
          self->body = state;
          done.set_value(std::move(r));
        };
        if (!ec && self->body_parser->is_done()) return finish(std::move(value.data), Body::Complete);
        // A body cut at the cap is handed over as a success holding its first cap bytes. Marking
        // it Incomplete makes write close the connection, since the rest is still on its way.
        if (ec && value.cut) return finish(std::move(value.data), Body::Incomplete);
        if (ec && self->aborted) return finish(std::unexpected(error::IoError::other("the server is stopping")), Body::Incomplete);
        if (ec && self->timed_out) return finish(std::unexpected(error::IoError::timed_out()), Body::Incomplete);
        if (ec) return finish(std::unexpected(io_error(ec)), Body::Incomplete);
        self->step_body(done);
      });
}

void Session::write(bhttp::response<bhttp::string_body> res, bool keep, bool head_only,
                    std::promise<std::expected<void, error::IoError>>& done) {
  if (state == State::Closed) return done.set_value(std::unexpected(error::IoError::other("connection closed")));
  // What is left of an unread or partly read body would be parsed as the head of the next request,
  // so the connection is kept only when the body is fully consumed.
  keep = keep && (body == Body::None || body == Body::Complete) && !server.stopping_flag.load();
  res.keep_alive(keep);
  if (!keep) res.set(bhttp::field::connection, "close");
  // The serializer refers to the response rather than owning it. Both stay in the session until
  // the write ends and are released in reverse order.
  response.emplace(std::move(res));
  serializer.emplace(*response);
  arm(Clock::now() + server.limits.write_timeout);
  auto on_written = [self = shared_from_this(), keep, &done](beast::error_code ec, std::size_t) {
    self->disarm();
    self->serializer.reset();
    self->response.reset();
    if (ec) {
      done.set_value(std::unexpected(self->timed_out ? error::IoError::timed_out() : io_error(ec)));
      return self->close();
    }
    done.set_value({});
    if (keep) return self->read_head();
    self->linger_close();
  };
  // A HEAD request gets the same headers, Content-Length included, without the body.
  if (head_only)
    bhttp::async_write_header(socket, *serializer, std::move(on_written));
  else
    bhttp::async_write(socket, *serializer, std::move(on_written));
}

// Ends the connection without losing the answer: closing with unread input would reset it and
// the client could lose what was just sent. Reads and drops what still comes, for a little while.
void Session::linger_close() {
  state = State::Closing;
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  arm(Clock::now() + std::chrono::seconds(2));
  socket.async_read_some(asio::buffer(drain), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->disarm();
    self->drained += n;
    // Draining ends when the client closes, when nothing arrives for two seconds, or after more
    // than 67,108,864 bytes (64 << 20).
    if (ec || self->drained > (64u << 20)) return self->close();
    self->linger_close();
  });
}

void Session::close() {
  if (state == State::Closed) return;
  // Set before the socket is closed, so a repeated close does nothing and the handlers cancelled
  // below find the session closed.
  state = State::Closed;
  disarm();
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  // Drops only the set's reference; the object lives on until its last handler has run.
  server.sessions.erase(shared_from_this());
}

// ---------------------------------------------------------------------------------------------

Request::Request(std::shared_ptr<Server> server, std::shared_ptr<Session> session)
    : server_(std::move(server)), session_(std::move(session)) {}
Request::~Request() = default;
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
    // Beyond this bound, ten times n plus a digit might not fit in 64 bits. The result then sticks
    // at the maximum, so an absurdly long number still reads as too large and does not wrap round
    // to a small one.
    if (n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::numeric_limits<std::uint64_t>::max();
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Blocks until the body is complete or the read has failed. It works once per request: a second
// call finds the body no longer Unread and gets "body already read".
std::expected<std::string, error::IoError> Request::read_body(std::size_t limit) {
  // A request without a body needs nothing from the server's thread, which leaves the
  // session alone while it is in hand here.
  if (session_->body == Session::Body::None) {
    session_->body = Session::Body::Complete;
    return std::string();
  }
  std::promise<std::expected<std::string, error::IoError>> done;
  auto result = done.get_future();
  asio::post(server_->impl_->io, [s = session_, limit, &done] { s->start_body(limit, done); });
  return result.get();
}

// Blocks until the answer is written or has failed. Whether the connection stays open is only the
// client's wish at this point; write has the final say.
std::expected<void, error::IoError> Request::respond(unsigned status,
                                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                                     std::string body) {
  bhttp::response<bhttp::string_body> res;
  res.version(version());
  res.result(status);
  for (const auto& [name, value] : headers) res.insert(name, value);
  // 1xx, 204 and 304 answers carry neither a body nor its length.
  const bool bodiless = status == 204 || status == 304 || (status >= 100 && status < 200);
  if (!bodiless) {
    res.content_length(body.size());
    res.body() = std::move(body);
  }
  const bool head_only = session_->head.method() == bhttp::verb::head;
  const bool keep = session_->client_keeps_alive;
  std::promise<std::expected<void, error::IoError>> done;
  auto result = done.get_future();
  asio::post(server_->impl_->io, [s = session_, res = std::move(res), keep, head_only, &done]() mutable {
    s->write(std::move(res), keep, head_only, done);
  });
  return result.get();
}

// ---------------------------------------------------------------------------------------------

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  // Posted so that the acceptor and the sessions are touched on the server's thread, as everywhere
  // else.
  asio::post(impl_->io, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->accept_pause.cancel();
    // Each close erases its session from the set, which would invalidate the loop's iterator, so
    // the loop runs over a copy.
    auto sessions = impl->sessions;
    for (const auto& s : sessions) s->close();
    impl->io.stop();
  });
  // Not joinable when listen failed to start the thread; the posted work then never runs and the
  // members are released directly.
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->sessions.clear();
  std::lock_guard lock(impl_->mu);
  impl_->ready.clear();
}

// Each step runs only while no error is set, so the message returned is that of the first step
// that failed.
std::expected<std::shared_ptr<Server>, std::string> Server::listen(std::uint16_t port, ServerLimits limits) {
  auto impl = std::make_unique<Impl>(limits);
  const tcp::endpoint where(asio::ip::address_v4::loopback(), port);
  beast::error_code ec;
  impl->acceptor.open(where.protocol(), ec);
  if (!ec) set_cloexec(impl->acceptor.native_handle());
  // A port left in TIME_WAIT by a stopped interface can be bound again at once; a port another
  // program listens on still cannot.
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(where, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(io_error(ec).message);
  // Read back from the socket: with port 0 the system picks the port, and this is where the real
  // number becomes known.
  impl->bound = impl->acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(io_error(ec).message);

  std::shared_ptr<Server> server(new Server(std::move(impl)));
  Impl* raw = server->impl_.get();
  // Queued before the thread starts, because run returns at once when there is nothing to wait
  // for.
  raw->accept();
  try {
    // The thread gets a plain pointer. A shared one would keep the server alive from its own
    // thread, and the destructor that ends that thread would never run.
    raw->thread = std::thread([raw] {
      pthread_setname_np(pthread_self(), "zarvo-http-io");
      raw->io.run();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("spawning http server thread: ") + e.what());
  }
  return server;
}

std::string Server::address() const {
  return impl_->bound.address().to_string() + ":" + std::to_string(impl_->bound.port());
}
std::uint16_t Server::port() const { return impl_->bound.port(); }
bool Server::bound_to_ip() const { return impl_->bound.address().is_v4() || impl_->bound.address().is_v6(); }

std::optional<Request> Server::next() {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->stopping || !impl_->ready.empty(); });
  // Stopping wins over queued sessions, which are dropped when the server is destroyed.
  if (impl_->stopping) return std::nullopt;
  auto s = std::move(impl_->ready.front());
  impl_->ready.pop_front();
  // The Request shares ownership of the server, whose thread it needs for reading the body and
  // answering.
  return Request(shared_from_this(), std::move(s));
}

void Server::unblock() {
  {
    std::lock_guard lock(impl_->mu);
    // Changed under the lock, so a thread in next cannot test the condition, miss the change and
    // then sleep through the notification.
    impl_->stopping = true;
  }
  impl_->stopping_flag.store(true);
  impl_->cv.notify_all();
  // Only body reads are cut short, as they could hold the caller for the whole body limit. An
  // answer being written is left to finish. A read that starts later sees the flag stored above
  // and fails in start_body.
  asio::post(impl_->io, [impl = impl_.get()] {
    for (const auto& s : impl->sessions) {
      if (!s->reading_body) continue;
      s->aborted = true;
      beast::error_code ignored;
      s->socket.cancel(ignored);
    }
  });
}

}  // namespace zarvo_core::http
