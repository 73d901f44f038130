// The local print interface for the wrk benchmark (bench/local-api.sh), over a print service
// with one station on a benchmark printer.
//   local_api_server serve          listens on a free loopback port, prints "port N", and runs
//                                   until its standard input closes
//   local_api_server submit COUNT   the print service's own submit time for COUNT small orders
//                                   with unique ids, as "submit_us_mean X"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "http/serve.hpp"
#include "logs/log.hpp"
#include "service/service.hpp"
#include "support/bench_printer.hpp"

using namespace zarvo_core;

namespace {

models::PrinterConfig station(std::uint16_t port) {
  models::PrinterConfig p;
  p.id = "k1";
  p.endpoint = models::Endpoint::socket("127.0.0.1", port);
  p.channel_id = "*";
  p.collection_ids = {"food"};
  p.collection_name = "Kitchen";
  p.type = models::PrinterType::Normal;
  p.active = true;
  return p;
}

models::Order small_order(std::size_t n) {
  models::Order o;
  o.id = "submit-" + std::to_string(::getpid()) + "-" + std::to_string(n);
  o.created_at = "2026-12-21T12:00:00+08:00";
  models::OrderItem it;
  it.name = "Tea";
  it.quantity = 1;
  it.price = 1500;
  it.kitchen = true;
  it.categories = {"food"};
  o.items.push_back(it);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "serve" && !(mode == "submit" && argc > 2)) {
    std::fprintf(stderr, "usage: local_api_server serve | submit COUNT\n");
    return 2;
  }
  logs::set_stderr(false);
  zarvo_bench::BenchPrinter printer;
  const auto dir =
      std::filesystem::temp_directory_path() / ("zarvo-http-bench-" + std::to_string(::getpid()));
  service::ServiceConfig config;
  config.spool_dir = dir / "spool";
  auto svc = service::PrintService::start(config, {station(printer.port())},
                                          std::make_shared<service::SystemTransports>());
  if (!svc) {
    std::fprintf(stderr, "%s\n", svc.error().message().c_str());
    return 1;
  }
  int rc = 0;
  if (mode == "submit") {
    const std::size_t count = std::stoul(argv[2]);
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) (void)(*svc)->submit(small_order(i));
    const auto us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    std::printf("submit_us_mean %.1f\n", us / static_cast<double>(count));
  } else {
    http::HttpConfig hc;
    hc.enabled = true;
    hc.port = 0;
    auto api = http::serve(hc, *svc);
    if (!api) {
      std::fprintf(stderr, "%s\n", api.error().message().c_str());
      rc = 1;
    } else {
      std::printf("port %u\n", api->port());
      std::fflush(stdout);
      char buf[256];
      while (::read(0, buf, sizeof buf) > 0) {
      }
      api->stop();
    }
  }
  (*svc)->shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return rc;
}
