// Routing and text rendering of a busy order: 50 items for 6 stations, ten text tickets in all
// (five stations with one category each, and an expediting station that prints all five). The
// print service's workers route at the same time, so the same work runs from 8 threads too.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "printers/route.hpp"
#include "printers/ticket.hpp"

using namespace zarvo_core;
using namespace zarvo_core::models;

namespace {

const std::vector<std::string> kCategories = {"hot", "cold", "grill", "drinks", "dessert"};

Order busy_order() {
  Order o;
  o.id = "9f1c2a7e";
  o.number = "ORD-2026-000123";
  o.created_at = "2026-12-21T12:34:56+08:00";
  o.channel_id = "dining";
  o.type = "TableOrder";
  o.waiter = "Бат";
  o.table_name = "T12";
  for (int i = 0; i < 50; ++i) {
    OrderItem it;
    it.name = "Өндөгтэй хуушуур, том порц " + std::to_string(i);
    it.quantity = 1 + i % 4;
    it.price = 4500 + i * 10.5;
    it.categories = {kCategories[i % kCategories.size()]};
    it.options = {"Их халуун ногоотой", "Сонгиногүй"};
    if (i % 3 == 0) it.comment = "Хурдан хийж өгнө үү";
    o.items.push_back(std::move(it));
  }
  return o;
}

std::vector<PrinterConfig> stations() {
  std::vector<PrinterConfig> out;
  for (std::size_t i = 0; i < kCategories.size(); ++i) {
    PrinterConfig s;
    s.id = "station-" + std::to_string(i);
    s.endpoint = Endpoint::socket("192.168.1." + std::to_string(10 + i), 9100);
    s.channel_id = "*";
    s.collection_ids = {kCategories[i]};
    s.type = PrinterType::Normal;
    s.active = true;
    s.with_price = i % 2 == 0;
    s.paper_width = i % 3 == 0 ? PaperWidth::Mm58 : PaperWidth::Mm80;
    out.push_back(std::move(s));
  }
  PrinterConfig expo = out[0];
  expo.id = "expo";
  expo.collection_ids = kCategories;
  out.push_back(std::move(expo));
  return out;
}

const Order kOrder = busy_order();
const std::vector<PrinterConfig> kStations = stations();

std::size_t route_all() {
  std::size_t tickets = 0;
  // As the print service calls it: once per station.
  for (const PrinterConfig& s : kStations) {
    auto jobs = printers::route(kOrder, std::span(&s, 1));
    tickets += jobs.size();
    benchmark::DoNotOptimize(jobs.data());
  }
  return tickets;
}

void set_ticket_counters(benchmark::State& state, std::size_t tickets_per_order,
                         std::size_t orders_per_iteration) {
  const double tickets = static_cast<double>(tickets_per_order * orders_per_iteration);
  state.counters["tickets"] = static_cast<double>(tickets_per_order);
  // Seconds per ticket (shown as us or ns).
  state.counters["per_ticket"] = benchmark::Counter(
      tickets, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One order through all six stations; with 8 threads, each thread routes its own copy of the work.
void BM_RouteOrder(benchmark::State& state) {
  std::size_t tickets = 0;
  for (auto _ : state) tickets = route_all();
  set_ticket_counters(state, tickets, 1);
}
BENCHMARK(BM_RouteOrder)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(8)->UseRealTime();

// 1,000 orders shared out over 8 threads: the burst after the kitchen's printers come back.
void BM_Route1000OrdersOn8Threads(benchmark::State& state) {
  constexpr int kThreads = 8, kOrders = 1000;
  std::size_t tickets = 0;
  for (auto _ : state) {
    std::vector<std::thread> pool;
    std::vector<std::size_t> counts(kThreads);
    for (int t = 0; t < kThreads; ++t)
      pool.emplace_back([&, t] {
        for (int i = t; i < kOrders; i += kThreads) counts[t] = route_all();
      });
    for (auto& th : pool) th.join();
    tickets = counts[0];
  }
  set_ticket_counters(state, tickets, kOrders);
}
BENCHMARK(BM_Route1000OrdersOn8Threads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 1,000 orders on one thread, to read the scaling from.
void BM_Route1000OrdersOn1Thread(benchmark::State& state) {
  std::size_t tickets = 0;
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i) tickets = route_all();
  set_ticket_counters(state, tickets, 1000);
}
BENCHMARK(BM_Route1000OrdersOn1Thread)->Unit(benchmark::kMillisecond)->UseRealTime();

// One kitchen ticket of ten items, without routing.
void BM_RenderTicket(benchmark::State& state) {
  const std::vector<OrderItem> items(kOrder.items.begin(), kOrder.items.begin() + 10);
  for (auto _ : state) {
    auto d = printers::ticket::render(kOrder, kStations[0], items, 1, 1);
    benchmark::DoNotOptimize(d.bytes.data());
  }
}
BENCHMARK(BM_RenderTicket)->Unit(benchmark::kMicrosecond);

}  // namespace
