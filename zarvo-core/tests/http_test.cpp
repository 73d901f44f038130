// The local print interface's server and request pipeline, through real sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "http/pipeline.hpp"
#include "http/serve.hpp"
#include "logs/capture.hpp"
#include "support/http_client.hpp"
#include "support/local_interface.hpp"

using namespace zarvo_core;
using namespace std::chrono_literals;
using zarvo_test::http_exchange;
using zarvo_test::http_request;
using zarvo_test::HttpConnection;
using zarvo_test::LocalInterface;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

// With a token set, a request needs it in the Authorization header; preflights are the exception,
// as the token test shows.
http::HttpConfig with_token(std::string token) {
  auto c = zarvo_test::test_http_config();
  c.token = std::move(token);
  return c;
}

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// span.
std::chrono::milliseconds since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t);
}

// A non-blocking connection to the interface, for tests that hold hundreds at once.
struct RawSocket {
  explicit RawSocket(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
      ::close(fd);
      fd = -1;
    }
  }
  ~RawSocket() {
    if (fd >= 0) ::close(fd);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  int fd = -1;
  std::string sent;
  std::string received;
  bool ended = false;  // end of stream or reset
};

// Reads what each socket holds without waiting.
void collect(std::vector<std::unique_ptr<RawSocket>>& sockets) {
  for (auto& s : sockets) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(s->fd, buf, sizeof buf, 0);
      if (n > 0) {
        s->received.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) s->ended = true;
      break;
    }
  }
}

int status_of(const std::string& received) {
  if (!received.starts_with("HTTP/1.1 ") || received.size() < 12) return 0;
  return std::atoi(received.substr(9, 3).c_str());
}

// Makes room for as many open descriptors as the hard limit allows; the number now allowed.
std::size_t raise_descriptor_limit() {
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
  ::getrlimit(RLIMIT_NOFILE, &r);
  return r.rlim_cur == RLIM_INFINITY ? 1u << 20 : static_cast<std::size_t>(r.rlim_cur);
}

}  // namespace

TEST(OriginPolicy, OriginHostKeepsWhatIsWritten) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"http://localhost:3000", "localhost"}, {"http://[::1]", "[::1]"},
      {"http://[::1]:8080", "[::1]"},         {"http://host:", "host:"},
      {"https://a.b/path", "a.b/path"},       {"HTTP://LOCALHOST", "LOCALHOST"},
      {"localhost:3000", std::nullopt},       {"null", std::nullopt},
  };
  for (const auto& [origin, host] : cases) EXPECT_EQ(http::origin_host(origin), host) << origin;
}

TEST(OriginPolicy, LoopbackHostsAndListedOrigins) {
  http::HttpConfig none = http::HttpConfig::defaults();
  // The defaults may already list origins. Clearing them leaves the built-in loopback rule alone,
  // so the first expected column shows what passes without any list.
  none.allowed_origins.clear();
  http::HttpConfig listed = none;
  // The entry with a trailing slash has to match an origin without one. "null-ish" is there to
  // show that an entry does not match a mere part of itself, since "null" is refused below.
  listed.allowed_origins = {"http://127.0.0.2/", "null-ish", "https://pos.example.mn"};
  struct Case {
    std::optional<std::string> origin;
    bool with_empty_list;
    bool with_list;
  };
  const std::vector<Case> cases{
      {std::nullopt, true, true},
      {"http://localhost", true, true},
      {"https://localhost:8443", true, true},
      {"http://127.0.0.1:5173", true, true},
      {"file://[::1]", true, true},
      {"http://app.localhost:3000", true, true},
      {"http://LOCALHOST", false, false},
      {"http://localhost.evil.com", false, false},
      {"http://127.0.0.2", false, true},
      {"http://127.0.0.2:8080", false, true},
      {"https://127.0.0.2", false, false},
      {"https://pos.example.mn:444", false, true},
      {"http://pos.example.mn", false, false},
      {"null", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(none.allows_origin(c.origin), c.with_empty_list) << c.origin.value_or("(none)");
    EXPECT_EQ(listed.allows_origin(c.origin), c.with_list) << c.origin.value_or("(none)");
  }
  // Browsers send the text "null" for opaque origins, such as sandboxed frames. It passes here
  // because it is listed word for word.
  listed.allowed_origins = {"null"};
  EXPECT_TRUE(listed.allows_origin("null"));
}

TEST(Pipeline, BearerTokenMustMatchExactly) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {"Bearer s3cret", true},   {"bearer s3cret", false}, {"Bearer  s3cret", false}, {"Basic s3cret", false},
      {"Bearer s3cret2", false}, {"Bearer s3cre", false},  {"Bearer", false},         {std::nullopt, false},
  };
  for (const auto& [value, passes] : cases)
    EXPECT_EQ(http::bearer_matches(value, "s3cret"), passes) << value.value_or("(none)");
}

