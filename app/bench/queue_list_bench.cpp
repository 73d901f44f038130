// The queue dialog's listing (`queue_list` and its reply) while tickets wait: 20 waiting tickets
// of 2 KB, 72 KB or 300 KB, each timed in the same loop as the listing of an empty queue under
// the same configuration, so that both see the same machine load. "vs_empty" is the listing rate
// with tickets waiting as a share of the empty queue's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/paths.hpp"
#include "config/app_config.hpp"
#include "logs/log.hpp"
#include "support/waiting_tickets.hpp"
#include "till/queue.hpp"

namespace {

using namespace zarvo_core;
namespace fs = std::filesystem;

constexpr std::size_t kWaiting = 20;

// A data directory with a configuration of two network stations and `waiting` tickets.
fs::path data_dir(const std::string& name, std::size_t waiting, std::size_t ticket_bytes) {
  const fs::path dir =
      fs::temp_directory_path() / ("zarvo-queue-list-bench-" + std::to_string(::getpid()) + "-" + name);
  const fs::path data = dir / "zarvo";
  fs::create_directories(data);
  config::AppConfig config = config::AppConfig::defaults();
  for (const char* id : {"k1", "stuck"}) {
    models::PrinterConfig p;
    p.id = id;
    p.endpoint = models::Endpoint::socket("127.0.0.1", 9);
    p.collection_name = std::string("Station ") + id;
    config.printers.push_back(p);
  }
  (void)config::AppConfig::save(config, data / "config.json");
  zarvo_bench::fill_pending(data / "spool", waiting, ticket_bytes);
  return dir;
}

// The command's whole work as the page gets it: the rows, written as its compact reply.
std::size_t list(const fs::path& dir) {
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  auto rows = zarvo_pos::queue_commands::queue_list();
  if (!rows) return static_cast<std::size_t>(-1);
  benchmark::DoNotOptimize(zarvo_pos::queue_commands::to_json(*rows, json::Style::Compact));
  return rows->size();
}

void BM_QueueListWithTicketsWaiting(benchmark::State& state) {
  logs::set_stderr(false);
  const fs::path empty = data_dir("empty", 0, 0);
  const fs::path loaded = data_dir("loaded", kWaiting, static_cast<std::size_t>(state.range(0)) * 1024);
  if (list(empty) != 0 || list(loaded) != kWaiting)
    state.SkipWithError("the listing does not show the tickets");
  zarvo_bench::time_against_empty(
      state, [&] { return list(loaded); }, [&] { return list(empty); });
  std::error_code ignored;
  for (const auto& d : {empty, loaded}) fs::remove_all(d, ignored);
}

}  // namespace

BENCHMARK(BM_QueueListWithTicketsWaiting)
    ->Arg(2)
    ->Arg(72)
    ->Arg(300)
    ->UseRealTime()
    ->Apply(zarvo_bench::median_and_spread);
