// One websocket connection in the back office's realtime protocol, on Boost.Beast over Asio (TLS
// through asio::ssl). Every wait runs the connection's own io_context in short slices, so a
// cleared `running` flag or the keep-alive watchdog is seen within a slice and no read is ever
// cut in the middle of a frame: a read stays pending across slices until a whole message is in.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "api/protocol.hpp"
#include "api/supervisor.hpp"
#include "base/error.hpp"
#include "base/url.hpp"
#include "logs/log.hpp"

namespace zarvo_core::api::subscription {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = logs::targets::kApiSubscription;
// Messages larger than this end the connection instead of filling memory.
constexpr std::size_t kMessageLimit = 16u << 20;
// How often `running` is looked at while waiting; well inside the Part's half second.
constexpr auto kSlice = std::chrono::milliseconds(100);
// What an orderly end may spend on the stop frame and the close before the socket is dropped.
constexpr auto kGoodbye = std::chrono::milliseconds(200);
constexpr int kMaxRedirects = 3;

// Where a websocket address points.
struct Target {
  bool tls = false;
  std::string authority;  // the Host header: as api_host reads it, port included
  std::string host;       // for the lookup, SNI and the certificate check
  std::string port;
  std::string resource;  // path and query
};

std::expected<Target, ApiError> parse_target(std::string_view address) {
  Target t;
  std::string_view rest;
  if (address.starts_with("wss://")) {
    t.tls = true;
    rest = address.substr(6);
  } else if (address.starts_with("ws://")) {
    rest = address.substr(5);
  } else {
    return std::unexpected(
        ApiError::config("building handshake request: the address is not ws:// or wss://"));
  }
  auto authority = protocol::api_host(address);
  if (!authority)
    return std::unexpected(ApiError::config("building handshake request: the address has no host"));
  t.authority = *authority;
  auto parts = url::split_authority(t.authority);
  if (!parts || parts->host.empty())
    return std::unexpected(ApiError::config("building handshake request: invalid host or port"));
  t.host = parts->host;
  t.port = std::to_string(parts->port.value_or(t.tls ? 443 : 80));
  std::string_view after = rest.substr(t.authority.size());
  t.resource = after.starts_with('/') ? std::string(after) : "/" + std::string(after);
  return t;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// A redirect is followed only to the same host and never from wss to ws: the token travels in
// the address and in the start frame.
std::expected<Target, ApiError> redirect_target(const Target& from, std::string_view location) {
  if (location.starts_with('/') && !location.starts_with("//")) {
    Target to = from;
    to.resource = std::string(location);
    return to;
  }
  std::string address;
  if (location.starts_with("https://"))
    address = "wss://" + std::string(location.substr(8));
  else if (location.starts_with("http://"))
    address = "ws://" + std::string(location.substr(7));
  else if (location.starts_with("wss://") || location.starts_with("ws://"))
    address = std::string(location);
  else
    return std::unexpected(ApiError::network("websocket connect: redirect to an unusable address refused"));
  auto to = parse_target(address);
  if (!to)
    return std::unexpected(ApiError::network("websocket connect: redirect to an unusable address refused"));
  if (from.tls && !to->tls)
    return std::unexpected(ApiError::network("websocket connect: redirect from wss to ws refused"));
  if (lower(to->host) != lower(from.host))
    return std::unexpected(ApiError::network("websocket connect: redirect to another host refused"));
  return to;
}

std::string describe(const beast::error_code& ec) {
  if (ec == beast::error::timeout || ec == net::error::timed_out) return "connection timed out";
  if (ec.category() == boost::system::system_category()) return error::os_error_text(ec.value());
  return ec.message();
}

// Seconds with their fraction and the unit, as a duration's debug form reads: "150.4s".
std::string debug_duration(Clock::duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  std::string s = fmt::format("{}.{:09}", ns / 1000000000, ns % 1000000000);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + "s";
}

bool is_ip_literal(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// The state of one asynchronous operation, shared with its handler so that an operation
// abandoned at a stop never writes into a finished frame of ours.
struct Op {
  bool done = false;
  beast::error_code ec;
};

class Driver {
 public:
  enum class End { Done, Stopped, TimedOut };

  Driver(net::io_context& io, const std::atomic<bool>& running) : io_(io), running_(running) {}

  // Runs the connection's handlers until `op` is done, `running` reads false (when watched) or
  // the deadline passes.
  End until(const Op& op, Clock::time_point deadline, bool watch_running = true) {
    while (!op.done) {
      if (watch_running && !running_.load()) return End::Stopped;
      const auto now = Clock::now();
      if (now >= deadline) return End::TimedOut;
      if (io_.stopped()) io_.restart();
      io_.run_one_for(std::min<Clock::duration>(kSlice, deadline - now));
    }
    return End::Done;
  }

 private:
  net::io_context& io_;
  const std::atomic<bool>& running_;
};

auto completes(const std::shared_ptr<Op>& op) {
  return [op](beast::error_code ec, auto&&...) {
    op->ec = ec;
    op->done = true;
  };
}

struct Stopped {};
using Opened = std::variant<std::monostate, Target, ApiError, Stopped>;  // open, redirect, failure, stop

class Connection {
 public:
  Connection(const StreamSession& session, StreamSpec spec, const std::string& graphql_host, StreamSink& sink,
             const std::atomic<bool>& running, const Timing& timing)
      : session_(session),
        spec_(spec),
        graphql_host_(graphql_host),
        sink_(sink),
        running_(running),
        timing_(timing),
        secrets_{session.token} {}

  std::expected<void, ApiError> run(Target target) {
    for (int redirects = 0;; ++redirects) {
      std::variant<std::expected<void, ApiError>, Target> outcome =
          target.tls ? attempt<true>(target) : attempt<false>(target);
      if (auto* done = std::get_if<std::expected<void, ApiError>>(&outcome)) return std::move(*done);
      if (redirects == kMaxRedirects)
        return std::unexpected(ApiError::network("websocket connect: too many redirects"));
      target = std::get<Target>(std::move(outcome));
    }
  }

 private:
  template <bool Tls>
  using Socket = std::conditional_t<Tls, websocket::stream<beast::ssl_stream<beast::tcp_stream>>,
                                    websocket::stream<beast::tcp_stream>>;

  template <bool Tls>
  std::variant<std::expected<void, ApiError>, Target> attempt(const Target& target) {
    net::io_context io(1);
    Driver driver(io, running_);
    ssl::context tls(ssl::context::tls_client);
    std::optional<Socket<Tls>> ws;
    if constexpr (Tls) {
      beast::error_code ec;
      tls.set_default_verify_paths(ec);
      tls.set_verify_mode(ssl::verify_peer);
      ws.emplace(io, tls);
    } else {
      ws.emplace(io);
    }
    Opened opened = open<Tls>(*ws, io, driver, target);
    if (std::holds_alternative<Stopped>(opened)) return std::expected<void, ApiError>{};
    if (auto* e = std::get_if<ApiError>(&opened)) return std::unexpected(std::move(*e));
    if (auto* to = std::get_if<Target>(&opened)) return std::move(*to);
    return session<Tls>(*ws, driver);
  }

  template <bool Tls>
  Opened open(Socket<Tls>& ws, net::io_context& io, Driver& driver, const Target& t) {
    const auto deadline = Clock::now() + timing_.connect_limit;
    auto failed = [](const beast::error_code& ec) {
      return ApiError::network("websocket connect: " + describe(ec));
    };
    auto wait = [&](const Op& op) -> std::optional<Opened> {
      switch (driver.until(op, deadline)) {
        case Driver::End::Stopped:
          return Opened(Stopped{});
        case Driver::End::TimedOut:
          return Opened(ApiError::network("websocket connect: connection timed out"));
        case Driver::End::Done:
          break;
      }
      if (op.ec) return Opened(failed(op.ec));
      return std::nullopt;
    };

    tcp::resolver resolver(io);
    auto resolved = std::make_shared<Op>();
    auto results = std::make_shared<tcp::resolver::results_type>();
    resolver.async_resolve(t.host, t.port,
                           [resolved, results](beast::error_code ec, tcp::resolver::results_type r) {
                             resolved->ec = ec;
                             *results = std::move(r);
                             resolved->done = true;
                           });
    if (auto r = wait(*resolved)) return *r;

    auto connected = std::make_shared<Op>();
    beast::get_lowest_layer(ws).async_connect(*results, completes(connected));
    if (auto r = wait(*connected)) return *r;

    if constexpr (Tls) {
      auto& stream = ws.next_layer();
      if (!is_ip_literal(t.host)) SSL_set_tlsext_host_name(stream.native_handle(), t.host.c_str());
      stream.set_verify_callback(ssl::host_name_verification(t.host));
      auto shaken = std::make_shared<Op>();
      stream.async_handshake(ssl::stream_base::client, completes(shaken));
      if (auto r = wait(*shaken)) return *r;
    }

    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(http::field::sec_websocket_protocol, "graphql-ws");
      req.erase(http::field::user_agent);
    }));
    ws.read_message_max(kMessageLimit);
    auto upgraded = std::make_shared<Op>();
    auto response = std::make_shared<websocket::response_type>();
    ws.async_handshake(*response, t.authority, t.resource, completes(upgraded));
    switch (driver.until(*upgraded, deadline)) {
      case Driver::End::Stopped:
        return Stopped{};
      case Driver::End::TimedOut:
        return ApiError::network("websocket connect: connection timed out");
      case Driver::End::Done:
        break;
    }
    if (upgraded->ec == websocket::error::upgrade_declined) {
      const unsigned status = response->result_int();
      // An expired token is refused at the upgrade by some servers: that is a rejected token too.
      if (status == 401 || status == 403) return ApiError::unauthorized();
      if (status >= 300 && status < 400) {
        auto location = response->find(http::field::location);
        if (location != response->end()) {
          auto to = redirect_target(t, std::string_view(location->value().data(), location->value().size()));
          if (!to) return to.error();
          return *to;
        }
      }
      return ApiError::network(
          fmt::format("websocket connect: the server answered HTTP {} to the upgrade", status));
    }
    if (upgraded->ec) return failed(upgraded->ec);
    return std::monostate{};
  }

