// An HTTP server on 127.0.0.1 that answers every request with one canned response and keeps
// what it received: for checking request bytes and for answers a real back office does not give
// on demand (HTTP 500, a body that is no JSON, a huge body, silence).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zarvo_test {

class HttpCapture {
 public:
  struct Request {
    std::string head;  // request line and headers, as received
    std::string body;
    // The value of a header (first one, name matched without regard to case); empty if absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
  };

  HttpCapture();
  ~HttpCapture();
  HttpCapture(const HttpCapture&) = delete;
  HttpCapture& operator=(const HttpCapture&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/graphql") const;

  // The response from now on: status, body, extra header lines ("Location: …").
  void respond(int status, std::string body, std::vector<std::string> headers = {});
  // Accept connections but never answer them.
  void stall(bool on = true) { stall_ = on; }

  std::vector<Request> requests() const;

 private:
  void serve();
  void handle(int fd);

  int listener_ = -1;
  int stop_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stall_{false};
  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_ = "{}";
  std::vector<std::string> headers_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace zarvo_test
