// The back-office connection commands against the AppSync simulator as the back office.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/protocol.hpp"
#include "base/paths.hpp"
#include "config/app_config.hpp"
#include "logs/capture.hpp"
#include "support/backoffice.hpp"
#include "support/backoffice_calls.hpp"
#include "support/command_harness.hpp"
#include "till/office_calls.hpp"

namespace zarvo_pos::backoffice_commands {
namespace {

using ::testing::HasSubstr;

// Runs the connection commands first as plain functions, then by name through the dispatcher,
// against a simulated back office. The dispatcher tests write an AppConfig to disk with save() and
// the commands read it from there, so a change to the local `c` counts only after the next save().
// Request counts read before and after a step show whether the office was asked at all. The
// answers depend on the key sent: the "reject-" keys used here are refused.
class BackofficeCommands : public zarvo_test::BackOfficeSuite {};

// In this simulator the text after '@' in the key comes back as the branch, so "till-key@Main"
// gives "Main".
TEST_F(BackofficeCommands, TestConnectionAnswersTheBranchOfTheKey) {
  EXPECT_EQ(test_connection(office_->url(), "till-key@Main"), "Main");
  EXPECT_EQ(test_connection(office_->url(), "till-key@"), "");  // an empty branch is an answer
  EXPECT_EQ(test_connection(office_->url(), "reject-key").error(),
            "unauthorized — the device token was rejected");
}

TEST_F(BackofficeCommands, TestConnectionRefusalsSendNothing) {
  // The count is itself a result that can fail. It is checked first, because two failed readings
  // could compare equal at the end and hide a request.
  const auto before = office_->device_token_requests();
  ASSERT_TRUE(before);
  EXPECT_EQ(test_connection(office_->url(), "   ").error(), "api configuration: no API key configured");
  // Used as typed: a blank before the address is not the operator's back office.
  EXPECT_FALSE(test_connection(" " + office_->url(), "till-key"));
  // The key never crosses the network in clear.
  EXPECT_THAT(test_connection("http://backoffice.example.invalid/graphql", "till-key").error(),
              HasSubstr("would send credentials without TLS"));
  EXPECT_EQ(office_->device_token_requests(), before);
}

// A key without '@' gets the branch "Test branch". For the id only the prefix is checked, since
// the rest is the office's choice.
TEST_F(BackofficeCommands, IdentityFromTheDeviceToken) {
  auto who = look_up_identity(office_->url(), "till-key");
  ASSERT_TRUE(who) << who.error();
  EXPECT_THAT(who->id, ::testing::StartsWith("device-"));
  EXPECT_EQ(who->name, "Till 1");
  EXPECT_EQ(who->branch_name, "Test branch");
  EXPECT_EQ(look_up_identity(office_->url(), "reject-key").error(),
            "unauthorized — the device token was rejected");
}

// The replies are compared as whole strings, so a change of key order or spacing fails. A missing
// device stays in the reply as null; the key is not dropped.
TEST(ThisDeviceReply, KeysInByteOrder) {
  ThisDevice d;
  d.onboarded = true;
  d.active = 2;
  d.total = 3;
  d.version = "0.1.55";
  EXPECT_EQ(d.to_json(),
            R"({"device":null,"onboarded":true,"printers":{"active":2,"total":3},"version":"0.1.55"})");
  // The initializer goes id, name, branch, while the JSON puts branchName first: the output order
  // comes from sorting the keys, not from the struct.
  d.device = zarvo_core::api::protocol::DeviceIdentity{"dev-1", "Till 1", "Main"};
  EXPECT_EQ(d.to_json(), R"({"device":{"branchName":"Main","id":"dev-1","name":"Till 1"},"onboarded":true,)"
                         R"("printers":{"active":2,"total":3},"version":"0.1.55"})");
}

// ---- Through the dispatcher ----

using zarvo_pos_test::CommandHarness;
using zarvo_pos_test::json_text;

// ASSERT_TRUE returns from this helper only. After a failed save the calling test is marked as
// failed but runs on with whatever configuration was on disk before.
void save(const zarvo_core::config::AppConfig& c) {
  ASSERT_TRUE(zarvo_core::config::AppConfig::save(c, zarvo_core::config::config_path()));
}

zarvo_core::config::AppConfig config_for(const std::string& api_url, const std::string& key) {
  auto c = zarvo_core::config::AppConfig::defaults();
  c.api_url = api_url;
  c.api_key = key;
  return c;
}

TEST_F(BackofficeCommands, TestConnectionCommand) {
  CommandHarness h;
  // The doubled braces are fmt's escape for literal ones. The answer is JSON text, so the branch
  // comes back inside quotes.
  EXPECT_EQ(h.ok("test_connection", fmt::format(R"({{"apiUrl":"{}","apiKey":"k@Bar"}})", office_->url())),
            R"("Bar")");
  EXPECT_EQ(h.error("test_connection", R"({"apiUrl":"x"})"),
            "command `test_connection`: missing required argument `apiKey`");
}

TEST_F(BackofficeCommands, AdminConnectionWithTheSavedCredentialsTrimmed) {
  CommandHarness h;
  // The saved values carry tabs, blanks and a newline on purpose; the command has to strip them
  // before use.
  auto c = config_for(office_->url(), "\ttill-7 ");
  c.admin_url = "  " + office_->url() + "\n";
  c.admin_key = " " + zarvo_test::BackOffice::access_value() + " ";
  save(c);
  // The simulator's call log may already hold entries, so the test looks for exactly one more and
  // not for a total of one.
  const auto before = zarvo_test::calls(*office_, "Mutation.getDeviceControlToken").size();
  EXPECT_EQ(h.ok("test_admin_connection"), R"("device-till-7")");
  const auto asked = zarvo_test::calls(*office_, "Mutation.getDeviceControlToken");
  ASSERT_EQ(asked.size(), before + 1);
  EXPECT_EQ(asked.back().find("key")->as_string(), "till-7");

  // admin_url still has its blanks and newline here, yet the error must start with the bare
  // address, so the message uses the trimmed value.
  c.api_key = "reject-7";
  save(c);
  // The capture has to exist before the failing call, or that call's events would be missed.
  zarvo_core::logs::Capture cap;
  EXPECT_THAT(h.error("test_admin_connection"), ::testing::StartsWith(office_->url() + " — unauthorized"));
  // Looks for the device key and the admin key in each field of the captured events; neither may
  // appear, even though the failure is about them.
  for (const auto& e : cap.events())
    for (const auto& [name, value] : e.fields) {
      EXPECT_EQ(value.find("reject-7"), std::string::npos) << e.message;
      EXPECT_EQ(value.find(zarvo_test::BackOffice::access_value()), std::string::npos) << e.message;
    }

  // Neither key crosses the network in clear.
  c.admin_url = "http://admin.example.invalid/graphql";
  save(c);
  EXPECT_THAT(h.error("test_admin_connection"), HasSubstr("would send credentials without TLS"));

  // Incomplete credentials: the first missing piece is named and nothing is asked.
  struct Case {
    std::string admin_url, key, admin_key, reason;
  };
  // The second row lacks all three pieces and still names the address, which fixes the order of
  // the checks: address before device key. A value of blanks only counts as missing.
  const Case cases[] = {
      {" ", "k", "a", "no admin address is configured"},
      {"", "", "", "no admin address is configured"},
      {office_->url(), " \t", "a", "this till has no device key"},
  };
  // (A blank admin key beside an address never reaches the command: loading puts the build's
  // default key in its place.)
  const auto asked_before = zarvo_test::calls(*office_, "Mutation.getDeviceControlToken").size();
  // `c` is reused, so all three fields are set in each round; otherwise a value from the row
  // before would leak into the next.
  for (const auto& k : cases) {
    c.admin_url = k.admin_url;
    c.api_key = k.key;
    c.admin_key = k.admin_key;
    save(c);
    EXPECT_EQ(h.error("test_admin_connection"), k.reason + " — the control channel stays closed.");
  }
  EXPECT_EQ(zarvo_test::calls(*office_, "Mutation.getDeviceControlToken").size(), asked_before);
}

TEST_F(BackofficeCommands, CatalogOfTheBranch) {
  CommandHarness h;
  const auto before = *office_->device_token_requests();
  // A key of blanks only is treated as no key: the command refuses by itself and the token count
  // stays put.
  save(config_for(office_->url(), " \t "));
  EXPECT_EQ(h.error("load_catalog"), "Set the API key on the Settings tab first.");
  EXPECT_EQ(*office_->device_token_requests(), before);

  save(config_for(office_->url(), "till-key"));
  ASSERT_TRUE(zarvo_test::set_catalog(*office_, R"([{"id":"c1","name":"Soups"},{"id":"c2","name":"Бууз"}])",
                                      R"([{"id":"ch1","name":"Hall"}])"));
  EXPECT_EQ(
      h.ok("load_catalog"),
      R"({"categories":[{"id":"c1","name":"Soups"},{"id":"c2","name":"Бууз"}],"channels":[{"id":"ch1","name":"Hall"}]})");
  // Text starting with "error: " makes the simulator fail the query, and its message has to reach
  // the caller.
  ASSERT_TRUE(zarvo_test::set_catalog(*office_, "error: catalog unavailable", "[]"));
  EXPECT_THAT(h.error("load_catalog"), HasSubstr("catalog unavailable"));
  // Leaves the simulator with empty lists and not with the failing answer.
  ASSERT_TRUE(zarvo_test::set_catalog(*office_, "[]", "[]"));
}

TEST_F(BackofficeCommands, ThisDeviceLooksUpOncePerKey) {
  CommandHarness h;
  auto c = config_for(office_->url(), "  till-key  ");
  c.onboarded = true;
  c.printers.resize(3);
  // The first and third of three printers are active, so the reply must say active 2, total 3.
  c.printers[0].active = c.printers[2].active = true;
  save(c);

  const auto before = *office_->device_token_requests();
  const auto first = h.ok("this_device");
  // MatchesRegex has to match the whole reply, so an extra key would fail. Only the digits of the
  // id are left open.
  EXPECT_THAT(first, ::testing::MatchesRegex(
                         R"(\{"device":\{"branchName":"Test branch","id":"device-[0-9]+","name":"Till 1"\},)"
                         R"("onboarded":true,"printers":\{"active":2,"total":3\},"version":"0\.1\.55"\})"));
  EXPECT_EQ(h.ok("this_device"), first);
  EXPECT_EQ(*office_->device_token_requests(), before + 1);
  // The key was trimmed before it was sent and cached: the same key with other blanks is a hit.
  c.api_key = "till-key";
  save(c);
  EXPECT_EQ(h.ok("this_device"), first);
  EXPECT_EQ(*office_->device_token_requests(), before + 1);

  // A new key is looked up again and replaces the cached pair.
  c.api_key = "other-key";
  save(c);
  // Two different keys have now been looked up, one request each, hence before + 2.
  const auto second = h.ok("this_device");
  EXPECT_NE(second, first);
  EXPECT_EQ(*office_->device_token_requests(), before + 2);
}

TEST_F(BackofficeCommands, ThisDeviceWithoutAnIdentityStillAnswers) {
  CommandHarness h;
  const auto before = *office_->device_token_requests();
  // No configuration file: defaults, no key, no request.
  EXPECT_EQ(
      h.ok("this_device"),
      R"({"device":null,"onboarded":false,"printers":{"active":0,"total":0},"version":")" ZARVO_APP_VERSION
      R"("})");
  EXPECT_EQ(*office_->device_token_requests(), before);

