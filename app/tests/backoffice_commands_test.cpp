// The back-office connection commands against the AppSync simulator as the back office.
#include "backoffice_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/protocol.hpp"
#include "support/backoffice.hpp"

namespace zarvo_pos::backoffice_commands {
namespace {

using ::testing::HasSubstr;

class BackofficeCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { office_ = new zarvo_test::BackOffice(); }
  static void TearDownTestSuite() {
    delete office_;
    office_ = nullptr;
  }
  void SetUp() override { ZARVO_REQUIRE_BACKOFFICE(*office_); }
  static inline zarvo_test::BackOffice* office_ = nullptr;
};

TEST_F(BackofficeCommands, TestConnectionAnswersTheBranchOfTheKey) {
  EXPECT_EQ(test_connection(office_->url(), "till-key@Main"), "Main");
  EXPECT_EQ(test_connection(office_->url(), "till-key@"), "");  // an empty branch is an answer
  EXPECT_EQ(test_connection(office_->url(), "reject-key").error(), "unauthorized — the device token was rejected");
}

TEST_F(BackofficeCommands, TestConnectionRefusalsSendNothing) {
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

TEST_F(BackofficeCommands, IdentityFromTheDeviceToken) {
  auto who = look_up_identity(office_->url(), "till-key");
  ASSERT_TRUE(who) << who.error();
  EXPECT_THAT(who->id, ::testing::StartsWith("device-"));
  EXPECT_EQ(who->name, "Till 1");
  EXPECT_EQ(who->branch_name, "Test branch");
  EXPECT_EQ(look_up_identity(office_->url(), "reject-key").error(), "unauthorized — the device token was rejected");
}

TEST(ThisDeviceReply, KeysInByteOrder) {
  ThisDevice d;
  d.onboarded = true;
  d.active = 2;
  d.total = 3;
  d.version = "0.1.55";
  EXPECT_EQ(d.to_json(), R"({"device":null,"onboarded":true,"printers":{"active":2,"total":3},"version":"0.1.55"})");
  d.device = zarvo_core::api::protocol::DeviceIdentity{"dev-1", "Till 1", "Main"};
  EXPECT_EQ(d.to_json(), R"({"device":{"branchName":"Main","id":"dev-1","name":"Till 1"},"onboarded":true,)"
                         R"("printers":{"active":2,"total":3},"version":"0.1.55"})");
}

}  // namespace
}  // namespace zarvo_pos::backoffice_commands
