// The whole shell core on a headless shell, in a data directory of its own: a test calls named
// commands as a page would and reads the replies.
//
//   CommandHarness h;
//   EXPECT_EQ(h.ok("app_version"), "\"" ZARVO_APP_VERSION "\"");
//   EXPECT_EQ(h.error("queue_reprint", R"({"id":".."})"), "spool queue: invalid job id `..`");
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "commands/dispatcher.hpp"
#include "models/printer.hpp"
#include "state/state.hpp"
#include "support/app_sandbox.hpp"
#include "support/headless.hpp"

namespace zarvo_test {
class BackOffice;
}

namespace zarvo_pos_test {

class CommandHarness {
 public:
  explicit CommandHarness(
      zarvo_pos::agent_control::Launcher launcher = zarvo_pos::agent_control::system_launcher());
  ~CommandHarness();

  // A call from a window and origin; waits (bounded) for the reply. A call that is never
  // answered fails the test and gives an error reply.
  zarvo_pos::shell::Reply call(const std::string& command, const std::string& args = "{}",
                               const std::string& label = "main",
                               const std::string& origin = std::string(zarvo_pos::shell::kEmbeddedOrigin));
  // The JSON of a successful reply from the agent window (a failure fails the test).
  std::string ok(const std::string& command, const std::string& args = "{}");
  // The error text of a failed reply from the agent window (a success fails the test).
  std::string error(const std::string& command, const std::string& args = "{}");

  AppSandbox sandbox;
  std::shared_ptr<zarvo_pos::shell::HeadlessShell> shell;
  zarvo_pos::AppState state;
  zarvo_pos::PendingKey pending;
  std::unique_ptr<zarvo_pos::commands::Dispatcher> dispatcher;
};

// The text inside a JSON string reply.
std::string json_text(const std::string& json);

// Writes the harness's config.json for a till signed in to `office` with the key "till-key",
// with one kitchen station "k1" (category "food") printing to `printer`.
std::expected<void, zarvo_core::PrintError> save_cloud_config(const CommandHarness& h,
                                                              const zarvo_test::BackOffice& office,
                                                              zarvo_core::models::Endpoint printer);

}  // namespace zarvo_pos_test