TEST(Pipeline, HostMustNameTheLoopbackInterface) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"localhost", true},
      {"localhost:5001", true},
      {"127.0.0.1:5001", true},
      {"[::1]:5001", true},
      {"[::1]", true},
      {"app.localhost:3000", true},
      {"LocalHost", true},
      {"evil.example", false},
      {"127.0.0.1.nip.io", false},
      {"localhost.evil.example", false},
      {"127.0.0.2", false},
      {"localhost:abc", false},
      {"", false},
  };
  for (const auto& [host, allowed] : cases) EXPECT_EQ(http::host_allowed(host, 1, 11), allowed) << host;
  EXPECT_FALSE(http::host_allowed(std::nullopt, 0, 11));
  EXPECT_TRUE(http::host_allowed(std::nullopt, 0, 10));
  EXPECT_FALSE(http::host_allowed("localhost", 2, 11));
}

TEST(LocalServer, OriginsThroughTheSocket) {
  LocalInterface api;
  // Allowed origins get their own origin back; refused ones a bare 403; no Origin, no CORS.
  auto allowed =
      http_exchange(api.port(), http_request("GET", "/health", {{"Origin", "http://app.localhost:3000"}}));
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.header("Access-Control-Allow-Origin"), "http://app.localhost:3000");
  EXPECT_EQ(allowed.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(allowed.header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  EXPECT_EQ(allowed.header("Vary"), "Origin");

  logs::Capture cap;
  auto refused =
      http_exchange(api.port(), http_request("GET", "/health", {{"Origin", "http://evil.example"}}));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"error":"origin not allowed"})");
  EXPECT_FALSE(refused.has_header("Access-Control-Allow-Origin"));
  ASSERT_EQ(cap.count("rejected: origin not allowed"), 1u);
  EXPECT_EQ(cap.find("rejected: origin not allowed")[0].field("origin"), R"(Some("http://evil.example"))");

  auto plain = http_exchange(api.port(), http_request("GET", "/health"));
  EXPECT_EQ(plain.status, 200);
  EXPECT_FALSE(plain.has_header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(plain.has_header("Vary"));
}

TEST(LocalServer, HostsThatAreNotLoopbackNamesAreRefusedFirst) {
  LocalInterface api(with_token("s3cret"));
  struct Case {
    std::string request;
    int status;
  };
  const std::vector<Case> cases{
      {http_request("GET", "/health", {{"Host", "localhost:5001"}, {"Authorization", "Bearer s3cret"}}), 200},
      {http_request("GET", "/health", {{"Host", "[::1]:5001"}, {"Authorization", "Bearer s3cret"}}), 200},
      {http_request("GET", "/health", {{"Host", "rebound.example:5001"}, {"Authorization", "Bearer s3cret"}}),
       403},
      // Even a preflight and a request from an allowed origin.
      {http_request("OPTIONS", "/print", {{"Host", "rebound.example"}, {"Origin", "http://localhost"}}), 403},
      {http_request("GET", "/health", {{"Host", ""}, {"Authorization", "Bearer s3cret"}}), 403},
      {http_request("GET", "/health", {{"Host", ""}, {"Authorization", "Bearer s3cret"}}, {}, "HTTP/1.0"),
       200},
      {"GET /health HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\nAuthorization: Bearer "
       "s3cret\r\n\r\n",
       403},
  };
  for (const auto& c : cases) {
    auto r = http_exchange(api.port(), c.request);
    EXPECT_EQ(r.status, c.status) << c.request;
    if (c.status == 403) {
      EXPECT_EQ(r.body, R"({"error":"host not allowed"})");
      EXPECT_FALSE(r.has_header("Access-Control-Allow-Origin"));
    }
  }
}

TEST(LocalServer, TokensPreflightsAndTheOrderOfChecks) {
  LocalInterface api(with_token("s3cret"));
  const auto port = api.port();
  const std::vector<std::pair<Headers, int>> cases{
      {{{"Authorization", "Bearer s3cret"}}, 200},
      {{{"Authorization", "bearer s3cret"}}, 401},
      {{{"Authorization", "Bearer  s3cret"}}, 401},
      {{{"Authorization", "Basic s3cret"}}, 401},
      {{{"Authorization", "Bearer wrong"}}, 401},
      {{}, 401},
      // The origin is checked before the token.
      {{{"Origin", "http://evil.example"}}, 403},
  };
  for (const auto& [headers, status] : cases) {
    auto r = http_exchange(port, http_request("GET", "/health", headers));
    EXPECT_EQ(r.status, status);
    if (status == 401) {
      EXPECT_EQ(r.body, R"({"error":"unauthorized"})");
    }
  }
  // Preflights pass without a token on any path; only an allowed origin gets CORS headers.
  auto pre = http_exchange(
      port, http_request("OPTIONS", "/anything",
                         {{"Origin", "http://localhost:3000"}, {"Access-Control-Request-Method", "POST"}}));
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.header("Content-Type"), "application/json");
  EXPECT_FALSE(pre.has_header("Content-Length"));
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "http://localhost:3000");
  auto refused = http_exchange(port, http_request("OPTIONS", "/print", {{"Origin", "http://evil.example"}}));
  EXPECT_EQ(refused.status, 204);
  EXPECT_FALSE(refused.has_header("Access-Control-Allow-Origin"));
}

