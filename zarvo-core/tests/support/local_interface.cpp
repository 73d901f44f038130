#include "support/local_interface.hpp"

#include <gtest/gtest.h>

namespace zarvo_test {

using namespace zarvo_core;

http::HttpConfig test_http_config() {
  http::HttpConfig c;
  c.enabled = true;
  c.port = 0;
  return c;
}

http::ServerLimits test_limits() {
  http::ServerLimits l;
  l.idle_timeout = std::chrono::milliseconds(2000);
  l.head_timeout = std::chrono::milliseconds(1500);
  l.read_timeout = std::chrono::milliseconds(400);
  l.body_timeout = std::chrono::milliseconds(3000);
  l.write_timeout = std::chrono::milliseconds(2000);
  return l;
}

LocalInterface::LocalInterface(http::HttpConfig config,
                               std::optional<std::vector<models::PrinterConfig>> stations,
                               http::ServerLimits limits) {
  service::ServiceConfig sc;
  sc.spool_dir = dir.path() / "spool";
  auto list = stations ? std::move(*stations) : std::vector{kitchen_station("k1", printer.endpoint())};
  auto started =
      service::PrintService::start(sc, std::move(list), std::make_shared<service::SystemTransports>());
  if (!started) {
    ADD_FAILURE() << started.error().message();
    return;
  }
  service = *started;
  auto served = http::serve(std::move(config), service, limits);
  if (!served) {
    ADD_FAILURE() << served.error().message();
    return;
  }
  api.emplace(std::move(*served));
}

LocalInterface::~LocalInterface() {
  // The interface hands requests to the service, so it stops first. Either may be empty after a
  // failed start.
  if (api) api->stop();
  if (service) service->shutdown();
}

}  // namespace zarvo_test
