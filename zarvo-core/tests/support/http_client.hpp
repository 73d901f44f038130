// A plain HTTP/1.1 client for tests, written on a bare socket so that a test says byte for byte
// what goes on the wire (malformed heads, half-sent bodies, one byte at a time) and sees exactly
// what comes back, interim answers included.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvo_test {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  // The first header of that name (letter case ignored).
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port, std::string host = "127.0.0.1");
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends bytes as given; false when the peer no longer takes them.
  bool send(std::string_view bytes);
  void shutdown_sending();
  // The next answer (a 100 Continue too); none when the connection ended or the time ran out.
  // Answers to HEAD carry no body: pass `head` for them.
  std::optional<HttpResponse> read_response(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                            bool head = false);
  // Whether the peer closes the connection (end of stream or reset) within the time.
  bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string in_;
};

// A request as text: the request line, "Host: 127.0.0.1" unless `headers` names a Host (pass
// {"Host", ""} to send none), the headers, Content-Length when there is a body, and the body.
std::string http_request(std::string_view method, std::string_view target,
                         std::vector<std::pair<std::string, std::string>> headers = {},
                         std::string_view body = {}, std::string_view version = "HTTP/1.1");

// One request on a fresh connection and its answer (status 0 when none came).
HttpResponse http_exchange(std::uint16_t port, std::string_view request,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace zarvo_test
