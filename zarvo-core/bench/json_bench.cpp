// Reading the documents the agent reads most: a large order from the back office and a
// configuration with many stations. nlohmann-json parsing the same bytes is the yardstick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "config/app_config.hpp"
#include "json/fields.hpp"
#include "models/order.hpp"
#include "models/printer.hpp"
#include "spool/queue.hpp"

namespace json = zarvo_core::json;
using namespace zarvo_core::models;

namespace {

// Builds valid JSON for any count, with an empty array for 0. Item 3, for example, has quantity 4,
// price 4530.5 and category "cat-3"; the ".5" is appended as text so that each price is a
// fraction. The Cyrillic names put multi-byte UTF-8 into the input.
std::string order_text(int items) {
  std::string s =
      R"({"id":"9f1c2a7e-4b1d-4c8e-9a57-0d2f3e4b5c6d","number":"ORD-2026-000123","createdAt":"2026-12-21T12:34:56+08:00",)"
      R"("branchName":"Төв салбар","channelId":"ch-dining","type":"TableOrder","deliveryDate":null,"waiter":"Бат",)"
      R"("tableName":"T12","printType":null,"items":[)";
  for (int i = 0; i < items; ++i) {
    if (i) s += ",";
    s += R"({"name":"Хуушуур )" + std::to_string(i) + R"(","quantity":)" + std::to_string(1 + i % 4) +
         R"(,"price":)" + std::to_string(4500 + i * 10) + R"(.5,"kitchen":true,"categories":["cat-)" +
         std::to_string(i % 7) +
         R"(","cat-hot"],"options":["extra sauce","no onion"],"comment":"fast please",)" + R"("code":"SKU-)" +
         std::to_string(1000 + i) + R"("})";
  }
  return s + "]}";
}

// The station number is also the last part of its host address, so counts above 256 would give
// addresses that are not valid IPv4.
std::string config_text(int stations) {
  std::string s =
      R"({"apiUrl":"https://api.example.invalid/graphql","apiKey":"k-0123456789abcdef","printers":[)";
  for (int i = 0; i < stations; ++i) {
    if (i) s += ",";
    std::string n = std::to_string(i);
    s +=
        R"({"id":"station-)" + n + R"(","endpoint":{"kind":"socket","host":"192.168.1.)" + n +
        R"(","port":9100},"channelId":"*","channelName":"All","collectionIds":["c)" + n + R"(","d)" + n +
        R"("],"collectionName":"Kitchen )" + n +
        R"(","multiple":false,"type":"normal","withPrice":true,"withSound":false,"active":true,)"
        R"("receivesReceipts":false,"fontSize":"normal","language":"mongolian","paperWidth":"80","dpi":"203",)"
        R"("codepage":"mongolian","codepageTable":null,"raster":true,"rasterCommand":"gsV0","density":"printer",)"
        R"("ticketGap":"normal","markAdditions":false})";
  }
  return s + R"(],"failoverTo":null,"posCacheHours":2,"autoOpenPos":true,"autoStart":true,"onboarded":true})";
}

// Holds just two members of the configuration; the text has others after the printers, such as
// failoverTo, that have no place here.
struct Stations {
  std::string api_url;
  std::vector<PrinterConfig> printers;
};

constexpr auto kStationsFields =
    json::fields<Stations>({"AppConfig", 1, true}, json::field<&Stations::api_url>("apiUrl", json::Required),
                           json::field<&Stations::printers>("printers"));
// Wraps the field table in a plain function, the form in which it is handed to read_text.
json::Result<void> read_stations(json::Node n, Stations& out) { return kStationsFields.read(n, out); }

