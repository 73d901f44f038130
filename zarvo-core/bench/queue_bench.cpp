// GET /health while tickets wait (a printer out of paper at lunch): the local interface on
// loopback over a kept-alive connection, with 20 waiting tickets of 2 KB, 72 KB or 300 KB, each
// timed in the same loop as the same interface over an empty queue, so that both see the same
// machine load. "vs_empty" is the rate with tickets waiting as a share of the empty queue's; the
// plain SpoolQueue::depth of the same folders is timed beside it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "http/serve.hpp"
#include "logs/log.hpp"
#include "service/service.hpp"
#include "support/bench_printer.hpp"
#include "support/waiting_tickets.hpp"

using namespace zarvo_core;

namespace {

constexpr std::size_t kWaiting = 20;

// One kept-alive connection that asks for /health and reads whole answers.
class HealthClient {
 public:
  explicit HealthClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~HealthClient() { ::close(fd_); }
  HealthClient(const HealthClient&) = delete;
  HealthClient& operator=(const HealthClient&) = delete;

  // The answer's body, or empty when the exchange failed.
  std::string get() {
    static constexpr std::string_view kRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (!ok_ ||
        ::send(fd_, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kRequest.size()))
      return {};
    std::string in;
    std::size_t head_end = std::string::npos, length = 0;
    char buf[4096];
    for (;;) {
      if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
        head_end += 4;
        auto at = in.find("ontent-Length: ");
        if (at == std::string::npos || at > head_end) return {};
        length = std::stoul(in.substr(at + 15));
      }
      if (head_end != std::string::npos && in.size() >= head_end + length) return in.substr(head_end, length);
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return {};
      in.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// A print service over its own spool directory, with the local interface in front of it.
struct Interface {
  std::filesystem::path dir;
  std::shared_ptr<service::PrintService> service;
  std::optional<http::LocalApi> api;
  std::unique_ptr<HealthClient> client;

  Interface(const std::string& name, std::uint16_t printer_port, std::size_t waiting,
            std::size_t ticket_bytes) {
    dir = std::filesystem::temp_directory_path() /
          ("zarvo-queue-bench-" + std::to_string(::getpid()) + "-" + name);
    zarvo_bench::fill_pending(dir / "spool", waiting, ticket_bytes);
    models::PrinterConfig p;
    p.id = "k1";
    p.endpoint = models::Endpoint::socket("127.0.0.1", printer_port);
    p.channel_id = "*";
    p.collection_ids = {"food"};
    p.collection_name = "Kitchen";
    p.active = true;
    service::ServiceConfig config;
    config.spool_dir = dir / "spool";
    auto svc = service::PrintService::start(config, {p}, std::make_shared<service::SystemTransports>());
    if (!svc) return;
    service = *svc;
    http::HttpConfig hc;
    hc.enabled = true;
    hc.port = 0;
    auto served = http::serve(hc, service);
    if (!served) return;
    api.emplace(std::move(*served));
    client = std::make_unique<HealthClient>(api->port());
  }
  ~Interface() {
    client.reset();
    if (api) api->stop();
    if (service) service->shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  bool ready() const { return client != nullptr; }
};

void BM_HealthWithTicketsWaiting(benchmark::State& state) {
  logs::set_stderr(false);
  const auto ticket_bytes = static_cast<std::size_t>(state.range(0)) * 1024;
  zarvo_bench::BenchPrinter printer;
  Interface empty("empty", printer.port(), 0, 0);
  Interface loaded("loaded", printer.port(), kWaiting, ticket_bytes);
  if (!empty.ready() || !loaded.ready()) return state.SkipWithError("the local interface did not start");
  const std::string expect = R"("queueDepth":)" + std::to_string(kWaiting);
  if (loaded.client->get().find(expect) == std::string::npos)
    return state.SkipWithError("/health does not report the waiting tickets");
  zarvo_bench::time_against_empty(
      state, [&] { return loaded.client->get(); }, [&] { return empty.client->get(); });
}

// The depth alone: what every /health, every status refresh of the page and the update gate ask.
void BM_DepthWithTicketsWaiting(benchmark::State& state) {
  logs::set_stderr(false);
  const auto dir =
      std::filesystem::temp_directory_path() / ("zarvo-depth-bench-" + std::to_string(::getpid()));
  zarvo_bench::fill_pending(dir / "spool", kWaiting, static_cast<std::size_t>(state.range(0)) * 1024);
  auto q = SpoolQueue::open(dir / "spool");
  if (!q || q->depth() != kWaiting) return state.SkipWithError("the tickets are not in the queue");
  for (auto _ : state) benchmark::DoNotOptimize(q->depth());
  state.counters["load"] = zarvo_bench::load_average();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(BM_HealthWithTicketsWaiting)
    ->Arg(2)
    ->Arg(72)
    ->Arg(300)
    ->UseRealTime()
    ->Apply(zarvo_bench::median_and_spread);
BENCHMARK(BM_DepthWithTicketsWaiting)->Arg(2)->Arg(72)->Arg(300)->Apply(zarvo_bench::median_and_spread);
