// The back office for tests: the AppSync simulator from tests/peers/backoffice (GraphQL and the
// realtime websocket on one port of 127.0.0.1), started and stopped by process id. It trusts
// unsigned JWTs from zarvo_test::kTestIssuer and, as the back office does, the build's access
// value; its resolvers (tests/peers/backoffice/resolvers.js) answer by the API key: "reject…",
// "fail…", "empty…", "nobranch…", "…@BRANCH", else branch "b1".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/auth.hpp"
#include "support/child_process.hpp"
#include "support/sandbox.hpp"

namespace zarvo_test {

class BackOffice {
 public:
  struct Tls {
    std::string cert_pem;            // path of the server's certificate chain
    std::string key_pem;             // path of its key
    std::string host = "localhost";  // the name url() gives, checked against the certificate
  };

  explicit BackOffice(std::optional<Tls> tls = std::nullopt);
  ~BackOffice();
  BackOffice(const BackOffice&) = delete;
  BackOffice& operator=(const BackOffice&) = delete;

  bool running() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  std::uint16_t port() const { return port_; }

  // "http://127.0.0.1:PORT/graphql"; with TLS "https://HOST:PORT/graphql" (Tls::host).
  std::string url() const;
  std::string url(const std::string& host) const;
  // An access value the simulator accepts (an unsigned JWT from the trusted issuer).
  static std::string access_value();
  zarvo_core::api::auth::Credentials credentials(const std::string& api_key) const;

  // Stops it (SIGTERM; kill() for SIGKILL) and starts it again on the same port. Waiting for the
  // new one is bounded; false when it did not come back.
  void stop();
  void kill();
  bool start();

  // Publishes an order (its JSON text) to the branch's subscribers through the publish mutation.
  std::expected<zarvo_core::json::Value, zarvo_core::api::ApiError> publish(
      const std::string& branch, const std::string& order_json) const;
  // How many device tokens were asked for since it started.
  std::optional<std::int64_t> device_token_requests() const;

 private:
  std::string launch();
  TempDir dir_;
  std::optional<Tls> tls_;
  ChildProcess child_;
  std::uint16_t port_ = 0;
  std::string why_not_;
};

// Skips the test when the simulator cannot run here, unless ZARVO_CI is set (then it fails).
#define ZARVO_REQUIRE_BACKOFFICE(office)                                  \
  do {                                                                    \
    if (!(office).running()) {                                            \
      if (::getenv("ZARVO_CI")) FAIL() << (office).why_not();             \
      GTEST_SKIP() << "no back-office simulator: " << (office).why_not(); \
    }                                                                     \
  } while (0)

// A test suite whose tests share one back office, started before the suite's first test and
// stopped after its last: the simulator takes seconds to start. Each test is skipped (failed
// under ZARVO_CI) when it is not running.
//
//   class CatalogAtTheBackOffice : public zarvo_test::BackOfficeSuite {};
//   TEST_F(CatalogAtTheBackOffice, Fetches) { ... office_->url() ... }
class BackOfficeSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { office_ = std::make_unique<BackOffice>(); }
  static void TearDownTestSuite() { office_.reset(); }
  void SetUp() override { ZARVO_REQUIRE_BACKOFFICE(*office_); }
  static inline std::unique_ptr<BackOffice> office_;
};

}  // namespace zarvo_test
