/*
 * Serves loopback connections one after another on a background thread, recording each complete
 * request and sending back the configured response. The mutex guards the response and the request
 * list, which test threads use while the server runs. Every blocking wait also watches an eventfd,
 * so the destructor can end the thread whether it is waiting for a client or in the middle of a
 * request.
 */
#include "support/http_capture.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zarvo_test {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Waits for the socket or the stop signal; false on stop.
bool wait_readable(int fd, int stop_fd) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  while (::poll(p, 2, -1) < 0) {
  }
  // Stop wins even when the socket is readable too. A hang-up also returns true, and the caller's
  // recv then reports it.
  return !(p[1].revents & POLLIN);
}

}  // namespace

std::string HttpCapture::Request::header(std::string_view name) const {
  // The colon makes the match cover the whole name: "Content" does not match "Content-Length:".
  const std::string want = lower(name) + ":";
  // Starting at the first line break skips the request line.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    std::size_t end = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, end - pos - 2);
    if (lower(line).starts_with(want)) {
      std::string v = line.substr(want.size());
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      return v;
    }
    pos = end;
  }
  return {};
}

bool HttpCapture::Request::has_header(std::string_view name) const {
  return lower(head).find("\r\n" + lower(name) + ":") != std::string::npos;
}

HttpCapture::HttpCapture() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which asks the kernel for a free one; getsockname below reads back which it
  // chose.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 16) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because serve() uses both descriptors at once.
  thread_ = std::thread([this] { serve(); });
}

HttpCapture::~HttpCapture() {
  // Nobody reads the eventfd, so it stays readable and every later wait ends as well.
  std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(listener_);
  ::close(stop_fd_);
}

std::string HttpCapture::url(const std::string& path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void HttpCapture::respond(int status, std::string body, std::vector<std::string> headers) {
  std::lock_guard lock(mu_);
  status_ = status;
  body_ = std::move(body);
  headers_ = std::move(headers);
}

std::vector<HttpCapture::Request> HttpCapture::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// A connection held open by stall() keeps later clients waiting.
void HttpCapture::serve() {
  while (wait_readable(listener_, stop_fd_)) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void HttpCapture::handle(int fd) {
  // One request per connection (the answer says "Connection: close").
  std::string in;
  std::size_t head_end = std::string::npos, need = 0;
  char buf[65536];
  while (true) {
    // The 4 is the blank line's CR LF CR LF: with head_end 50 and a Content-Length of 10, 64 bytes
    // are needed.
    if (head_end != std::string::npos && in.size() >= head_end + 4 + need) break;
    if (!wait_readable(fd, stop_fd_)) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, std::size_t(n));
    if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
      // Keeps the last header's CR LF but not the blank line.
      Request probe{in.substr(0, head_end + 2), {}};
      std::string length = probe.header("Content-Length");
      need = length.empty() ? 0 : std::stoul(length);
    }
  }
  Request r{in.substr(0, head_end + 2), in.substr(head_end + 4, need)};
  int status;
  std::string body;
  std::vector<std::string> headers;
  {
    std::lock_guard lock(mu_);
    // Recorded before answering, so a client that has its response already finds the request in
    // requests(). The response is copied here so that sending needs no lock.
    requests_.push_back(r);
    status = status_;
    body = body_;
    headers = headers_;
  }
  if (stall_) {
    // Holds the connection open, unanswered, until the client gives up or the server stops.
    while (wait_readable(fd, stop_fd_))
      if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
    return;
  }
  std::string out = fmt::format(
      "HTTP/1.1 {} Canned\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n",
      status, body.size());
  for (const auto& h : headers) out += h + "\r\n";
  out += "\r\n";
  out += body;
  for (std::size_t sent = 0; sent < out.size();) {
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would
    // end the test program.
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += std::size_t(n);
  }
}

}  // namespace zarvo_test
