// Tickets waiting in a spool folder, as a printer that ran out of paper leaves them, for the
// benchmarks of what the queue depth and the listings cost; and the figures those benchmarks
// report beside their timings.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "spool/queue.hpp"

namespace zarvo_bench {

// `count` jobs of `ticket_bytes` ESC/POS bytes each in the pending folder of `spool_dir`, for a
// station that no print service runs (so nothing prints them). Raster tickets are mostly
// arbitrary bytes, written as 1-3 digits each; their files are about 3.6 times the ticket.
// The files and the folder are dated a minute back: tickets that wait for a printer are that old.
inline void fill_pending(const std::filesystem::path& spool_dir, std::size_t count,
                         std::size_t ticket_bytes) {
  auto q = zarvo_core::SpoolQueue::open(spool_dir);
  if (!q) return;
  std::uint32_t seed = 20261221;
  for (std::size_t i = 0; i < count; ++i) {
    zarvo_core::QueuedJob j;
    j.id = zarvo_core::QueuedJob::make_id(i + 1, "stuck", "order-" + std::to_string(i));
    j.order_id = "order-" + std::to_string(i);
    j.order_number = std::to_string(100 + i);
    j.config_id = "stuck";
    j.endpoint = zarvo_core::models::Endpoint::socket("127.0.0.1", 9);
    j.bytes.resize(ticket_bytes);
    for (auto& b : j.bytes) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(seed >> 24);
    }
    j.queued_at_ms = 1'790'000'000'000;
    j.summary = "2× Бууз, 1× Цай";
    (void)q->write_atomic(q->pending_dir(), j);
  }
  const timespec minute_ago[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
  for (const auto& e : std::filesystem::directory_iterator(q->pending_dir()))
    ::utimensat(AT_FDCWD, e.path().c_str(), minute_ago, 0);
  ::utimensat(AT_FDCWD, q->pending_dir().c_str(), minute_ago, 0);
}

// The one-minute load average, so that each figure comes with the load it was taken under.
inline double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// Times `with_tickets` and `empty` in turns within one loop, so both see the same machine, and
// reports each one's mean time, the ratio of their rates (`vs_empty`) and the load.
template <class WithTickets, class Empty>
void time_against_empty(benchmark::State& state, WithTickets&& with_tickets, Empty&& empty) {
  using Clock = std::chrono::steady_clock;
  Clock::duration with{}, without{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(with_tickets());
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(empty());
    with += t1 - t0;
    without += Clock::now() - t1;
  }
  const auto n = static_cast<double>(state.iterations());
  const double with_us = std::chrono::duration<double, std::micro>(with).count() / n;
  const double without_us = std::chrono::duration<double, std::micro>(without).count() / n;
  state.counters["waiting_us"] = with_us;
  state.counters["empty_us"] = without_us;
  state.counters["vs_empty"] = without_us / with_us;
  state.counters["load"] = load_average();
}

// Repetitions report their median and their spread (largest minus smallest).
inline void median_and_spread(benchmark::internal::Benchmark* b) {
  b->Repetitions(3)->ReportAggregatesOnly(true)->ComputeStatistics(
      "spread", [](const std::vector<double>& v) {
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return v.empty() ? 0.0 : *hi - *lo;
      });
}

}  // namespace zarvo_bench
