/*
 * Sends request bytes untouched over one socket and splits what comes back into answers. Received
 * bytes collect in in_, and read_response removes just the answer it returns, so several answers
 * arriving together are handed out one by one. Waiting is done with poll against a fixed deadline.
 * http_request builds the text of a request and http_exchange joins the steps for a single one.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarvo_test {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Clamped to 0 because poll takes a negative timeout as "wait forever".
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

HttpConnection::HttpConnection(std::uint16_t port, std::string host) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    // This is how connected() learns of the failure, and it keeps the destructor from closing the
    // descriptor twice.
    fd_ = -1;
  }
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpConnection::send(std::string_view bytes) {
  // The socket may take only part of the bytes, so the sent part is cut off and the rest tried
  // again.
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Ends only our direction: the peer sees end of stream, while its answer can still be read.
void HttpConnection::shutdown_sending() { ::shutdown(fd_, SHUT_WR); }

// Adds one read to in_. Time running out, end of stream and a socket error all give false.
bool HttpConnection::fill(std::chrono::steady_clock::time_point deadline) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  in_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<HttpResponse> HttpConnection::read_response(std::chrono::milliseconds timeout, bool head) {
  // One deadline covers head and body together, so a peer that trickles bytes cannot stretch the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t end;
  while ((end = in_.find("\r\n\r\n")) == std::string::npos)
    if (!fill(deadline)) return std::nullopt;
  HttpResponse r;
  std::string_view h(in_.data(), end);
  auto line_end = h.find("\r\n");
  std::string_view status_line = h.substr(0, line_end);
  auto sp = status_line.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  // In "HTTP/1.1 404 Not Found" the first space is at 8, and the three characters after it are
  // "404". Text that is no number gives 0.
  r.status = std::atoi(std::string(status_line.substr(sp + 1, 3)).c_str());
  // h stops before the final CR LF, so an answer without headers has no line break here and the
  // loop is skipped.
  std::size_t pos = line_end == std::string_view::npos ? h.size() : line_end + 2;
  while (pos < h.size()) {
    auto e = h.find("\r\n", pos);
    if (e == std::string_view::npos) e = h.size();
    std::string_view line = h.substr(pos, e - pos);
    auto colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    pos = e + 2;
  }
  in_.erase(0, end + 4);
  // Answers to HEAD, 1xx and 204 have no body whatever their Content-Length says; waiting for one
  // would run into the deadline. Without a Content-Length the body is left empty too.
  std::size_t length = 0;
  if (auto cl = r.header("Content-Length"); cl && !head && r.status >= 200 && r.status != 204)
    length = std::stoul(*cl);
  while (in_.size() < length)
    if (!fill(deadline)) return std::nullopt;
  r.body = in_.substr(0, length);
  // Bytes beyond this answer stay for the next call, such as the final answer sent right behind a
  // 100 Continue.
  in_.erase(0, length);
  return r;
}

bool HttpConnection::closed_by_peer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {  // looks at least once, so a zero timeout asks "closed already?"
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
    // Bytes that arrive while waiting are kept, so a later read_response can still return them.
    in_.append(buf, static_cast<std::size_t>(n));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string http_request(std::string_view method, std::string_view target,
                         std::vector<std::pair<std::string, std::string>> headers, std::string_view body,
                         std::string_view version) {
  std::string out = std::string(method) + " " + std::string(target) + " " + std::string(version) + "\r\n";
  bool host = false, length = false;
  for (const auto& [k, v] : headers) {
    if (iequals(k, "Host")) host = true;
    // A length or transfer coding given by the caller goes out as it is, even one that does not
    // match the body, and no second one is added.
    if (iequals(k, "Content-Length") || iequals(k, "Transfer-Encoding")) length = true;
  }
  if (!host) out += "Host: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) {
    // The empty Host was counted above, so the default line is left out as well.
    if (iequals(k, "Host") && v.empty()) continue;
    out += k + ": " + v + "\r\n";
  }
  if (!body.empty() && !length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

HttpResponse http_exchange(std::uint16_t port, std::string_view request, std::chrono::milliseconds timeout) {
  HttpConnection c(port);
  if (!c.connected() || !c.send(request)) return {};
  // The match is on the exact text "HEAD ". Only the first answer is returned, so an interim one
  // would be the result.
  auto r = c.read_response(timeout, request.starts_with("HEAD "));
  return r ? *r : HttpResponse{};
}

}  // namespace zarvo_test
