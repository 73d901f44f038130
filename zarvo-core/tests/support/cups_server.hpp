// A private CUPS scheduler for one test program, started by tests/support/private-cupsd on a
// local socket of its own; CUPS_SERVER points every CUPS tool the program runs at it. Queues
// print raw to loopback printers (socket://127.0.0.1:PORT).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/sandbox.hpp"

namespace zarvo_test {

class CupsServer {
 public:
  CupsServer();
  ~CupsServer();
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  bool running() const { return why_not_.empty(); }
  // Why the scheduler could not start.
  const std::string& why_not() const { return why_not_; }

  // A raw queue to a printer on 127.0.0.1:port that keeps retrying the job while the printer is
  // away. A held queue accepts jobs but does not print them, so they stay listed. Empty on
  // success, otherwise what lpadmin said.
  std::string add_raw_queue(const std::string& name, std::uint16_t port, bool held = false);
  void stop();

 private:
  TempDir dir_;
  std::optional<ScopedEnv> server_env_;
  std::string why_not_;
  bool started_ = false;
};

// Skips the test when no private scheduler could start here, saying why, unless ZARVO_CI is
// set: there CUPS is part of the set-up, and a missing scheduler is a failure.
#define ZARVO_REQUIRE_CUPS(server)                                         \
  do {                                                                     \
    if (!(server).running()) {                                             \
      if (::getenv("ZARVO_CI")) FAIL() << (server).why_not();              \
      GTEST_SKIP() << "no private CUPS scheduler: " << (server).why_not(); \
    }                                                                      \
  } while (0)

// One scheduler shared by every test of a suite: `TEST_F(SuiteName, ...)` with
// `class SuiteName : public zarvo_test::CupsSuite {};`. Tests skip as ZARVO_REQUIRE_CUPS says.
class CupsSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new CupsServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ZARVO_REQUIRE_CUPS(*server_); }
  static inline CupsServer* server_ = nullptr;
};

}  // namespace zarvo_test
