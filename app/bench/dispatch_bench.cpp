// What a named call costs from the moment the shell hands it over to the reply: decoding, the
// hop to the call thread (immediate) or the task pool (task), and the reply. The yardstick is
// the bare hop: a closure posted to a thread of the same pool and a promise set from it, run in
// the same loop so both see the same machine load.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "commands/dispatcher.hpp"
#include "common/runtime.hpp"
#include "logs/log.hpp"
#include "support/headless.hpp"

namespace {

using namespace zarvo_pos;

shell::Reply call(commands::Dispatcher& d, const char* name, const char* args) {
  std::promise<shell::Reply> done;
  auto reply = done.get_future();
  shell::Call c{"main", std::string(shell::kEmbeddedOrigin),
                true,   name,
                args,   [&done](shell::Reply r) { done.set_value(std::move(r)); }};
  d.handle(std::move(c));
  return reply.get();
}

void bare_hop(WorkerPool& pool) {
  std::promise<int> done;
  auto got = done.get_future();
  pool.submit([&done] { done.set_value(1); });
  benchmark::DoNotOptimize(got.get());
}

void run(benchmark::State& state, const char* name, const char* args) {
  zarvo_core::logs::set_stderr(false);
  auto shell = std::make_shared<shell::HeadlessShell>();
  AppState app;
  PendingKey pending;
  commands::Dispatcher d(shell, app, pending);
  WorkerPool yardstick("bench-hop", 1);
  std::chrono::nanoseconds ours{0}, bare{0};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = call(d, name, args);
    auto t1 = std::chrono::steady_clock::now();
    bare_hop(yardstick);
    auto t2 = std::chrono::steady_clock::now();
    if (!r.ok) state.SkipWithError(r.json.c_str());
    ours += t1 - t0;
    bare += t2 - t1;
  }
  state.counters["ours_us"] = benchmark::Counter(std::chrono::duration<double, std::micro>(ours).count() /
                                                 static_cast<double>(state.iterations()));
  state.counters["bare_hop_us"] = benchmark::Counter(std::chrono::duration<double, std::micro>(bare).count() /
                                                     static_cast<double>(state.iterations()));
}

void BM_ImmediateCall(benchmark::State& state) {
  run(state, "log_ipc", R"({"level":"debug","message":"x"})");
}
void BM_TaskCall(benchmark::State& state) { run(state, "android_update_check", "{}"); }

}  // namespace

BENCHMARK(BM_ImmediateCall)->UseRealTime();
BENCHMARK(BM_TaskCall)->UseRealTime();
