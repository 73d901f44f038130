/*
 * Lets a test call the application's commands as a page would and wait for the answers. The
 * constructor ties the shell's deliver hook to a dispatcher, so a call goes through the shell's
 * main thread to the dispatcher and its reply returns through a future. The ok and error helpers
 * build on call and check which way the reply went.
 */
#include "support/command_harness.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "config/app_config.hpp"
#include "json/value.hpp"
#include "support/backoffice.hpp"
#include "support/builders.hpp"

namespace zarvo_pos_test {

CommandHarness::CommandHarness(zarvo_pos::agent_control::Launcher launcher)
    : shell(std::make_shared<zarvo_pos::shell::HeadlessShell>()) {
  dispatcher = std::make_unique<zarvo_pos::commands::Dispatcher>(shell, state, pending, std::move(launcher));
  zarvo_pos::shell::Hooks hooks;
  hooks.deliver = [d = dispatcher.get()](zarvo_pos::shell::Call call) { d->handle(std::move(call)); };
  shell->set_hooks(hooks);
}

CommandHarness::~CommandHarness() {
  // The hook holds a bare pointer to the dispatcher, so it is removed before the dispatcher is
  // destroyed.
  shell->set_hooks({});
  dispatcher.reset();
}

zarvo_pos::shell::Reply CommandHarness::call(const std::string& command, const std::string& args,
                                             const std::string& label, const std::string& origin) {
  auto reply = shell->invoke(label, origin, command, args);
  if (reply.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "command " << command << " was never answered";
    // A reply's text is JSON, so the words carry quotes of their own and json_text can read them.
    return {false, "\"no reply\""};
  }
  return reply.get();
}

std::string CommandHarness::ok(const std::string& command, const std::string& args) {
  auto r = call(command, args);
  EXPECT_TRUE(r.ok) << command << " " << args << ": " << r.json;
  return r.json;
}

std::string CommandHarness::error(const std::string& command, const std::string& args) {
  auto r = call(command, args);
  EXPECT_FALSE(r.ok) << command << " " << args << ": " << r.json;
  return json_text(r.json);
}

std::string json_text(const std::string& json) {
  auto v = zarvo_core::json::parse(json);
  // Anything but a JSON string comes back inside a marker text, so a test's comparison fails and
  // shows what arrived.
  if (!v || !v->is_string()) return "<not a JSON string: " + json + ">";
  return v->as_string();
}

std::expected<void, zarvo_core::PrintError> save_cloud_config(const CommandHarness& h,
                                                              const zarvo_test::BackOffice& office,
                                                              zarvo_core::models::Endpoint printer) {
  auto config = zarvo_core::config::AppConfig::defaults();
  config.api_url = office.url();
  config.api_key = "till-key";
  config.printers = {zarvo_test::kitchen_station("k1", std::move(printer))};
  return zarvo_core::config::AppConfig::save(config, h.sandbox.data_dir() / "config.json");
}

}  // namespace zarvo_pos_test
