// Raster kitchen tickets: time and peak heap per ticket, warm, on one thread and on eight; and
// the one-time parse of the built-in CJK fallbacks.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "escpos/raster/fonts.hpp"
#include "printers/ticket.hpp"

// The replacements below reach glibc's allocator through these names; calling plain malloc from
// inside malloc would recurse without end.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

// Heap in use by this thread (glibc's own allocator underneath), with its high-water mark, so a
// benchmark can report what one ticket needs at its peak.
namespace heap {
// Signed, because a block may be freed on another thread than the one that allocated it: the
// freeing thread's count then drops, even below zero. Only differences taken on one thread mean
// anything.
thread_local long long in_use = 0;
thread_local long long peak = 0;
// Counts the usable size, which may exceed the size asked for, so that shrinking() can later
// subtract the same figure from the pointer alone.
inline void grew(void* p) {
  if (!p) return;
  in_use += static_cast<long long>(malloc_usable_size(p));
  peak = std::max(peak, in_use);
}
// Must run while the block is still allocated, since its size is read from the block itself.
inline void shrinking(void* p) {
  if (p) in_use -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace heap

extern "C" {
void* malloc(std::size_t n) {
  void* p = __libc_malloc(n);
  heap::grew(p);
  return p;
}
void* calloc(std::size_t a, std::size_t b) {
  void* p = __libc_calloc(a, b);
  heap::grew(p);
  return p;
}
void* realloc(void* old, std::size_t n) {
  // The old size is taken off first: once realloc has moved the block, it can no longer be
  // measured.
  heap::shrinking(old);
  void* p = __libc_realloc(old, n);
  // A failed realloc leaves the old block in place.
  heap::grew(p ? p : old);
  return p;
}
void* memalign(std::size_t a, std::size_t n) {
  void* p = __libc_memalign(a, n);
  heap::grew(p);
  return p;
}
int posix_memalign(void** out, std::size_t a, std::size_t n) {
  void* p = __libc_memalign(a, n);
  // Reports failure through the return value, leaving *out and the counters untouched.
  if (!p) return 12;  // ENOMEM
  heap::grew(p);
  *out = p;
  return 0;
}
// Counted inside memalign; counting here as well would enter the block twice.
void* aligned_alloc(std::size_t a, std::size_t n) { return memalign(a, n); }
void free(void* p) {
  heap::shrinking(p);
  __libc_free(p);
}
}

namespace {

using namespace zarvo_core;

models::PrinterConfig station() {
  models::PrinterConfig s;
  s.id = "grill";
  s.type = models::PrinterType::Normal;
  s.active = true;
  s.raster = true;
  s.with_price = true;
  return s;
}

// 30 printed lines: number, table, date and the column heads, then 13 items of two lines each.
models::Order order(bool with_cjk) {
  const char* names[] = {"Өндөгтэй хуушуур",
                         "Бууз",
                         "Цуйван",
                         "Сүүтэй цай",
                         "Банштай шөл",
                         "Хонины шөл",
                         "Гуляш",
                         "Ногоотой салат",
                         "Тахианы шарсан мах",
                         "Үхрийн стейк",
                         "Хайрцагтай хоол",
                         "Жимсний шүүс",
                         "Кофе"};
  models::Order o;
  o.id = "bench";
  o.number = "A00123456";
  o.created_at = "2024-01-05T06:30:00Z";
  o.table_name = "12";
  // The bound must match the 13 names above. Quantities cycle 1, 2, 3 and prices climb by 500: k =
  // 3 gives quantity 1 at 14000.
  for (int k = 0; k < 13; ++k) {
    models::OrderItem i;
    i.name = names[k];
    // One name alone gains Chinese characters, so the two ticket benchmarks differ by that text
    // and nothing else.
    if (with_cjk && k == 3) i.name += " 宫保鸡丁";
    i.quantity = 1 + k % 3;
    i.price = 12500 + 500 * k;
    i.options = {"Халуун ногоогүй"};
    o.items.push_back(std::move(i));
  }
  return o;
}

void ticket(benchmark::State& state, bool with_cjk) {
  const models::PrinterConfig s = station();
  const models::Order o = order(with_cjk);
  escpos::raster::FontSource::load_fallbacks();  // warm: parsed once per process
  long long peak_sum = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Restarts the high-water mark at the current level, so each pass measures its own rise: a
    // base of 500 KiB and a peak of 1300 KiB add 800 KiB to the sum.
    heap::peak = heap::in_use;
    const long long base = heap::in_use;
    auto job = printers::ticket::render_raster(o, s, o.items, std::nullopt);
    if (!job) state.SkipWithError(job.error().c_str());
    bytes = job->size();
    benchmark::DoNotOptimize(job);
    peak_sum += heap::peak - base;
  }
  // Mean rise per ticket on each thread. Counters from several threads are summed by default, so
  // kAvgThreads keeps the eight-thread figure comparable with the single-thread one.
  state.counters["peak_KiB"] = benchmark::Counter(double(peak_sum) / 1024.0 / double(state.iterations()),
                                                  benchmark::Counter::kAvgThreads);
  state.counters["job_KiB"] = benchmark::Counter(double(bytes) / 1024.0, benchmark::Counter::kAvgThreads);
}

void BM_FirstFallbackParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(escpos::raster::FontSource::load_fallbacks());
}
// Must run first: only the process's first call parses.
BENCHMARK(BM_FirstFallbackParse)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ParseBundledFallbacks(benchmark::State& state) {
  using escpos::raster::FontSource;
  for (auto _ : state) {
    // Both fonts are parsed in every pass, so the reported time is their sum.
    benchmark::DoNotOptimize(FontSource::parse_bundled(FontSource::bundled_cjk()));
    benchmark::DoNotOptimize(FontSource::parse_bundled(FontSource::bundled_kr()));
  }
}
BENCHMARK(BM_ParseBundledFallbacks)->Unit(benchmark::kMillisecond);

void BM_RasterKitchenTicket(benchmark::State& state) { ticket(state, false); }
BENCHMARK(BM_RasterKitchenTicket)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(8)->UseRealTime();

void BM_RasterKitchenTicketWithChinese(benchmark::State& state) { ticket(state, true); }
BENCHMARK(BM_RasterKitchenTicketWithChinese)
    ->Unit(benchmark::kMillisecond)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void BM_EncodeFullPage(benchmark::State& state) {
  escpos::raster::Canvas c(576);
  c.feed(escpos::raster::kMaxRows);
  // Sparse dots whose start shifts with the row: row 0 sets x = 0, 5, 10, row 3 sets 3, 8, 13, and
  // row 9 sets 2, 7, 12. Neighbouring inked rows therefore differ, and two blank rows lie between
  // them.
  for (std::size_t y = 0; y < c.height(); y += 3)
    for (std::uint32_t x = y % 7; x < 576; x += 5) c.set(x, y);
  const bool esc_star = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.try_to_escpos_with(esc_star));
  // Counts one byte per dot, 576 to a row, whichever encoding runs, so the two rates compare
  // directly.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 576 * std::int64_t(escpos::raster::kMaxRows));
}
BENCHMARK(BM_EncodeFullPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