  template <bool Tls>
  std::expected<void, ApiError> session(Socket<Tls>& ws, Driver& driver) {
    auto keepalive = std::make_shared<Clock::time_point>(Clock::now());
    // Pings are answered by Beast itself with a pong of the same payload; both keep us alive.
    ws.control_callback([keepalive](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) *keepalive = Clock::now();
    });
    ws.text(true);

    bool write_pending = false;
    struct Sent {
      Driver::End end;
      beast::error_code ec;
    };
    // Sends a text message; a stop in the middle leaves the write pending and ends the session.
    auto send = [&](const std::string& text, Clock::time_point deadline, bool watch) -> Sent {
      auto op = std::make_shared<Op>();
      auto payload = std::make_shared<std::string>(text);
      ws.async_write(net::buffer(*payload), [op, payload](beast::error_code ec, std::size_t) {
        op->ec = ec;
        op->done = true;
      });
      write_pending = true;
      auto end = driver.until(*op, deadline, watch);
      if (end == Driver::End::Done) write_pending = false;
      return {end, op->ec};
    };
    // Nothing when the message went out; otherwise how the session ends.
    auto send_or_end = [&](const std::string& text,
                           std::string_view what) -> std::optional<std::expected<void, ApiError>> {
      Sent sent = send(text, Clock::now() + timing_.connect_limit, true);
      switch (sent.end) {
        case Driver::End::Stopped:
          return std::expected<void, ApiError>{};
        case Driver::End::TimedOut:
          return std::unexpected(ApiError::network(fmt::format("{}: connection timed out", what)));
        case Driver::End::Done:
          break;
      }
      if (sent.ec) return std::unexpected(ApiError::network(fmt::format("{}: {}", what, describe(sent.ec))));
      return std::nullopt;
    };

