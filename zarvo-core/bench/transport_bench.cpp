// What the transport and the spool queue cost over the system calls they stand on. Each
// benchmark does our operation and the bare one alternately in the same loop, so both see the
// same disk and the same machine load; "vs_raw" is our throughput divided by the bare one's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "logs/log.hpp"
#include "spool/queue.hpp"
#include "transport/socket.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarvo_core;
using Clock = std::chrono::steady_clock;

// A kitchen ticket of text, and a receipt drawn as a raster image of about 300 KB.
std::vector<std::uint8_t> ticket(std::size_t size) {
  std::vector<std::uint8_t> b(size);
  std::uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1103515245 + 12345;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

QueuedJob job_of(std::vector<std::uint8_t> bytes, std::uint64_t seq) {
  QueuedJob j;
  j.id = QueuedJob::make_id(seq, "grill", "9f1c2d3e-4b5a-6789-abcd-ef0123456789");
  j.order_id = "9f1c2d3e-4b5a-6789-abcd-ef0123456789";
  j.order_number = "1042";
  j.config_id = "grill";
  j.endpoint = models::Endpoint::socket("192.168.1.50", 9100);
  j.with_sound = true;
  j.bytes = std::move(bytes);
  j.queued_at_ms = 1766311200000;
  j.summary = "2× Хуушуур, 1× Цай, 1× Бууз";
  return j;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string t = (fs::temp_directory_path() / "zarvo-bench-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    path_ = t;
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The bare durable replace: write, fsync, rename, fsync of the folder.
void raw_replace(const fs::path& dir, const std::string& name, const std::string& bytes) {
  const fs::path tmp = dir / (name + ".tmp");
  const fs::path dst = dir / name;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0)
    std::abort();
  ::close(fd);
  if (::rename(tmp.c_str(), dst.c_str()) != 0) std::abort();
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || ::fsync(d) != 0) std::abort();
  ::close(d);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_SpoolWrite(benchmark::State& state) {
  logs::set_stderr(false);
  ScratchDir dir;
  auto q = SpoolQueue::open(dir.path() / "spool");
  if (!q) std::abort();
  const fs::path raw_dir = dir.path() / "raw";
  fs::create_directory(raw_dir);
  const auto bytes = ticket(static_cast<std::size_t>(state.range(0)));
  Clock::duration ours{}, raw{};
  std::uint64_t seq = 0;
  for (auto _ : state) {
    // Jobs cycle over a few ids, as a queue that is emptied while it fills.
    QueuedJob job = job_of(bytes, ++seq % 32);
    const std::string encoded = job.encode();  // the bare path gets its bytes for free
    auto t0 = Clock::now();
    raw_replace(raw_dir, job.id + ".json", encoded);
    auto t1 = Clock::now();
    if (!q->write_atomic(q->pending_dir(), job)) std::abort();
    auto t2 = Clock::now();
    raw += t1 - t0;
    ours += t2 - t1;
    state.SetIterationTime(seconds(t2 - t1));
  }
  state.counters["jobs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) / seconds(ours));
  state.counters["raw_jobs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / seconds(raw));
  state.counters["vs_raw"] = seconds(raw) / seconds(ours);
  state.counters["file_bytes"] = static_cast<double>(job_of(bytes, 1).encode().size());
}
BENCHMARK(BM_SpoolWrite)->Name("spool_write/text_ticket_2KB")->Arg(2 * 1024)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_SpoolWrite)
    ->Name("spool_write/raster_ticket_300KB")
    ->Arg(300 * 1024)
    ->UseManualTime()
    ->MinTime(3.0);

// Reading a queue back (every start, every depth count): our listing and decoding of one job
// file against the bare read of the same file.
std::string raw_read(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  std::string out;
  char buf[64 * 1024];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

void BM_SpoolRead(benchmark::State& state) {
  logs::set_stderr(false);
  ScratchDir dir;
  auto q = SpoolQueue::open(dir.path() / "spool");
  if (!q) std::abort();
  const QueuedJob job = job_of(ticket(static_cast<std::size_t>(state.range(0))), 1);
  if (!q->write_atomic(q->pending_dir(), job)) std::abort();
  const fs::path file = q->pending_dir() / (job.id + ".json");
  Clock::duration ours{}, raw{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(raw_read(file));
    auto t1 = Clock::now();
    auto jobs = q->pending();
    auto t2 = Clock::now();
    if (!jobs || jobs->size() != 1 || jobs->front().bytes.size() != job.bytes.size()) std::abort();
    raw += t1 - t0;
    ours += t2 - t1;
    state.SetIterationTime(seconds(t2 - t1));
  }
  state.counters["vs_raw"] = seconds(raw) / seconds(ours);
}
BENCHMARK(BM_SpoolRead)->Name("spool_read/text_ticket_2KB")->Arg(2 * 1024)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_SpoolRead)
    ->Name("spool_read/raster_ticket_300KB")
    ->Arg(300 * 1024)
    ->UseManualTime()
    ->MinTime(2.0);

// A printer that takes everything sent to it; each connection's end is counted.
class Sink {
 public:
  Sink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Sink() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Waits until the n-th connection has ended.
  void wait_done(std::uint64_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_ >= n; });
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  void run() {
    std::vector<char> buf(256 * 1024);
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      for (;;) {
        ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        bytes_ += static_cast<std::uint64_t>(n);
      }
      ::close(c);
      std::lock_guard lock(mu_);
      ++done_;
      cv_.notify_all();
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t done_ = 0;
};

// The bare send: blocking connect, send until done, close.
void plain_send(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    off += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Both are timed until the printer has every byte and has seen the connection end.
void BM_SocketSend(benchmark::State& state) {
  Sink sink;
  transport::socket::SocketTransport t("127.0.0.1", sink.port());
  const auto bytes = ticket(static_cast<std::size_t>(state.range(0)));
  Clock::duration ours{}, raw{};
  std::uint64_t connections = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    plain_send(sink.port(), bytes);
    sink.wait_done(++connections);
    auto t1 = Clock::now();
    if (!t.send(bytes)) std::abort();
    sink.wait_done(++connections);
    auto t2 = Clock::now();
    raw += t1 - t0;
    ours += t2 - t1;
    state.SetIterationTime(seconds(t2 - t1));
  }
  const double total = static_cast<double>(state.iterations()) * static_cast<double>(bytes.size());
  state.counters["bytes_per_s"] = benchmark::Counter(total / seconds(ours));
  state.counters["raw_bytes_per_s"] = benchmark::Counter(total / seconds(raw));
  state.counters["vs_raw"] = seconds(raw) / seconds(ours);
}
BENCHMARK(BM_SocketSend)->Name("socket_send/text_ticket_2KB")->Arg(2 * 1024)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_SocketSend)
    ->Name("socket_send/raster_ticket_300KB")
    ->Arg(300 * 1024)
    ->UseManualTime()
    ->MinTime(2.0);

}  // namespace