  // A refused key does not fail the command: the device is null and the other fields are still
  // answered.
  save(config_for(office_->url(), "reject-key"));
  zarvo_core::logs::Capture cap;
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(
        h.ok("this_device"),
        R"({"device":null,"onboarded":false,"printers":{"active":0,"total":0},"version":")" ZARVO_APP_VERSION
        R"("})");
  const auto warned = cap.find("could not look up which device this is");
  ASSERT_EQ(warned.size(), 2u);  // one per call: a failure is not cached
  EXPECT_EQ(warned[0].level, zarvo_core::logs::Level::Warn);
  EXPECT_EQ(warned[0].target, "zarvo_pos_lib");
  EXPECT_EQ(warned[0].field("error"), "unauthorized — the device token was rejected");
  for (const auto& e : cap.events())
    for (const auto& [name, value] : e.fields)
      EXPECT_EQ(value.find("reject-key"), std::string::npos) << e.message;
}

TEST_F(BackofficeCommands, ThisDeviceErrors) {
  CommandHarness h;
  // Nothing has been saved in this test yet, so the directory may not exist. A file that cannot be
  // parsed is an error, unlike an absent one, which gives defaults.
  std::filesystem::create_directories(zarvo_core::config::config_path().parent_path());
  zarvo_test::write_file(zarvo_core::config::config_path(), "{not json");
  EXPECT_THAT(h.error("this_device"), ::testing::StartsWith("configuration error: "));

  // Replaces the broken file with a valid one, so that the cache lock is the only thing left to
  // fail.
  save(config_for(office_->url(), "till-key"));
  try {
    // The named variable keeps the lock until the throw unwinds the block, and that release during
    // unwinding is what poisons it. The command must then report the poison and not use the cached
    // value.
    auto held = h.state.device_cache.lock();
    throw std::runtime_error("a task failed while holding the cache");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(h.error("this_device"), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace zarvo_pos::backoffice_commands