TEST(LocalServer, RoutesMatchMethodAndPathExactly) {
  LocalInterface api;
  const std::vector<std::tuple<std::string, std::string, int>> cases{
      {"GET", "/", 200},        {"GET", "/health", 200},   {"GET", "/health?verbose=1", 200},
      {"GET", "/health/", 404}, {"GET", "/Health", 404},   {"POST", "/health", 404},
      {"PUT", "/print", 404},   {"DELETE", "/print", 404}, {"GET", "/print", 404},
      {"GET", "/nowhere", 404},
  };
  for (const auto& [method, target, status] : cases) {
    auto r = http_exchange(api.port(), http_request(method, target));
    EXPECT_EQ(r.status, status) << method << " " << target;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    if (status == 404) {
      EXPECT_EQ(r.body, R"({"error":"no such endpoint"})");
    }
  }
  // HEAD is no GET here: 404, and as for any HEAD answer no body follows its head.
  HttpConnection c(api.port());
  ASSERT_TRUE(c.send(http_request("HEAD", "/health") + http_request("GET", "/health")));
  auto head = c.read_response(5s, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
  auto next = c.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST(LocalServer, BodyLimitsAndBodyErrors) {
  LocalInterface api;
  const auto port = api.port();
  {
    // Too large by declaration: refused unread, and the connection is not reused.
    HttpConnection c(port);
    ASSERT_TRUE(c.send("POST /log HTTP/1.1\r\nHost: localhost\r\nContent-Length: 8388609\r\n\r\n"));
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->body, R"j({"error":"body too large (8388609 bytes)"})j");
    EXPECT_EQ(r->header("Connection"), "close");
    EXPECT_TRUE(c.closed_by_peer());
  }
  {
    // Exactly 8 MiB is read and routed.
    const std::string prefix = R"({"message":")", suffix = R"("})";
    std::string body = prefix + std::string(8388608 - prefix.size() - suffix.size(), 'x') + suffix;
    // 8 MiB through the sanitizer build can take many seconds on a busy machine.
    auto r = http_exchange(port, http_request("POST", "/log", {}, body), std::chrono::seconds(60));
    EXPECT_EQ(r.status, 204);
  }
  auto invalid_utf8 = http_exchange(port, http_request("POST", "/log", {}, "{\"message\":\"\xff\xfe\"}"));
  EXPECT_EQ(invalid_utf8.status, 413);
  EXPECT_TRUE(invalid_utf8.body.starts_with(R"({"error":"could not read body: )")) << invalid_utf8.body;
  {
    // A chunked body ends where its last chunk says.
    HttpConnection c(port);
    const std::string order = R"({"id":"ch-1","createdAt":"2026-12-21T12:00:00+08:00","items":[]})";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", order.size() - 10);
    ASSERT_TRUE(c.send("POST /print HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       std::string(size) + "\r\n" + order.substr(0, order.size() - 10) + "\r\na\r\n" +
                       order.substr(order.size() - 10) + "\r\n0\r\n\r\n"));
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 202);
    EXPECT_EQ(r->body, R"({"queued":0,"orderId":"ch-1"})");
    EXPECT_FALSE(r->header("Connection") == "close");
  }
  {
    // A chunk cut short by the client's end of sending: the body cannot be read.
    HttpConnection c(port);
    ASSERT_TRUE(c.send(
        "POST /print HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n{\"id\":"));
    c.shutdown_sending();
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(r->body.starts_with(R"({"error":"could not read body: )")) << r->body;
    EXPECT_EQ(r->header("Connection"), "close");
  }
  {
    // A chunked body over 8 MiB is cut there; the rest is never read, so the connection closes.
    HttpConnection c(port);
    ASSERT_TRUE(c.send("POST /log HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"));
    std::thread sender([&] {
      const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
      for (int i = 0; i < 9 && c.send(chunk); ++i) {
      }
    });
    auto r = c.read_response(std::chrono::seconds(60));
    sender.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(r->body.starts_with(R"({"error":"invalid log entry: )")) << r->body;
    EXPECT_EQ(r->header("Connection"), "close");
  }
}

TEST(LocalServer, TransferEncodingsThatLeaveTheBodyUnframedAreRefusedAndClosed) {
  LocalInterface api;
  // The bytes after the head would be read as a request of their own: a smuggled GET.
  const std::string smuggled = http_request("GET", "/health");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"HTTP/1.1", "Transfer-Encoding: gzip\r\n"},
      {"HTTP/1.1", "Transfer-Encoding: identity\r\n"},
      {"HTTP/1.1", "Transfer-Encoding: xchunked\r\n"},
      {"HTTP/1.1", "Transfer-Encoding: chunked, identity\r\n"},
      {"HTTP/1.1", "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n"},
      {"HTTP/1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n"},
      {"HTTP/1.1", "Transfer-Encoding: \r\n"},
      {"HTTP/1.0", "Transfer-Encoding: chunked\r\n"},
  };
  for (const auto& [version, fields] : cases) {
    HttpConnection c(api.port());
    ASSERT_TRUE(c.send("POST /log " + version + "\r\nHost: localhost\r\n" + fields + "\r\n" + smuggled));
    auto r = c.read_response();
    ASSERT_TRUE(r) << fields;
    EXPECT_EQ(r->status, 400) << fields;
    EXPECT_EQ(r->body, R"({"error":"malformed request: bad Transfer-Encoding"})") << fields;
    EXPECT_EQ(r->header("Connection"), "close") << fields;
    EXPECT_FALSE(c.read_response(300ms)) << fields;
    EXPECT_TRUE(c.closed_by_peer()) << fields;
  }
  // Chunked as the last coding frames the body, split over two fields too; the request after it
  // on the same connection is answered as its own.
  HttpConnection c(api.port());
  ASSERT_TRUE(
      c.send("POST /log HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: "
             "chunked\r\n\r\n10\r\n{\"message\":\"hi\"}\r\n0\r\n\r\n" +
             smuggled));
  auto posted = c.read_response();
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 204);
  auto next = c.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST(LocalServer, ContinueOnlyAfterTheChecksPass) {
  LocalInterface api(with_token("s3cret"));
  const std::string body = R"({"message":"hello"})";
  {
    HttpConnection c(api.port());
    ASSERT_TRUE(c.send(
        "POST /log HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer s3cret\r\nExpect: 100-continue\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n"));
    auto interim = c.read_response();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(c.send(body));
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
  }
  {
    HttpConnection c(api.port());
    ASSERT_TRUE(c.send(
        "POST /log HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer nope\r\nExpect: 100-continue\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n"));
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->header("Connection"), "close");
    EXPECT_TRUE(c.closed_by_peer());
  }
}

