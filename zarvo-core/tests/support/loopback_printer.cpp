#include "support/loopback_printer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zarvo_test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("getsockname failed");
  return ntohs(a.sin_port);
}

int bound_socket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // Lets listen_again bind the same port while earlier connections on it are still in TIME_WAIT.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  auto a = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    throw std::runtime_error(std::string("bind failed: ") + std::strerror(err));
  }
  return fd;
}

// Reads the bytes at i and i + 1 unchecked, so the caller makes sure that both exist.
bool is_request(const std::string& s, std::size_t i) {
  auto a = static_cast<unsigned char>(s[i]);
  auto b = static_cast<unsigned char>(s[i + 1]);
  return (a == 0x10 && b == 0x04) || (a == 0x1d && b == 0x49);
}

// Whether the bytes are nothing but status and information requests.
bool only_requests(const std::string& s) {
  // A request is three bytes long, so any other length means something else was sent; the check
  // also keeps is_request inside the string.
  if (s.empty() || s.size() % 3 != 0) return false;
  for (std::size_t i = 0; i < s.size(); i += 3)
    if (!is_request(s, i)) return false;
  return true;
}

}  // namespace

LoopbackPrinter::LoopbackPrinter() {
  status_answers_ = {{2, 0x12}, {4, 0x12}};
  // The explicit lengths keep the closing NUL, which a conversion from a plain literal would drop:
  // "_1.0" and its NUL make 5 bytes.
  info_answers_ = {{65, std::string("_1.0\0", 5)},
                   {66, std::string("_Loopback\0", 10)},
                   {67, std::string("_LP-80\0", 7)},
                   {68, std::string("_000001\0", 8)}};
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0 || wake_fd_ < 0) throw std::runtime_error("eventfd failed");
  open_listener(0);
  // Started last, because accept_loop uses the listener and both eventfds at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackPrinter::~LoopbackPrinter() {
  // Nothing reads stop_fd_, so this one write keeps it readable for every thread that polls it.
  std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  // The acceptor is what adds to sessions_, so once it has ended the vector can be walked without
  // the lock. Holding mu_ here would deadlock, as each session takes it to record its bytes.
  acceptor_.join();
  for (auto& t : sessions_) t.join();
  if (listener_ >= 0) ::close(listener_);
  ::close(stop_fd_);
  ::close(wake_fd_);
}

void LoopbackPrinter::open_listener(std::uint16_t port) {
  int fd = bound_socket(port);
  if (::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("listen failed");
  }
  // Asked of the socket because port 0 lets the kernel choose; listen_again later passes this
  // number back in.
  port_ = local_port(fd);
  listener_ = fd;
}

void LoopbackPrinter::set_behaviour(Behaviour b, std::size_t limit) {
  std::lock_guard lock(mu_);
  plan_ = Plan{b, limit};
}

void LoopbackPrinter::answer_status(std::uint8_t n, std::optional<std::uint8_t> answer) {
  std::lock_guard lock(mu_);
  if (answer)
    status_answers_[n] = *answer;
  else
    status_answers_.erase(n);
}

void LoopbackPrinter::answer_info(std::uint8_t n, std::optional<std::string> raw) {
  std::lock_guard lock(mu_);
  if (raw)
    info_answers_[n] = std::move(*raw);
  else
    info_answers_.erase(n);
}

void LoopbackPrinter::refuse() { switch_listener(false); }
void LoopbackPrinter::listen_again() { switch_listener(true); }

// The acceptor owns the listening socket, so the switch is done on its thread.
void LoopbackPrinter::switch_listener(bool on) {
  std::unique_lock lock(mu_);
  want_listening_ = on;
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // Waiting releases mu_, which the acceptor needs to make the switch. On return the listener is
  // really open or closed, so the test can connect straight away.
  changed_.wait(lock, [&] { return (listener_ >= 0) == on; });
}

