// Order to bytes on a printer: a 10-item order for 3 stations through the whole print service
// (routing, rendering, durable spool files, printed-orders record, workers, raw TCP on
// loopback). The floor is what the hardware allows per order: two fsyncs and one loopback send.
// The floor runs first; the order benchmarks report their figures as multiples of it
// ("p99_x_floor": the order's p99 over the floor's median; "x_floor" for the sustained rate).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "logs/log.hpp"
#include "service/service.hpp"
#include "support/bench_printer.hpp"

using namespace zarvo_core;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zarvo_bench::BenchPrinter;

namespace {

// The three stations in Rig differ in id but share one port, so a single BenchPrinter counts the
// tickets of all of them.
models::PrinterConfig station(const std::string& id, std::uint16_t port) {
  models::PrinterConfig p;
  p.id = id;
  p.endpoint = models::Endpoint::socket("127.0.0.1", port);
  p.channel_id = std::string(1, '*');  // (a literal here trips a false g++ 12 -Wrestrict warning)
  // Must spell the same string as the categories in order(): station s1 takes cat-s1. Otherwise
  // items and stations would have nothing in common.
  std::string category = "cat-";
  category += id;
  p.collection_ids = {category};
  p.collection_name = id;
  p.type = models::PrinterType::Normal;
  p.active = true;
  return p;
}

models::Order order(int n) {
  models::Order o;
  // The callers raise n for each submit, so no order id repeats within one Rig.
  o.id = "order-" + std::to_string(n);
  o.number = "ORD" + std::to_string(100000 + n);
  o.created_at = "2026-12-21T12:00:00+08:00";
  for (int i = 0; i < 10; ++i) {
    models::OrderItem it;
    it.name = "Бууз " + std::to_string(i);
    it.quantity = 1 + i % 3;
    it.price = 3500;
    // Deals the ten items out in turn: s0 gets items 0, 3, 6 and 9, while s1 and s2 get three
    // each. Every station thus has something to print, which the waits for three tickets per order
    // rely on.
    it.categories = {"cat-s" + std::to_string(i % 3)};
    it.options = {"spicy"};
    o.items.push_back(it);
  }
  return o;
}

// The floor's median time and rate, measured first in the same run.
double g_floor_us = 0, g_floor_rate = 0;

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * q))];
}

struct Rig {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zarvo-bench-" + std::to_string(getpid()));
  BenchPrinter printer;
  std::shared_ptr<service::PrintService> svc;
  Rig() {
    logs::set_stderr(false);
    std::filesystem::remove_all(dir);
    service::ServiceConfig c;
    c.spool_dir = dir / "spool";
    svc = *service::PrintService::start(
        c, {station("s0", printer.port()), station("s1", printer.port()), station("s2", printer.port())},
        std::make_shared<service::SystemTransports>());
  }
  ~Rig() {
    svc->shutdown();
    std::filesystem::remove_all(dir);
  }
};

void BM_OrderToBytesLatency(benchmark::State& state) {
  Rig rig;
  std::vector<double> micros, submit_micros;  // to the last ticket's bytes; to submit's return
  int n = 0;
  for (auto _ : state) {
    auto before = rig.printer.tickets();
    auto t0 = Clock::now();
    rig.svc->submit(order(++n));
    submit_micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    rig.printer.wait_for(before + 3);
    auto dt = std::chrono::duration<double>(Clock::now() - t0);
    state.SetIterationTime(dt.count());
    micros.push_back(dt.count() * 1e6);
  }
  const double p50 = percentile(micros, 0.5), p99 = percentile(micros, 0.99);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["submit_p50_us"] = percentile(submit_micros, 0.5);
  if (g_floor_us > 0) {
    state.counters["p50_x_floor"] = p50 / g_floor_us;
    state.counters["p99_x_floor"] = p99 / g_floor_us;
  }
}

void BM_SustainedOrders(benchmark::State& state) {
  Rig rig;
  const int batch = 200;
  int n = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    auto before = rig.printer.tickets();
    for (int i = 0; i < batch; ++i) rig.svc->submit(order(++n));
    rig.printer.wait_for(before + 3 * batch);
  }
  const double rate = static_cast<double>(state.iterations() * batch) /
                      std::chrono::duration<double>(Clock::now() - t0).count();
  state.counters["orders_per_s"] = rate;
  if (g_floor_rate > 0) state.counters["x_floor"] = rate / g_floor_rate;
}

// Two fsyncs (a file and its folder) plus one loopback connection carrying a ticket's bytes.
void BM_PhysicalFloor(benchmark::State& state) {
  Rig rig;
  std::vector<char> ticket(1200, 'x');
  auto file = rig.dir / "floor.tmp";
  std::filesystem::create_directories(rig.dir);
  int n = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    (void)!write(fd, ticket.data(), ticket.size());
    fsync(fd);
    close(fd);
    std::filesystem::rename(file, rig.dir / "floor.json");
    int dfd = open(rig.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(dfd);
    close(dfd);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(rig.printer.port());
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    (void)!write(s, ticket.data(), ticket.size());
    close(s);
    rig.printer.wait_for(static_cast<std::size_t>(++n));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  g_floor_us = percentile(micros, 0.5);
  g_floor_rate =
      1e6 * static_cast<double>(micros.size()) / std::accumulate(micros.begin(), micros.end(), 0.0);
  state.counters["p50_us"] = g_floor_us;
  state.counters["p99_us"] = percentile(micros, 0.99);
  state.counters["orders_per_s"] = g_floor_rate;
}

}  // namespace

BENCHMARK(BM_PhysicalFloor)->Iterations(600)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OrderToBytesLatency)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SustainedOrders)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
