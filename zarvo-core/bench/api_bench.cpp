// The print-order stream against the AppSync simulator on loopback:
//  - OrderLatency: publish mutation at the simulator → SubscriptionEvent on the agent's channel,
//    beside the simulator's own round trip for that mutation in the same run (the floor);
//  - Reconnect: after the simulator is killed and started again, how far the reconnection lands
//    from the attempt the pacing scheduled (the Disconnected event marks the start of the wait).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "api/subscription.hpp"
#include "logs/log.hpp"
#include "support/backoffice.hpp"

namespace sub = zarvo_core::api::subscription;
namespace stream = zarvo_core::api::stream;
namespace channel = zarvo_core::channel;
using Clock = std::chrono::steady_clock;
using zarvo_test::BackOffice;

namespace {

// Takes every event off the channel as it arrives and notes when.
class Arrivals {
 public:
  // The receiver moves into the thread, which is then its only reader. The time is taken under the
  // lock, just before the event is stored, so positions in got_ follow the order of arrival.
  explicit Arrivals(channel::Receiver<sub::SubscriptionEvent> rx)
      : thread_([this, rx = std::move(rx)]() mutable {
          while (auto e = rx.recv()) {
            std::lock_guard lock(mu_);
            got_.push_back({Clock::now(), e->serialize()});
            cv_.notify_all();
          }
        }) {}
  // Only joins, and the thread leaves its loop only when recv() yields nothing. The stream
  // therefore has to be stopped first, as both benchmarks do on each way out once this object
  // exists.
  ~Arrivals() { thread_.join(); }

  // The time of the first event at or after `from` whose text starts with `prefix`.
  std::optional<std::pair<Clock::time_point, std::size_t>> wait(
      std::string_view prefix, std::size_t from = 0,
      std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    std::optional<std::pair<Clock::time_point, std::size_t>> hit;
    // The predicate runs before the first sleep too, so an event that has already arrived is found
    // at once. A timeout leaves hit empty.
    cv_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < got_.size(); ++i)
        if (got_[i].second.starts_with(prefix)) {
          // The index stays valid for later calls because got_ only grows.
          hit = {got_[i].first, i};
          return true;
        }
      return false;
    });
    return hit;
  }
  std::size_t size() {
    std::lock_guard lock(mu_);
    return got_.size();
  }
  // Returns a copy, since the reader thread may append and reallocate the vector as soon as the
  // lock is released.
  std::string text(std::size_t i) {
    std::lock_guard lock(mu_);
    return got_.at(i).second;
  }
  Clock::time_point at(std::size_t i) {
    std::lock_guard lock(mu_);
    return got_.at(i).first;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<Clock::time_point, std::string>> got_;
  // Last member, so the mutex, condition variable and vector exist before the thread uses them.
  std::thread thread_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Rounds to the nearest rank and needs at least one sample: for 200 samples p99 is index 197
// (197.51 cut off), for five the median is index 2.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size() - 1) + 0.5))];
}

void OrderLatency(benchmark::State& state) {
  zarvo_core::logs::set_stderr(false);
  BackOffice office;
  if (!office.running()) {
    state.SkipWithError(office.why_not().c_str());
    return;
  }
  auto [tx, rx] = channel::make<sub::SubscriptionEvent>();
  auto orders =
      sub::OrderStream::start(stream::PrintAuthenticator(office.credentials("bench@b1")), std::move(tx));
  Arrivals arrivals(std::move(rx));
  // Matching is on the serialized text, so it relies on "kind" being the first key.
  if (!arrivals.wait(R"({"kind":"connected")")) {
    state.SkipWithError("the stream did not connect");
    orders.stop();
    return;
  }
  std::vector<double> event_ms, publish_ms;
  int n = 0;
  for (auto _ : state) {
    const std::string id = "bench-" + std::to_string(n++);
    // Taken before publishing, so the search skips earlier events yet still finds one that arrives
    // before the mutation's reply.
    const std::size_t from = arrivals.size();
    const auto t0 = Clock::now();
    auto published = office.publish("b1", R"({"id":")" + id + R"(","createdAt":"t","items":[]})");
    const auto t1 = Clock::now();
    // The closing quote ends the id; without it "bench-1" would also match "bench-10".
    auto got = arrivals.wait(R"({"kind":"order","id":")" + id + "\"", from);
    if (!published || !got) {
      state.SkipWithError("an order did not arrive");
      break;
    }
    event_ms.push_back(ms(got->first - t0));
    publish_ms.push_back(ms(t1 - t0));
    // Manual timing wants seconds, and leaves the publish call's remaining work out when the event
    // comes first.
    state.SetIterationTime(std::chrono::duration<double>(got->first - t0).count());
  }
  orders.stop();
  // percentile() cannot take an empty vector, which is what a failure in the first iteration
  // leaves.
  if (event_ms.empty()) return;
  state.counters["event_p50_ms"] = percentile(event_ms, 0.5);
  state.counters["event_p99_ms"] = percentile(event_ms, 0.99);
  state.counters["publish_p50_ms"] = percentile(publish_ms, 0.5);
  state.counters["publish_p99_ms"] = percentile(publish_ms, 0.99);
  state.counters["p99_ratio"] = percentile(event_ms, 0.99) / percentile(publish_ms, 0.99);
}
BENCHMARK(OrderLatency)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void Reconnect(benchmark::State& state) {
  zarvo_core::logs::set_stderr(false);
  BackOffice office;
  if (!office.running()) {
    state.SkipWithError(office.why_not().c_str());
    return;
  }
  auto [tx, rx] = channel::make<sub::SubscriptionEvent>();
  // The stream is started without a pacing argument, so the schedule is worked out below from a
  // default one.
  const sub::Pacing pacing;
  auto orders =
      sub::OrderStream::start(stream::PrintAuthenticator(office.credentials("bench@b1")), std::move(tx));
  Arrivals arrivals(std::move(rx));
  auto connected = arrivals.wait(R"({"kind":"connected")");
  std::vector<double> late_ms;
  for (auto _ : state) {
    if (!connected) {
      state.SkipWithError("the stream did not connect");
      break;
    }
    office.kill();
    if (!office.start()) {
      state.SkipWithError(office.why_not().c_str());
      break;
    }
    // Starts one past the last connection, which would otherwise match again immediately.
    auto back = arrivals.wait(R"({"kind":"connected")", connected->second + 1);
    if (!back) {
      state.SkipWithError("the stream did not come back");
      break;
    }
    // The failures since the last connection: the last one scheduled the attempt that worked.
    std::uint32_t attempt = 0;
    Clock::time_point last_drop{};
    // Looks only at events between the two connections. With three disconnections there, attempt
    // ends at 3 and last_drop is the time of the third, so the expected moment is that time plus
    // delay(3, 0).
    for (std::size_t i = connected->second + 1; i < back->second; ++i)
      if (arrivals.text(i).starts_with(R"({"kind":"disconnected")")) {
        attempt = attempt == 0 ? 1 : attempt + 1;
        last_drop = arrivals.at(i);
      }
    const auto scheduled = last_drop + pacing.delay(attempt, 0);
    late_ms.push_back(ms(back->first - scheduled));
    state.SetIterationTime(std::chrono::duration<double>(back->first - scheduled).count());
    state.counters["attempts"] = attempt;
    // The next round counts its failures from this connection.
    connected = back;
  }
  orders.stop();
  if (late_ms.empty()) return;
  state.counters["late_max_ms"] = *std::max_element(late_ms.begin(), late_ms.end());
  state.counters["late_p50_ms"] = percentile(late_ms, 0.5);
}
BENCHMARK(Reconnect)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
