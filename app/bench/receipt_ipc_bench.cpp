// `print_receipt_ipc` from the page's call to the last byte at a printer on loopback: a 40-line
// receipt with logo and VAT QR code, 200 calls, p50 and p99 ("reply_*" until the page has its
// answer, which comes after the last byte). The receipt renderer alone is timed
// in the same loop, call for call, so both see the same machine load: "added_p99_ms" is what the
// command costs beyond drawing the receipt (decoding, the agent lookup, the pool hops, the
// connection and the send, the event). BM_ReceiptDirect does the command's own steps on the
// benchmark's thread, without the dispatcher: the difference between the two is what the hops
// between the call, task and blocking threads cost on this machine at this load.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "base/fsutil.hpp"
#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "logs/log.hpp"
#include "models/order.hpp"
#include "printers/receipt.hpp"
#include "state/agent_handle.hpp"
#include "state/state.hpp"
#include "support/headless.hpp"
#include "till/receipt.hpp"

namespace {

using namespace zarvo_pos;
using Clock = std::chrono::steady_clock;
namespace models = zarvo_core::models;
namespace receipt = zarvo_core::printers::receipt;

// A printer on 127.0.0.1 that reads each connection to its end and notes when the last byte came.
class Sink {
 public:
  Sink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0) std::abort();
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Sink() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Waits for the n-th connection to end; when its last byte arrived, and how many bytes it had.
  std::pair<Clock::time_point, std::size_t> wait(std::size_t n) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return done_.size() >= n; });
    return done_[n - 1];
  }

 private:
  void serve() {
    std::vector<char> buf(1 << 16);
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::size_t total = 0;
      Clock::time_point last = Clock::now();
      for (ssize_t n; (n = ::read(c, buf.data(), buf.size())) > 0;) {
        total += static_cast<std::size_t>(n);
        last = Clock::now();
      }
      ::close(c);
      std::lock_guard g(mu_);
      done_.emplace_back(last, total);
      cv_.notify_all();
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<Clock::time_point, std::size_t>> done_;
};

// What the command asks of the running agent: its stations and the kitchen pause.
class Stations final : public AgentHandle {
 public:
  explicit Stations(std::vector<models::PrinterConfig> s) : stations_(std::move(s)) {}
  std::size_t queue_depth() const override { return 0; }
  std::vector<models::PrinterConfig> printers() const override { return stations_; }
  bool kitchen_paused() const override { return false; }
  void set_kitchen_paused(bool) override {}
  std::expected<bool, zarvo_core::PrintError> resume(std::string_view) override { return false; }
  void stop() override {}

 private:
  std::vector<models::PrinterConfig> stations_;
};

std::string read_text(const std::string& path) {
  return zarvo_core::fsutil::read_all(path).value_or(std::string());
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct Fixture {
  std::string args;
  models::Order order;
  receipt::ReceiptConfig config;
  receipt::ReceiptExtras extras;
  Sink printer;
  models::PrinterConfig till;

  Fixture() {
    zarvo_core::logs::set_stderr(false);
    args = read_text(std::string(ZARVO_FIXTURES_DIR) + "/receipt/bench-receipt.json");
    auto doc = zarvo_core::json::parse(args);
    if (!doc) std::abort();
    order = *models::Order::from_value(*doc->find("order"));
    config = *receipt::ReceiptConfig::from_value(*doc->find("config"));
    extras = *receipt::ReceiptExtras::from_value(*doc->find("extras"));
    till.id = "front";
    till.collection_name = "Front";
    till.active = true;
    till.receives_receipts = true;
    till.endpoint = models::Endpoint::socket("127.0.0.1", printer.port());
    // Warm: fonts parsed, as on a till that has printed before.
    receipt::render(order, config, extras, till.dpi, till.raster_command);
  }

  double render_ms() {
    const auto r0 = Clock::now();
    auto job = receipt::render(order, config, extras, till.dpi, till.raster_command);
    benchmark::DoNotOptimize(job);
    return ms(Clock::now() - r0);
  }
};

void report(benchmark::State& state, const std::vector<double>& command, const std::vector<double>& renderer,
            std::size_t bytes, const std::vector<double>& reply = {}) {
  if (command.empty()) return;
  if (!reply.empty()) {
    state.counters["reply_p50_ms"] = percentile(reply, 0.50);
    state.counters["reply_p99_ms"] = percentile(reply, 0.99);
  }
  state.counters["command_p50_ms"] = percentile(command, 0.50);
  state.counters["command_p99_ms"] = percentile(command, 0.99);
  state.counters["render_p50_ms"] = percentile(renderer, 0.50);
  state.counters["render_p99_ms"] = percentile(renderer, 0.99);
  state.counters["added_p50_ms"] = percentile(command, 0.50) - percentile(renderer, 0.50);
  state.counters["added_p99_ms"] = percentile(command, 0.99) - percentile(renderer, 0.99);
  state.counters["job_bytes"] = static_cast<double>(bytes);
}

void BM_PrintReceiptIpc(benchmark::State& state) {
  Fixture f;
  auto shell = std::make_shared<shell::HeadlessShell>();
  AppState app;
  PendingKey pending;
  (*app.agent.lock())->agent = std::make_unique<Stations>(std::vector{f.till});
  commands::Dispatcher dispatcher(shell, app, pending);

  std::vector<double> command, renderer, replies;
  std::size_t calls = 0, bytes = 0;
  for (auto _ : state) {
    std::promise<shell::Reply> done;
    auto reply = done.get_future();
    const auto t0 = Clock::now();
    dispatcher.handle(shell::Call{"pos", "https://pos.zarvo.invalid", true, "print_receipt_ipc", f.args,
                                  [&done](shell::Reply r) { done.set_value(std::move(r)); }});
    const auto r = reply.get();
    const auto replied = Clock::now();
    if (!r.ok) {
      state.SkipWithError(r.json.c_str());
      break;
    }
    const auto [last_byte, size] = f.printer.wait(++calls);
    command.push_back(ms(last_byte - t0));
    replies.push_back(ms(std::max(replied, last_byte) - t0));
    bytes = size;
    renderer.push_back(f.render_ms());
  }
  report(state, command, renderer, bytes, replies);
}

void BM_ReceiptDirect(benchmark::State& state) {
  Fixture f;
  zarvo_core::transport::LastDelivery last_delivery;
  const std::vector stations{f.till};
  std::vector<double> command, renderer;
  std::size_t calls = 0, bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const receipt_command::Request request{f.order, f.config, f.extras, std::nullopt};
    auto job = receipt_command::plan(request, stations, false);
    auto printed = job ? receipt_command::print(*job, request, last_delivery) : std::unexpected(job.error());
    if (!printed) {
      state.SkipWithError(printed.error().c_str());
      break;
    }
    const auto [last_byte, size] = f.printer.wait(++calls);
    command.push_back(ms(last_byte - t0));
    bytes = size;
    renderer.push_back(f.render_ms());
  }
  report(state, command, renderer, bytes);
}

}  // namespace

BENCHMARK(BM_PrintReceiptIpc)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReceiptDirect)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