    if (auto ended = send_or_end(protocol::connection_init(), "sending connection_init")) return *ended;

    const std::string id = new_subscription_id();
    bool subscribed = false;

    auto buffer = std::make_shared<beast::flat_buffer>();
    auto read = std::make_shared<Op>();
    auto start_read = [&] {
      read = std::make_shared<Op>();
      ws.async_read(*buffer, completes(read));
    };
    start_read();

    while (running_.load()) {
      const auto now = Clock::now();
      const auto elapsed = now - *keepalive;
      if (elapsed > timing_.keepalive)
        return std::unexpected(ApiError::network(
            fmt::format("no keepalive for {}; assuming the connection is dead", debug_duration(elapsed))));
      const auto watchdog_at = *keepalive + timing_.keepalive + std::chrono::nanoseconds(1);
      driver.until(*read, std::min<Clock::time_point>(now + timing_.wake, watchdog_at));
      if (!read->done) continue;

      if (read->ec) {
        if (read->ec == websocket::error::closed)
          return std::unexpected(ApiError::network("server closed the connection: " + render(ws.reason())));
        return std::unexpected(ApiError::network(describe(read->ec)));
      }
      *keepalive = Clock::now();
      const bool text = ws.got_text();
      std::string message = text ? beast::buffers_to_string(buffer->data()) : std::string();
      buffer->consume(buffer->size());
      start_read();
      if (!text) continue;

      if (spec_.frames_loggable && log_frames())
        logs::info(kTarget, "raw subscription frame", {{"frame", server_text(message, secrets_)}});
      auto frame = protocol::parse_message(message);
      if (!frame) {
        logs::warn(kTarget, "skipping unparseable frame",
                   {{"error", server_text(frame.error().message(), secrets_)}});
        continue;
      }
      if (std::holds_alternative<protocol::ConnectionAck>(*frame)) {
        auto start =
            protocol::start_message(id, spec_.query, session_.variables, session_.token, graphql_host_);
        if (auto ended = send_or_end(start, "sending subscription")) return *ended;
      } else if (std::holds_alternative<protocol::StartAck>(*frame)) {
        sink_.connected(session_.scope);
        subscribed = true;
      } else if (auto* data = std::get_if<protocol::Data>(&*frame)) {
        auto record = protocol::data_field(data->data, spec_.field);
        if (!record) {
          logs::warn(kTarget, "data frame missing its field", {{"error", record.error().message()}});
        } else if (auto taken = sink_.item(record->get()); !taken) {
          logs::warn(kTarget, "skipping an item that would not decode",
                     {{"error", server_text(taken.error().message(), secrets_)}});
        }
      } else if (auto* error = std::get_if<protocol::Error>(&*frame)) {
        if (error->unauthorized) return std::unexpected(ApiError::unauthorized());
        logs::warn(kTarget, "server reported a non-fatal error",
                   {{"message", server_text(error->message, secrets_)}});
      } else if (auto* other = std::get_if<protocol::Other>(&*frame)) {
        logs::debug(kTarget, "ignoring unrecognised frame", {{"kind", server_text(other->kind, secrets_)}});
      }
    }