TEST(LocalServer, KeepAliveAndHttp10) {
  LocalInterface api;
  {
    HttpConnection c(api.port());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(c.send(http_request("GET", "/health")));
      auto r = c.read_response();
      ASSERT_TRUE(r) << i;
      EXPECT_EQ(r->status, 200);
    }
  }
  {
    HttpConnection c(api.port());
    ASSERT_TRUE(c.send(http_request("GET", "/health", {{"Host", ""}}, {}, "HTTP/1.0")));
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(c.closed_by_peer());
  }
  {
    HttpConnection c(api.port());
    const auto req = http_request("GET", "/health", {{"Connection", "keep-alive"}}, {}, "HTTP/1.0");
    ASSERT_TRUE(c.send(req));
    auto first = c.read_response();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header("Connection"), "keep-alive");
    ASSERT_TRUE(c.send(req));
    EXPECT_TRUE(c.read_response());
  }
  {
    // An unread body (refused before reading) never becomes the next request.
    LocalInterface raw_off;
    HttpConnection c(raw_off.port());
    const std::string smuggled = http_request("GET", "/health");
    ASSERT_TRUE(
        c.send("POST /print HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\nContent-Length: " +
               std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled));
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_FALSE(c.read_response(1s));
  }
}

TEST(LocalServer, OversizedAndMalformedHeads) {
  LocalInterface api;
  struct Case {
    std::string request;
    int status;
  };
  std::string many = "GET /health HTTP/1.1\r\nHost: localhost\r\n";
  // With Host this makes 101 header lines, one more than the head that is accepted at the end of
  // this test.
  for (int i = 0; i < 100; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  std::string thousands = "GET /health HTTP/1.1\r\nHost: localhost\r\n";
  // A line takes 5 bytes, so 3,000 of them come to about 15,000 bytes: less than the X-Big head,
  // but far too many in number.
  for (int i = 0; i < 3000; ++i) thousands += "a:" + std::to_string(i % 10) + "\r\n";
  // In "12x" the leading digits must not be taken as a length of 12; a wrong length would move the
  // start of the next request.
  const std::vector<Case> cases{
      {"GET /health HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(17000, 'a') + "\r\n\r\n", 431},
      {many + "\r\n", 431},
      {thousands + "\r\n", 431},
      {"GET /health HTTP/1.1\r\nHost: localhost\r\nContent-Length: 12x\r\n\r\n", 400},
      {"NOT A REQUEST\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    HttpConnection conn(api.port());
    // The result of send is not checked, because the server may answer and close before it has
    // taken in the whole head.
    conn.send(c.request);
    auto r = conn.read_response();
    ASSERT_TRUE(r) << c.request.substr(0, 60);
    EXPECT_EQ(r->status, c.status) << c.request.substr(0, 60);
    if (c.status == 431) {
      EXPECT_EQ(r->body, R"({"error":"request head too large"})");
    }
    // After a head it could not take in, the server has no known start for a next request, so it
    // closes in each of these cases.
    EXPECT_EQ(r->header("Connection"), "close");
    EXPECT_TRUE(conn.closed_by_peer());
  }
  // 100 header lines are still fine.
  std::string hundred = "GET /health HTTP/1.1\r\nHost: localhost\r\n";
  // 99 lines and Host make exactly 100.
  for (int i = 0; i < 99; ++i) hundred += "X-" + std::to_string(i) + ": 1\r\n";
  EXPECT_EQ(http_exchange(api.port(), hundred + "\r\n").status, 200);
}

TEST(LocalServer, SlowClientsDelayNobodyBeyondTheReadTimeout) {
  LocalInterface api;
  const auto limits = zarvo_test::test_limits();
  // One client drips its head a byte at a time; another sends a head and stalls its body.
  HttpConnection drip(api.port());
  // Shared between both threads, hence atomic. It lets the test end the dripper.
  std::atomic<bool> dripping{true};
  std::thread dripper([&] {
    // The head has no closing blank line, so it never becomes a request. Its 147 bytes at 100 ms
    // each take nearly 15 s, and as a new byte keeps arriving, the limit on the whole head has to
    // end it.
    const std::string head = "GET /health HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + std::string(100, 'z');
    for (char ch : head) {
      if (!dripping || !drip.send(std::string_view(&ch, 1))) break;
      std::this_thread::sleep_for(100ms);
    }
  });
  HttpConnection stalled(api.port());
  // 100 bytes are announced and 6 are sent, so the server waits for a body that never arrives.
  ASSERT_TRUE(stalled.send("POST /log HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n{\"mess"));

  const auto t0 = std::chrono::steady_clock::now();
  auto r = http_exchange(api.port(), http_request("GET", "/health"));
  EXPECT_EQ(r.status, 200);
  // Requests are handled one at a time, so this one may have to wait until the stalled body runs
  // into its read timeout. The 1500 ms are slack for a busy machine.
  EXPECT_LT(since(t0), limits.read_timeout + 1500ms);

  auto timed_out = stalled.read_response();
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->status, 413);
  EXPECT_EQ(timed_out->body, R"({"error":"could not read body: connection timed out"})");
  EXPECT_EQ(timed_out->header("Connection"), "close");

  // The dripping head runs out of time on its own and its connection is dropped.
  EXPECT_TRUE(drip.closed_by_peer(limits.head_timeout + 3s));
  // Cleared before the join, so a dripper that is still in its loop stops at its next byte.
  dripping = false;
  dripper.join();
}

TEST(LocalServer, StopIsPromptWhileABodyStallsAndFreesThePort) {
  auto limits = zarvo_test::test_limits();
  limits.read_timeout = 20s;
  limits.body_timeout = 30s;
  LocalInterface api(zarvo_test::test_http_config(), std::nullopt, limits);
  const auto port = api.port();
  HttpConnection stalled(port);
  ASSERT_TRUE(stalled.send("POST /log HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n{"));
  // Requests are handled one at a time: one behind the stalled body waits.
  HttpConnection behind(port);
  ASSERT_TRUE(behind.send(http_request("GET", "/health")));
  EXPECT_FALSE(behind.read_response(300ms));

  logs::Capture cap;
  const auto t0 = std::chrono::steady_clock::now();
  api.api->stop();
  EXPECT_LT(since(t0), 2s);
  EXPECT_TRUE(cap.contains(logs::Level::Info, "local print API stopped"));

  // The port is free again at once.
  auto again = http::serve(
      [&] {
        auto c = zarvo_test::test_http_config();
        c.port = port;
        return c;
      }(),
      api.service);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->address(), "127.0.0.1:" + std::to_string(port));
  again->stop();
}

TEST(LocalServer, StartingOnATakenPortFails) {
  LocalInterface first;
  auto c = zarvo_test::test_http_config();
  c.port = first.port();
  auto second = http::serve(c, first.service);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "configuration error: cannot listen on 127.0.0.1:" + std::to_string(first.port()) +
                ": Address already in use (os error 98)");
  // The first one still answers.
  EXPECT_EQ(http_exchange(first.port(), http_request("GET", "/health")).status, 200);
}

