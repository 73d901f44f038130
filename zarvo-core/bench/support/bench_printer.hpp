// A printer for benchmarks on 127.0.0.1: it answers status requests as ready at once, counts
// finished tickets and notes when each ticket's first byte came.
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
#include <optional>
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
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return sessions_ == 0; });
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
  // When the first byte of the n-th ticket came (waiting for it at most 30 s); none on time-out.
  std::optional<std::chrono::steady_clock::time_point> wait_for_start(std::size_t n) {
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, 30s, [&] { return starts_.size() >= n; })) return std::nullopt;
    return starts_[n - 1];
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      {
        std::lock_guard l(mu_);
        ++sessions_;
      }
      // Detached, so that thousands of finished connections do not keep their stacks.
      std::thread([this, c] {
        serve(c);
        std::lock_guard l(mu_);
        --sessions_;
        cv_.notify_all();
      }).detach();
    }
  }
  void serve(int c) {
    char buf[65536];
    std::size_t total = 0;
    bool ticket = false;
    for (;;) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      // Status requests begin with DLE, tickets with anything else (ESC @).
      if (total == 0 && buf[0] != 0x10) {
        std::lock_guard l(mu_);
        starts_.push_back(std::chrono::steady_clock::now());
        cv_.notify_all();
      }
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
  std::size_t sessions_ = 0;  // connections being served
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t tickets_ = 0;
  std::vector<std::chrono::steady_clock::time_point> starts_;
};

}  // namespace zarvo_bench
