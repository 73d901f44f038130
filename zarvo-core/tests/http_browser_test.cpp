// Real pages in Debian's chromium (headless, driven by playwright-core from tests/peers/browser)
// against the local print interface: allowed origins print with their bearer token, a page of
// another origin can neither read an answer nor get a preflighted print through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "base/process.hpp"
#include "support/local_interface.hpp"

using namespace zarvo_core;
namespace fs = std::filesystem;

namespace {

const fs::path kPeer = fs::path(ZARVO_FIXTURES_DIR) / "../../../tests/peers/browser";
const fs::path kScript = fs::path(ZARVO_FIXTURES_DIR) / "../browser/local_api.mjs";

std::optional<fs::path> in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

TEST(LocalApiInBrowser, AllowedOriginsPrintAndOthersCannotReadAnything) {
  const auto chromium = in_path("chromium");
  const auto node = in_path("node");
  std::string missing;
  if (!chromium)
    missing = "chromium is not installed";
  else if (!node)
    missing = "node is not installed";
  else if (!fs::exists(kPeer / "node_modules/playwright-core"))
    missing = "tests/peers/browser has no node_modules (run scripts/install-deps)";
  if (!missing.empty()) {
    if (std::getenv("ZARVO_CI")) FAIL() << missing;
    GTEST_SKIP() << missing;
  }

  auto config = zarvo_test::test_http_config();
  config.token = "s3cret";
  config.allow_raw = true;
  zarvo_test::LocalInterface api(config);
  process::Command cmd;
  cmd.program = node->string();
  cmd.args = {kScript.string(), kPeer.string(), chromium->string(), std::to_string(api.port()), "s3cret"};
  cmd.time_limit = std::chrono::seconds(120);
  auto run = process::run(cmd);
  ASSERT_TRUE(run) << run.error().source.message;
  EXPECT_TRUE(run->success()) << run->out << run->err;

  // Exactly the two allowed pages printed, each its own bytes.
  ASSERT_TRUE(api.printer.wait_for_tickets(2));
  auto tickets = api.printer.tickets();
  std::sort(tickets.begin(), tickets.end());
  EXPECT_EQ(tickets.size(), 2u);
  EXPECT_NE(tickets[0].find("printed from http://127.0.0.1:"), std::string::npos) << tickets[0];
  EXPECT_NE(tickets[1].find("printed from http://app.localhost:"), std::string::npos) << tickets[1];
}