TEST(LocalServer, ListensOnIpv4LoopbackOnly) {
  LocalInterface api;
  EXPECT_EQ(api.api->address(), "127.0.0.1:" + std::to_string(api.port()));
  // Not on the IPv6 loopback, and not on another loopback address.
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(api.port());
  a6.sin6_addr = in6addr_loopback;
  // Only failure is checked and not its reason, so this also holds on a machine without IPv6.
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a6), sizeof a6), 0);
  ::close(fd);
  HttpConnection other(api.port(), "127.0.0.2");
  EXPECT_FALSE(other.connected());
}

TEST(LocalServer, ManyConnectionsAtOnceAllGetAnswers) {
  LocalInterface api;
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i)
    clients.emplace_back([&] {
      // Each client keeps one connection for its 20 requests, so this covers keep-alive and
      // parallel clients together.
      HttpConnection c(api.port());
      for (int k = 0; k < 20; ++k) {
        // A client that cannot send gives up, and its missing answers show in the total.
        if (!c.send(http_request("GET", "/health"))) return;
        auto r = c.read_response();
        if (r && r->status == 200) ++ok;
      }
    });
  // The threads use ok and api by reference, so all of them must end before the count is read and
  // the test returns.
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 16 * 20);
}

TEST(LocalServer, ConnectionCapMakesRoomOnlyWithConnectionsThatWereAnswered) {
  auto limits = zarvo_test::test_limits();
  limits.max_connections = 3;
  limits.idle_timeout = 3s;
  limits.head_timeout = 20s;
  LocalInterface api(zarvo_test::test_http_config(), std::nullopt, limits);
  const auto health = http_request("GET", "/health");
  const auto closing = http_request("GET", "/health", {{"Connection", "close"}});
  {
    // Connections accepted a moment ago have their whole first head still to come: a newcomer
    // past the cap is told so, and none of them is dropped for it.
    std::vector<std::unique_ptr<HttpConnection>> fresh;
    for (int i = 0; i < 3; ++i) fresh.push_back(std::make_unique<HttpConnection>(api.port()));
    ASSERT_TRUE(fresh[2]->send("GET /health HTTP/1.1\r\nHost: local"));
    auto refused = http_exchange(api.port(), closing);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, R"({"error":"too many connections"})");
    EXPECT_EQ(refused.header("Connection"), "close");
    ASSERT_TRUE(fresh[2]->send("host\r\n\r\n"));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(fresh[static_cast<std::size_t>(i)]->send(health));
    for (auto& c : fresh) {
      auto r = c->read_response();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
    }
  }
  {
    // Kept-alive connections waiting after an answer make room, the longest idle first; one
    // that is slow with its next head goes before one that sends nothing, and hears why.
    ASSERT_TRUE(zarvo_test::wait_until([&] { return http_exchange(api.port(), closing).status == 200; }));
    std::vector<std::unique_ptr<HttpConnection>> kept;
    for (int i = 0; i < 3; ++i) {
      kept.push_back(std::make_unique<HttpConnection>(api.port()));
      ASSERT_TRUE(kept.back()->send(health));
      ASSERT_TRUE(kept.back()->read_response());
    }
    ASSERT_TRUE(kept[1]->send("GET /health HTTP/1.1\r\n"));
    std::vector<std::unique_ptr<HttpConnection>> newcomers;
    const auto arrive = [&] {
      newcomers.push_back(std::make_unique<HttpConnection>(api.port()));
      ASSERT_TRUE(newcomers.back()->send("GET /health HTTP/1.1\r\n"));
    };
    arrive();
    EXPECT_TRUE(kept[0]->closed_by_peer());
    arrive();
    EXPECT_TRUE(kept[2]->closed_by_peer());
    arrive();
    auto told = kept[1]->read_response();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->status, 503);
    EXPECT_TRUE(kept[1]->closed_by_peer());
    for (auto& c : newcomers) {
      ASSERT_TRUE(c->send("Host: localhost\r\nConnection: close\r\n\r\n"));
      auto r = c->read_response();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
    }
  }
  // A kept-alive connection that stays quiet past the idle limit is closed.
  HttpConnection quiet(api.port());
  ASSERT_TRUE(quiet.send(health));
  ASSERT_TRUE(quiet.read_response());
  EXPECT_TRUE(quiet.closed_by_peer(limits.idle_timeout + 2s));
}

