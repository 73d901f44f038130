// The local print interface running for a test: a print service over a private spool folder
// with stations printing to a loopback printer, and the interface on a free loopback port with
// short time limits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/serve.hpp"
#include "models/printer.hpp"
#include "service/service.hpp"
#include "support/builders.hpp"
#include "support/loopback_printer.hpp"
#include "support/sandbox.hpp"

namespace zarvo_test {

// Enabled, on a port the kernel picks, with the default origins and no token.
zarvo_core::http::HttpConfig test_http_config();

// Time limits short enough for tests of slow clients.
zarvo_core::http::ServerLimits test_limits();

struct LocalInterface {
  explicit LocalInterface(
      zarvo_core::http::HttpConfig config = test_http_config(),
      std::optional<std::vector<zarvo_core::models::PrinterConfig>> stations = std::nullopt,
      zarvo_core::http::ServerLimits limits = test_limits());
  ~LocalInterface();

  std::uint16_t port() const { return api->port(); }

  TempDir dir;
  LoopbackPrinter printer;
  std::shared_ptr<zarvo_core::service::PrintService> service;
  std::optional<zarvo_core::http::LocalApi> api;
};

}  // namespace zarvo_test
