// A cloud order through the whole agent: published at the back office (the AppSync simulator
// from tests/peers/backoffice), carried by the realtime order stream, queued by the print service
// and sent to a loopback printer that answers status at once. Measured from the publish request
// to the ticket's first byte at the printer, beside two floors taken in the same run: the print
// service's own order-to-first-byte time and the publish mutation's round trip. Then the agent
// process's resident memory idle and over 1,000 orders.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.hpp"
#include "api/auth.hpp"
#include "base/base64.hpp"
#include "logs/log.hpp"
#include "support/bench_printer.hpp"

// Runs the whole comparison inside one benchmark iteration and reports it through counters, so the
// time printed for the benchmark covers all phases and not one order. A temporary directory holds
// the simulator's port file and both spools, and the simulator starts first because the agent's
// credentials need its address. The phases follow one another: publishes with no subscriber, agent
// start and idle memory, the print service alone, then orders through the agent. Both printing
// loops wait on the printer for ticket n before sending order n + 1.
extern char** environ;

using namespace zarvo_core;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kLatencyOrders = 200;
constexpr int kMemoryOrders = 1000;

// JWT segments use the URL-safe alphabet without padding: one byte encodes to four characters
// ending in "==", of which two remain.
std::string base64url(std::string_view bytes) {
  std::string s = base64::encode(bytes);
  std::replace(s.begin(), s.end(), '+', '-');
  std::replace(s.begin(), s.end(), '/', '_');
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// An unsigned token from the issuer the simulator trusts (as the tests' back office does).
std::string access_value() {
  // The closing dot leaves the third segment, the signature, empty.
  return base64url(R"({"alg":"none","typ":"JWT"})") + "." +
         base64url(R"({"iss":"https://issuer.zarvo.test","sub":"bench"})") + ".";
}

// The simulator as a child process on 127.0.0.1, stopped by its process id.
class Simulator {
 public:
  // Blocks until the port file appears, for at most 60 seconds. A failure leaves port_ at 0, which
  // running() reports.
  explicit Simulator(const fs::path& dir) {
    const fs::path peer = fs::path(ZARVO_FIXTURES_DIR) / "../../../tests/peers/backoffice";
    const fs::path port_file = dir / "port";
    // argv only points into these strings, so they need names that live past the spawn call.
    const std::string server = (peer / "server.js").string(), pf = port_file.string(),
                      parent = std::to_string(getpid());
    std::vector<const char*> argv{"node",     server.c_str(), "--port-file", pf.c_str(),
                                  "--parent", parent.c_str(), nullptr};
    // posix_spawnp returns an error number and need not set pid_, so a failure puts back the -1
    // that the destructor checks.
    if (posix_spawnp(&pid_, "node", nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) {
      pid_ = -1;
      return;
    }
    for (auto deadline = Clock::now() + 60s; Clock::now() < deadline && !fs::exists(port_file);)
      std::this_thread::sleep_for(20ms);
    if (std::ifstream in(port_file); in) in >> port_;
  }
  ~Simulator() {
    // kill() with 0 or -1 would signal a whole process group or every process it may reach, so
    // only a real child id passes.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Reaps the child, so it is gone before Run, declared earlier and destroyed later, removes the
    // directory with its port file.
    waitpid(pid_, nullptr, 0);
  }
  bool running() const { return port_ != 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/graphql"; }

  bool publish(const models::Order& order) const {
    json::Writer w;
    order.serialize(w);
    json::Value vars = json::Value::object();
    vars.set("branchId", "b1");
    vars.set("order", w.take());
    json::Value body = json::Value::object();
    // AWSJSON is a string scalar: the order travels as JSON text inside the JSON of the request.
    body.set("query",
             "mutation($branchId: ID!, $order: AWSJSON!) { publishPrintOrder(branchId: $branchId, "
             "order: $order) { id } }");
    body.set("variables", std::move(vars));
    return api::auth::post(url(), access_value(), body, "publish").has_value();
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The collection "food" is the category order() gives its items, so the two must change together.
// The agent and the bare service get the same station apart from the port, which keeps their times
// comparable.
models::PrinterConfig station(std::uint16_t port) {
  models::PrinterConfig p;
  p.id = "kitchen";
  p.endpoint = models::Endpoint::socket("127.0.0.1", port);
  p.channel_id = std::string(1, '*');
  p.collection_ids = {"food"};
  p.collection_name = "Kitchen";
  p.active = true;
  return p;
}

// The run name keeps ids apart between phases: "unheard-1", "service-1" and "agent-1" are three
// different orders.
models::Order order(const std::string& run, int n) {
  models::Order o;
  o.id = run + "-" + std::to_string(n);
  o.number = std::to_string(100000 + n);
  o.created_at = "2026-12-21T12:00:00+08:00";
  for (int i = 0; i < 5; ++i) {
    models::OrderItem it;
    it.name = "Бууз " + std::to_string(i);
    it.quantity = 1 + i % 3;
    it.price = 3500;
    it.categories = {"food"};
    o.items.push_back(it);
  }
  return o;
}

// Sorts its own copy and needs at least one sample. With 200 samples, p = 0.99 picks index 198,
// and the cap at size - 1 keeps p = 1 inside the vector.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Resident and peak resident memory of this process, in MiB.
std::pair<double, double> memory() {
  // The kernel gives these figures in kB, hence the division by 1024. The agent runs in this
  // process and is counted together with the benchmark; the simulator is a child process and is
  // not.
  std::ifstream in("/proc/self/status");
  double rss = 0, hwm = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) rss = std::stod(line.substr(6)) / 1024;
    if (line.starts_with("VmHWM:")) hwm = std::stod(line.substr(6)) / 1024;
  }
  return {rss, hwm};
}

struct Run {
  // Named by process id, so benchmarks running at once do not share a directory. The constructor
  // still clears it, since an id can come round again.
  fs::path dir = fs::temp_directory_path() / ("zarvo-agent-bench-" + std::to_string(getpid()));
  Run() {
    logs::set_stderr(false);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Run() { fs::remove_all(dir); }
};

// Gives nothing if the agent does not start or reports no connection within 30 seconds. Events
// read before the Connected one are dropped.
std::optional<agent::Agent::Started> start_agent(const Simulator& sim, const fs::path& spool,
                                                 std::uint16_t port) {
  service::ServiceConfig config;
  config.spool_dir = spool;
  auto started =
      agent::Agent::start_with(api::auth::Credentials{sim.url(), "bench-key", access_value()}, config,
                               {station(port)}, std::make_shared<service::SystemTransports>());
  if (!started) return std::nullopt;
  // Subscribed once the stream reports it.
  for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
    agent::AgentEvent e;
    // The short timeout brings control back to the deadline check even when no event comes.
    if (started->events.recv_timeout(100ms, e) != channel::RecvStatus::Item) continue;
    const auto* s = e.get_if<agent::AgentEvent::Subscription>();
    if (s && std::holds_alternative<agent::SubscriptionEvent::Connected>(s->value))
      return std::move(*started);
  }
  return std::nullopt;
}

// Keeps the agent's event channel empty, as the shell does.
struct Drain {
  explicit Drain(channel::Receiver<agent::AgentEvent>& events)
      : thread([this, &events] {
          agent::AgentEvent e;
          while (on && events.recv_timeout(50ms, e) != channel::RecvStatus::Closed) {
          }
        }) {}
  ~Drain() {
    on = false;
    thread.join();
  }
  // Declared before the thread, because members are initialised in this order and the thread reads
  // the flag at once.
  std::atomic<bool> on{true};
  std::thread thread;
};

void BM_PublishToPrinterBytes(benchmark::State& state) {
  Run run;
  Simulator sim(run.dir);
  if (!sim.running()) {
    state.SkipWithError("the back-office simulator did not start (tests/peers/backoffice needs npm ci)");
    return;
  }
  for (auto _ : state) {
    // Floor 1: the publish mutation's round trip, before anyone subscribes.
    std::vector<double> publish_ms;
    for (int n = 1; n <= kLatencyOrders; ++n) {
      const auto t0 = Clock::now();
      if (!sim.publish(order("unheard", n))) return state.SkipWithError("publish failed");
      publish_ms.push_back(ms(Clock::now() - t0));
    }
    // Then the agent, so that its idle memory is what a till starts with.
    zarvo_bench::BenchPrinter printer;
    auto started = start_agent(sim, run.dir / "agent-spool", printer.port());
    if (!started) return state.SkipWithError("the agent did not subscribe");
    // Built in place, since the thread holds this object's address and it cannot be moved. Being
    // declared after started, it is also destroyed first on an early return, while the channel it
    // reads still exists.
    std::optional<Drain> drain(std::in_place, started->events);
    const auto [rss_idle, hwm_idle] = memory();
    // Floor 2: the print service alone, order to the ticket's first byte.
    std::vector<double> service_ms;
    {
      // A printer of its own, so that ticket numbers start at 1 here and again at 1 for the
      // agent's printer later.
      zarvo_bench::BenchPrinter service_printer;
      service::ServiceConfig config;
      config.spool_dir = run.dir / "service-spool";
      auto svc = *service::PrintService::start(config, {station(service_printer.port())},
                                               std::make_shared<service::SystemTransports>());
      for (int n = 1; n <= kLatencyOrders; ++n) {
        const auto t0 = Clock::now();
        (void)svc->submit(order("service", n));
        auto first = service_printer.wait_for_start(static_cast<std::size_t>(n));
        if (!first) return state.SkipWithError("a ticket of the print service did not arrive");
        service_ms.push_back(ms(*first - t0));
        // Waits for this ticket before the next order goes out, so that no sample includes time
        // spent behind an earlier ticket.
        service_printer.wait_for(static_cast<std::size_t>(n));
      }
      svc->shutdown();
    }
    std::vector<double> agent_ms;
    double rss_500 = 0;
    for (int n = 1; n <= kMemoryOrders; ++n) {
      const auto t0 = Clock::now();
      if (!sim.publish(order("agent", n))) return state.SkipWithError("publish failed");
      auto first = printer.wait_for_start(static_cast<std::size_t>(n));
      if (!first) return state.SkipWithError("a ticket published at the back office did not arrive");
      // Only the first 200 orders are timed, the same sample count as both floors; the other 800
      // are there for the memory figures.
      if (n <= kLatencyOrders) agent_ms.push_back(ms(*first - t0));
      printer.wait_for(static_cast<std::size_t>(n));
      if (n == kMemoryOrders / 2) rss_500 = memory().first;
    }
    const auto [rss_1000, hwm_1000] = memory();
    drain.reset();
    started->agent.stop();

    // The sum of two separate 99th percentiles, a yardstick and not the percentile of any measured
    // sum. With 3 ms and 2 ms the floor is 5 ms, and an agent p99 of 6 ms gives p99_over_floor
    // 1.2.
    const double floor_p99 = percentile(service_ms, 0.99) + percentile(publish_ms, 0.99);
    state.counters["agent_p50_ms"] = percentile(agent_ms, 0.5);
    state.counters["agent_p99_ms"] = percentile(agent_ms, 0.99);
    state.counters["service_p50_ms"] = percentile(service_ms, 0.5);
    state.counters["service_p99_ms"] = percentile(service_ms, 0.99);
    state.counters["publish_p50_ms"] = percentile(publish_ms, 0.5);
    state.counters["publish_p99_ms"] = percentile(publish_ms, 0.99);
    state.counters["p99_over_floor"] = percentile(agent_ms, 0.99) / floor_p99;
    state.counters["rss_idle_MiB"] = rss_idle;
    state.counters["hwm_idle_MiB"] = hwm_idle;
    state.counters["rss_500_MiB"] = rss_500;
    state.counters["rss_1000_MiB"] = rss_1000;
    state.counters["hwm_1000_MiB"] = hwm_1000;
  }
}
// One fixed iteration, because the body loops over the orders itself and a further pass would
// overwrite the counters.
BENCHMARK(BM_PublishToPrinterBytes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