TEST(LocalServer, AThousandConcurrentRequestsAreAllAnswered) {
  // The server keeps at most half the descriptors; the clients here need one each as well.
  const std::size_t count = std::min<std::size_t>(1000, raise_descriptor_limit() / 3);
  // With the cap as it comes, and with one far below the crowd.
  for (const std::size_t cap : {http::ServerLimits{}.max_connections, std::size_t{50}}) {
    auto limits = zarvo_test::test_limits();
    limits.max_connections = cap;
    LocalInterface api(zarvo_test::test_http_config(), std::nullopt, limits);
    std::vector<std::unique_ptr<RawSocket>> clients;
    for (std::size_t i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<RawSocket>(api.port()));
      ASSERT_GE(clients.back()->fd, 0) << i;
    }
    // Every connection is open before the first request goes out.
    const std::string request = http_request("GET", "/health", {{"Connection", "close"}});
    for (auto& c : clients) {
      pollfd p{c->fd, POLLOUT, 0};
      ASSERT_EQ(::poll(&p, 1, 10000), 1);
      ASSERT_EQ(::send(c->fd, request.data(), request.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(request.size()));
    }
    ASSERT_TRUE(zarvo_test::wait_until(
        [&] {
          collect(clients);
          return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->ended; });
        },
        60s));
    std::size_t ok = 0, busy = 0;
    for (const auto& c : clients) {
      const int status = status_of(c->received);
      ok += status == 200;
      busy += status == 503;
      EXPECT_TRUE(status == 200 || status == 503) << "closed with: " << c->received.substr(0, 40);
    }
    std::printf("%zu concurrent GET /health, cap %zu: %zu answered 200, %zu answered 503, %zu unanswered\n",
                count, cap, ok, busy, count - ok - busy);
    EXPECT_GE(ok, std::min(count, cap) / 2);
  }
}

