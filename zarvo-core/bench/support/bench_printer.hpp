// A printer for benchmarks on 127.0.0.1: it answers status requests as ready at once and
// counts finished tickets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zarvo_bench {

using namespace std::chrono_literals;

class BenchPrinter {
 public:
  BenchPrinter() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 128);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~BenchPrinter() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    acceptor_.join();
    for (auto& t : sessions_) t.join();
  }
  std::uint16_t port() const { return port_; }
  std::size_t tickets() {
    std::lock_guard l(mu_);
    return tickets_;
  }
  void wait_for(std::size_t n) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, 30s, [&] { return tickets_ >= n; });
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      sessions_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    char buf[65536];
    std::size_t total = 0;
    bool ticket = false;
    for (;;) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      // Printers acknowledge at once; Linux would otherwise delay the ACK the sender waits for.
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
      total += static_cast<std::size_t>(n);
      for (ssize_t i = 0; i + 2 < n; ++i)
        if (buf[i] == 0x10 && buf[i + 1] == 0x04) {
          char ready = 0x12;
          (void)!write(c, &ready, 1);
        }
      if (n > 3) ticket = true;
    }
    close(c);
    if (ticket) {
      std::lock_guard l(mu_);
      ++tickets_;
      cv_.notify_all();
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t tickets_ = 0;
};

}  // namespace zarvo_bench
