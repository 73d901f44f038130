// A customer receipt of about 40 printed lines with a logo and the VAT QR code, 80 mm at 203 dpi,
// rendered warm (fallback fonts already parsed), on one thread and on eight at once. The same
// receipt drawn with node's canvas is the yardstick: bench/receipt-yardstick.sh runs both.
#include <benchmark/benchmark.h>

#include <string>

#include "base/fsutil.hpp"
#include "json/value.hpp"
#include "logs/log.hpp"
#include "models/order.hpp"
#include "printers/receipt.hpp"

namespace receipt = zarvo_core::printers::receipt;

namespace {

struct Fixture {
  zarvo_core::models::Order order;
  receipt::ReceiptConfig config;
  receipt::ReceiptExtras extras;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    const auto text =
        zarvo_core::fsutil::read_all(std::string(ZARVO_FIXTURES_DIR) + "/receipt/bench-receipt.json");
    if (!text) std::abort();
    auto doc = zarvo_core::json::parse(*text);
    if (!doc) std::abort();
    Fixture out{*zarvo_core::models::Order::from_value(*doc->find("order")),
                *receipt::ReceiptConfig::from_value(*doc->find("config")),
                *receipt::ReceiptExtras::from_value(*doc->find("extras"))};
    zarvo_core::logs::set_stderr(false);
    // Warm: the built-in fallbacks are parsed once per process, before timing.
    if (!receipt::render(out.order, out.config, out.extras, true, false)) std::abort();
    return out;
  }();
  return f;
}

void BM_Receipt80mm(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto job = receipt::render(f.order, f.config, f.extras, true, false);
    if (!job) {
      state.SkipWithError(job.error().c_str());
      break;
    }
    bytes = job->size();
    benchmark::DoNotOptimize(job->data());
  }
  state.counters["job_bytes"] = double(bytes);
  state.counters["receipts_per_s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Receipt80mm)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

namespace {

// The parts of a receipt: reading and parsing the primary font (done twice per receipt), and
// drawing one copy with renderers whose glyphs are already cached (no font load, no encoding).
void BM_PrimaryFontLoad(benchmark::State& state) {
  for (auto _ : state) {
    auto font = zarvo_core::escpos::raster::FontSource::load();
    benchmark::DoNotOptimize(font);
  }
}

void BM_ReceiptDrawOnly(benchmark::State& state) {
  using namespace zarvo_core::escpos::raster;
  const Fixture& f = fixture();
  const auto fallbacks = FontSource::load_fallbacks();
  const float px = receipt::body_px(f.config.font_size, true);
  const TextRenderer body(*FontSource::load(), fallbacks, px);
  const TextRenderer heading(*FontSource::load(), fallbacks, px * 1.45f);
  std::size_t rows = 0;
  for (auto _ : state) {
    Canvas canvas(576);
    auto drawn = receipt::draw(canvas, body, heading, f.order, f.config, f.extras, false);
    benchmark::DoNotOptimize(drawn);
    rows = canvas.height();
  }
  state.counters["rows"] = double(rows);
}

}  // namespace

BENCHMARK(BM_PrimaryFontLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiptDrawOnly)->Unit(benchmark::kMillisecond);