TEST(LocalServer, TricklingHeadsDoNotLockOrdinaryRequestsOut) {
  LocalInterface api;
  const auto port = api.port();
  // 200 clients send their heads a byte at a time, slower than the head time limit allows,
  // and connect again each time they are dropped or answered.
  const std::string head =
      "GET /health HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + std::string(60, 'z') + "\r\n\r\n";
  std::atomic<bool> trickling{true};
  std::atomic<std::size_t> reconnects{0};
  std::thread trickler([&] {
    std::vector<std::unique_ptr<RawSocket>> heads;
    for (int i = 0; i < 200; ++i) heads.push_back(std::make_unique<RawSocket>(port));
    while (trickling) {
      collect(heads);
      for (auto& h : heads) {
        if (h->ended || !h->received.empty()) {
          h = std::make_unique<RawSocket>(port);
          ++reconnects;
          continue;
        }
        if (h->sent.size() < head.size() && ::send(h->fd, head.data() + h->sent.size(), 1, MSG_NOSIGNAL) == 1)
          h->sent += head[h->sent.size()];
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  std::size_t ok = 0;
  const std::size_t total = 100;
  std::this_thread::sleep_for(300ms);  // every trickler is connected and sending
  for (std::size_t i = 0; i < total; ++i) {
    ok += http_exchange(port, http_request("GET", "/health"), 5s).status == 200;
    std::this_thread::sleep_for(20ms);
  }
  trickling = false;
  trickler.join();
  std::printf("with 200 trickling heads: %zu of %zu ordinary requests answered 200 (%zu reconnects)\n", ok,
              total, reconnects.load());
  EXPECT_GE(ok, total * 95 / 100);
  // The limit on a whole head cut the tricklers off, and they came back.
  EXPECT_GT(reconnects.load(), 0u);
}