    // Orderly end: the stop frame when subscribed, then the close handshake, not awaited beyond a
    // short budget. A write left pending by the stop forbids both.
    if (write_pending) return {};
    const auto goodbye = Clock::now() + kGoodbye;
    if (subscribed) send(protocol::stop_message(id), goodbye, false);
    if (write_pending) return {};
    auto closed = std::make_shared<Op>();
    ws.async_close(websocket::close_reason{}, completes(closed));
    driver.until(*closed, goodbye, false);
    return {};
  }

  // How a close frame reads in an error: "code 1000, reason \"bye\"", or "None" without one.
  std::string render(const websocket::close_reason& reason) const {
    if (reason.code == websocket::close_code::none) return "None";
    return fmt::format("code {}, reason \"{}\"", static_cast<unsigned>(reason.code),
                       server_text(std::string_view(reason.reason.data(), reason.reason.size()), secrets_));
  }

  const StreamSession& session_;
  StreamSpec spec_;
  const std::string& graphql_host_;
  StreamSink& sink_;
  const std::atomic<bool>& running_;
  const Timing& timing_;
  const std::string secrets_[1];
};

}  // namespace

std::expected<void, ApiError> connect_and_run(const std::string& websocket_url, const StreamSession& session,
                                              StreamSpec spec, const std::string& graphql_host,
                                              StreamSink& sink, const std::atomic<bool>& running,
                                              const Timing& timing) {
  auto target = parse_target(websocket_url);
  if (!target) return std::unexpected(target.error());
  // The address and the start frame carry the token: plain ws only to this machine.
  if (!target->tls && !url::is_loopback_host(target->host))
    return std::unexpected(ApiError::config(
        fmt::format("`{}` would send credentials without TLS; use https://", target->authority)));
  Connection connection(session, spec, graphql_host, sink, running, timing);
  return connection.run(std::move(*target));
}

}  // namespace zarvo_core::api::subscription
