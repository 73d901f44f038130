// Reading the documents the agent reads most: a large order from the back office and a
// configuration with many stations. nlohmann-json parsing the same bytes is the yardstick.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "json/read.hpp"
#include "models/order.hpp"
#include "models/printer.hpp"

namespace json = zarvo_core::json;
using namespace zarvo_core::models;

namespace {

std::string order_text(int items) {
  std::string s =
      R"({"id":"9f1c2a7e-4b1d-4c8e-9a57-0d2f3e4b5c6d","number":"ORD-2026-000123","createdAt":"2026-12-21T12:34:56+08:00",)"
      R"("branchName":"Төв салбар","channelId":"ch-dining","type":"TableOrder","deliveryDate":null,"waiter":"Бат",)"
      R"("tableName":"T12","printType":null,"items":[)";
  for (int i = 0; i < items; ++i) {
    if (i) s += ",";
    s += R"({"name":"Хуушуур )" + std::to_string(i) + R"(","quantity":)" + std::to_string(1 + i % 4) +
         R"(,"price":)" + std::to_string(4500 + i * 10) + R"(.5,"kitchen":true,"categories":["cat-)" +
         std::to_string(i % 7) + R"(","cat-hot"],"options":["extra sauce","no onion"],"comment":"fast please",)" +
         R"("code":"SKU-)" + std::to_string(1000 + i) + R"("})";
  }
  return s + "]}";
}

std::string config_text(int stations) {
  std::string s = R"({"apiUrl":"https://api.example.invalid/graphql","apiKey":"k-0123456789abcdef","printers":[)";
  for (int i = 0; i < stations; ++i) {
    if (i) s += ",";
    std::string n = std::to_string(i);
    s += R"({"id":"station-)" + n + R"(","endpoint":{"kind":"socket","host":"192.168.1.)" + n +
         R"(","port":9100},"channelId":"*","channelName":"All","collectionIds":["c)" + n + R"(","d)" + n +
         R"("],"collectionName":"Kitchen )" + n +
         R"(","multiple":false,"type":"normal","withPrice":true,"withSound":false,"active":true,)"
         R"("receivesReceipts":false,"fontSize":"normal","language":"mongolian","paperWidth":"80","dpi":"203",)"
         R"("codepage":"mongolian","codepageTable":null,"raster":true,"rasterCommand":"gsV0","density":"printer",)"
         R"("ticketGap":"normal","markAdditions":false})";
  }
  return s + R"(],"failoverTo":null,"posCacheHours":2,"autoOpenPos":true,"autoStart":true,"onboarded":true})";
}

struct Stations {
  std::string api_url;
  std::vector<PrinterConfig> printers;
};

json::Result<void> read_stations(json::Node n, Stations& out) {
  const json::Field fields[] = {json::field("apiUrl", out.api_url, json::Required), json::field("printers", out.printers)};
  return json::read_struct(n, {"AppConfig", 1, true}, fields);
}

void BM_OrderOurs(benchmark::State& state) {
  const std::string text = order_text(200);
  for (auto _ : state) {
    auto order = Order::deserialize(text);
    if (!order || order->items.size() != 200) state.SkipWithError("order did not read");
    benchmark::DoNotOptimize(order);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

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

}  // namespace

BENCHMARK(BM_OrderOurs);
BENCHMARK(BM_OrderNlohmann);
BENCHMARK(BM_ConfigOurs);
BENCHMARK(BM_ConfigNlohmann);