void LoopbackPrinter::accept_loop() {
  for (;;) {
    int listener = -1;
    {
      std::lock_guard lock(mu_);
      if (!want_listening_ && listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
        changed_.notify_all();
      } else if (want_listening_ && listener_ < 0) {
        open_listener(port_);
        changed_.notify_all();
      }
      listener = listener_;
    }
    // poll skips negative descriptors, so while the printer refuses connections the third entry
    // stays silent.
    pollfd p[3] = {{stop_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {listener, POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents) return;
    if (p[1].revents) {
      // Reading sets the counter back to zero; without it poll would return at once for ever.
      std::uint64_t n;
      (void)!::read(wake_fd_, &n, sizeof n);
    }
    if (listener < 0 || !(p[2].revents & POLLIN)) continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    ++accepted_;
    // plan_ is copied while mu_ is held, so a later set_behaviour leaves this connection as it is.
    sessions_.emplace_back([this, fd, plan = plan_] { serve(fd, plan); });
  }
}

void LoopbackPrinter::serve(int fd, Plan plan) {
  std::string got;
  std::string pending;  // request bytes not yet complete
  const bool limited = plan.behaviour == Behaviour::ResetAfter || plan.behaviour == Behaviour::CloseAfter;
  bool closed = false;
  for (;;) {
    // Tested before any read, so a limit of 0 ends the connection without taking a byte.
    if (limited && got.size() >= plan.limit) {
      if (plan.behaviour == Behaviour::ResetAfter) {
        // Lingering with a time of zero makes close drop the connection with RST in place of an
        // orderly end.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      } else {
        ::shutdown(fd, SHUT_RDWR);
      }
      ::close(fd);
      closed = true;
      break;
    }
    // A stalled printer only notices that the sender went away.
    const short events = plan.behaviour == Behaviour::Stall ? POLLRDHUP : POLLIN;
    pollfd p[2] = {{stop_fd_, POLLIN, 0}, {fd, events, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents) break;
    if (plan.behaviour == Behaviour::Stall) break;
    char buf[64 * 1024];
    std::size_t want = sizeof buf;
    // Stops exactly at the limit: with a limit of 100 and 64 bytes received, at most 36 more are
    // read.
    if (limited) want = std::min(want, plan.limit - got.size());
    ssize_t n = ::recv(fd, buf, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (plan.behaviour != Behaviour::Normal) continue;
    pending.append(buf, static_cast<std::size_t>(n));
    const std::string reply = answers_for(pending);
    if (!reply.empty()) (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  if (!closed) ::close(fd);
  // Recorded after the close and on each way out of the loop, so a connection cut short by the
  // fixture's end counts as well.
  std::lock_guard lock(mu_);
  finished_.push_back(std::move(got));
  changed_.notify_all();
}

// Answers every complete request in `pending` and keeps only an incomplete one at its end.
std::string LoopbackPrinter::answers_for(std::string& pending) const {
  std::lock_guard lock(mu_);
  std::string reply;
  std::size_t i = 0;
  while (i < pending.size()) {
    auto c = static_cast<unsigned char>(pending[i]);
    if (c != 0x10 && c != 0x1d) {
      ++i;
      continue;
    }
    if (i + 2 >= pending.size()) break;
    if (!is_request(pending, i)) {
      ++i;
      continue;
    }
    auto n = static_cast<std::uint8_t>(pending[i + 2]);
    if (c == 0x10) {
      if (auto it = status_answers_.find(n); it != status_answers_.end())
        reply.push_back(static_cast<char>(it->second));
    } else if (auto it = info_answers_.find(n); it != info_answers_.end()) {
      reply += it->second;
    }
    i += 3;
  }
  pending.erase(0, i);
  return reply;
}

std::vector<std::string> LoopbackPrinter::connections() const {
  std::lock_guard lock(mu_);
  return finished_;
}

std::vector<std::string> LoopbackPrinter::tickets() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& c : finished_)
    if (!c.empty() && !only_requests(c)) out.push_back(c);
  return out;
}

std::size_t LoopbackPrinter::accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

bool LoopbackPrinter::wait_for_tickets(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Runs with mu_ held and counts by the same test as tickets(), which cannot be called here
  // because it locks mu_ itself.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t count = 0;
    for (const auto& c : finished_)
      if (!c.empty() && !only_requests(c)) ++count;
    return count >= n;
  });
}

bool LoopbackPrinter::wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return finished_.size() >= n; });
}

UnresponsiveListener::UnresponsiveListener() {
  listener_ = bound_socket(0);
  if (::listen(listener_, 0) != 0) throw std::runtime_error("listen failed");
  port_ = local_port(listener_);
  // Fill the listen queue with connections nobody accepts; once one of them hangs, so will the
  // caller's.
  auto target = loopback(port_);
  for (int i = 0; i < 8; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    // Stored before connecting so that the destructor closes it whatever happens; the fillers stay
    // open to keep the queue full.
    fillers_.push_back(fd);
    // A non-blocking connect usually reports that it is in progress. If the socket is not ready
    // within 200 ms, the queue is full and no more fillers are needed.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) continue;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 200) == 0) break;
  }
}

UnresponsiveListener::~UnresponsiveListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

std::uint16_t closed_port() {
  // Bound but never listening. The port is read before the close, as the socket can no longer be
  // asked afterwards.
  int fd = bound_socket(0);
  std::uint16_t port = local_port(fd);
  ::close(fd);
  return port;
}

}  // namespace zarvo_test