void BM_OrderOurs(benchmark::State& state) {
  const std::string text = order_text(200);
  for (auto _ : state) {
    auto order = Order::deserialize(text);
    // The count guards against a reader that looks fast because it lost items. It is a size
    // comparison, small beside reading 200 of them.
    if (!order || order->items.size() != 200) state.SkipWithError("order did not read");
    benchmark::DoNotOptimize(order);
  }
  // Turns the run into bytes per second of input. The text is built once before the loop, so
  // making it is not timed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Builds a generic document tree only, with no conversion into an Order, so the two sides do not
// do the same work.
void BM_OrderNlohmann(benchmark::State& state) {
  const std::string text = order_text(200);
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ConfigOurs(benchmark::State& state) {
  const std::string text = config_text(20);
  for (auto _ : state) {
    // Reads into Stations and not the full AppConfig that BM_ConfigWrite uses.
    auto cfg = json::read_text<Stations>(text, read_stations);
    if (!cfg || cfg->printers.size() != 20) state.SkipWithError("config did not read");
    benchmark::DoNotOptimize(cfg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ConfigNlohmann(benchmark::State& state) {
  const std::string text = config_text(20);
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Our reader and nlohmann-json over the same text in turns, each result dropped inside its own
// timing: the counter "ratio" is our time over theirs, measured under the same load.
template <class Ours>
void versus_nlohmann(benchmark::State& state, const std::string& text, Ours ours) {
  using Clock = std::chrono::steady_clock;
  Clock::duration mine{}, theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The callable returns just a bool, so whatever it read is already destroyed when t1 is taken.
    // Its own check of the result counts as our time.
    if (!ours(text)) return state.SkipWithError("our reader failed");
    const auto t1 = Clock::now();
    {
      // The inner block destroys the document before the clock is read again, which charges its
      // release to this side.
      auto doc = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(doc);
    }
    theirs += Clock::now() - t1;
    mine += t1 - t0;
  }
  // Both totals use the same clock unit, so it cancels out: 30 ms against 60 ms gives 0.5, and
  // below 1 means our reader is faster.
  state.counters["ratio"] = static_cast<double>(mine.count()) / static_cast<double>(theirs.count());
}

void BM_OrderVsNlohmann(benchmark::State& state) {
  versus_nlohmann(state, order_text(200), [](const std::string& text) {
    auto order = Order::deserialize(text);
    return order && order->items.size() == 200;
  });
}

void BM_ConfigVsNlohmann(benchmark::State& state) {
  versus_nlohmann(state, config_text(20), [](const std::string& text) {
    auto cfg = json::read_text<Stations>(text, read_stations);
    return cfg && cfg->printers.size() == 20;
  });
}

// A spooled raster ticket of 300 KB: the file is mostly one long array of byte values.
std::string job_text() {
  zarvo_core::QueuedJob j;
  j.id = "000000000001-grill-9f1c2d3e";
  j.order_id = "9f1c2d3e";
  j.order_number = "1042";
  j.config_id = "grill";
  j.endpoint = Endpoint::socket("192.168.1.50", 9100);
  j.bytes.resize(300 * 1024);
  std::uint32_t x = 12345;
  // A linear congruential generator with a fixed seed, so every run gets the same bytes. Unsigned
  // arithmetic wraps at 32 bits by definition, and the shift takes higher bits because the lowest
  // ones repeat after short cycles. The first step gives x = 3554416254, which shifted is 54236
  // and cut to a byte is 220.
  for (auto& v : j.bytes) v = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
  j.summary = "2x Soup";
  return j.encode();
}

void BM_JobOurs(benchmark::State& state) {
  const std::string text = job_text();
  for (auto _ : state) {
    auto job = zarvo_core::QueuedJob::decode(text);
    // 300 * 1024 is 307200, the size job_text() set, so a shortened array is reported as an error.
    if (!job || job->bytes.size() != 300 * 1024) state.SkipWithError("job did not read");
    benchmark::DoNotOptimize(job);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_JobNlohmann(benchmark::State& state) {
  const std::string text = job_text();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    // Unlike the order and configuration cases, this one also converts, so that both readers end
    // with the bytes in a typed vector.
    auto bytes = doc["bytes"].get<std::vector<std::uint8_t>>();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The writing side: the same documents written back, as the spool and the configuration file do.
void BM_JobEncode(benchmark::State& state) {
  // Decoded once outside the loop, so only encode() is timed.
  const auto job = zarvo_core::QueuedJob::decode(job_text());
  if (!job) return state.SkipWithError("job did not read");
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = job->encode();
    // Counts what was really written, since the output need not be as long as the text that was
    // read.
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_OrderWrite(benchmark::State& state) {
  const auto order = Order::deserialize(order_text(200));
  if (!order) return state.SkipWithError("order did not read");
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Writes the typed order back, so only fields that Order keeps can be part of the output.
    auto text = json::to_string(*order);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ConfigWrite(benchmark::State& state) {
  const auto config = zarvo_core::config::AppConfig::deserialize(config_text(20));
  if (!config) return state.SkipWithError("config did not read");
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The pretty style adds line breaks and indentation, and these count towards the bytes per
    // second.
    auto text = config->to_json(json::Style::Pretty);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

// No iteration count is fixed, so the library chooses one for each benchmark. Readers of the same
// document are registered side by side and by default run one after the other, under similar
// conditions.
BENCHMARK(BM_JobOurs);
BENCHMARK(BM_JobNlohmann);
BENCHMARK(BM_OrderOurs);
BENCHMARK(BM_OrderNlohmann);
BENCHMARK(BM_ConfigOurs);
BENCHMARK(BM_ConfigNlohmann);
BENCHMARK(BM_OrderVsNlohmann);
BENCHMARK(BM_ConfigVsNlohmann);
BENCHMARK(BM_JobEncode);
BENCHMARK(BM_OrderWrite);
BENCHMARK(BM_ConfigWrite);
