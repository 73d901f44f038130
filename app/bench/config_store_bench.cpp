// What a command pays for config.json: a read through the application's store (the file looked
// at, the kept copy handed out) against a read of the file itself (opened, parsed and migrated),
// on a configuration of eight stations whose file has settled. Both are timed in turns in one
// loop so they see the same machine load; "vs_file" is the store's rate as a multiple of the
// file's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "config/app_config.hpp"
#include "state/config_store.hpp"

namespace {

using namespace zarvo_core;
namespace fs = std::filesystem;

// A data directory of its own with eight stations, its config.json old enough to be kept.
fs::path prepare() {
  const fs::path dir = fs::temp_directory_path() / ("zarvo-config-store-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "zarvo");
  config::AppConfig config = config::AppConfig::defaults();
  config.api_key = "bench-key";
  for (int i = 0; i < 8; ++i) {
    models::PrinterConfig p;
    p.id = "k" + std::to_string(i);
    p.endpoint = models::Endpoint::socket("127.0.0.1", static_cast<std::uint16_t>(9100 + i));
    p.collection_name = "Station " + std::to_string(i);
    p.collection_ids = {"food", "drinks", "desserts"};
    p.active = true;
    config.printers.push_back(p);
  }
  (void)config::AppConfig::save(config, dir / "zarvo" / "config.json");
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  // The store keeps no copy of a file changed within the last two seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  return dir;
}

void BM_ConfigRead(benchmark::State& state) {
  const fs::path dir = prepare();
  zarvo_pos::ConfigStore store;
  double store_s = 0, file_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto kept = store.current();
    auto t1 = std::chrono::steady_clock::now();
    auto read = zarvo_pos::ConfigStore::read_file();
    auto t2 = std::chrono::steady_clock::now();
    if (!kept || !read || *kept != *read) state.SkipWithError("the two reads differ");
    benchmark::DoNotOptimize(kept);
    benchmark::DoNotOptimize(read);
    store_s += std::chrono::duration<double>(t1 - t0).count();
    file_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["store_us"] = store_s / n * 1e6;
  state.counters["file_us"] = file_s / n * 1e6;
  state.counters["vs_file"] = store_s > 0 ? file_s / store_s : 0;
  fs::remove_all(dir);
}
BENCHMARK(BM_ConfigRead)->Unit(benchmark::kMicrosecond);

}  // namespace
