// Records per second through the logger into the daily log file from 8 threads, beside plain
// write(2) calls of the same bytes from 8 threads into one O_APPEND file, in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "logs/file.hpp"
#include "logs/log.hpp"

namespace logs = zarvo_core::logs;
namespace fs = std::filesystem;

namespace {

fs::path g_dir;
int g_fd = -1;

// A record of the usual shape: a target, a short message and a few fields.
void log_one(std::int64_t i) {
  logs::info("zarvo_core::service::worker", "job printed",
             {{"job", i}, {"station", "grill-1"}, {"bytes", 512}});
}

const std::string& same_bytes() {
  static const std::string line =
      logs::format_record(1704445200000, logs::Level::Info, "zarvo_core::service::worker", "job printed",
                          {{"job", 1234567}, {"station", "grill-1"}, {"bytes", 512}});
  return line;
}

void make_dir(const benchmark::State&) {
  char tmpl[] = "/tmp/zarvo-log-bench-XXXXXX";
  g_dir = ::mkdtemp(tmpl);
}

void remove_dir(const benchmark::State&) {
  if (g_fd >= 0) ::close(g_fd), g_fd = -1;
  logs::set_writer(nullptr);
  logs::set_stderr(true);
  std::error_code ec;
  fs::remove_all(g_dir, ec);
}

void setup_logger(const benchmark::State& s) {
  make_dir(s);
  logs::set_stderr(false);
  logs::install(logs::LogFile::open(g_dir / "logs", logs::today_local));
}

void setup_plain(const benchmark::State& s) {
  make_dir(s);
  g_fd = ::open((g_dir / "plain.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

void BM_Logger(benchmark::State& state) {
  std::int64_t i = 0;
  for (auto _ : state) log_one(i++);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(same_bytes().size()));
}

void BM_PlainWrite(benchmark::State& state) {
  const std::string& line = same_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(::write(g_fd, line.data(), line.size()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

}  // namespace

BENCHMARK(BM_PlainWrite)->Threads(8)->UseRealTime()->Setup(setup_plain)->Teardown(remove_dir);
BENCHMARK(BM_Logger)->Threads(8)->UseRealTime()->Setup(setup_logger)->Teardown(remove_dir);
