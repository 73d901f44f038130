#include <gtest/gtest.h>

#include "api/control.hpp"
#include "json/write.hpp"
#include "support/backoffice.hpp"
#include "support/backoffice_calls.hpp"
#include "support/http_capture.hpp"

namespace control = zarvo_core::api::control;
namespace json = zarvo_core::json;
using zarvo_core::api::ApiError;
using zarvo_test::BackOffice;
using zarvo_test::HttpCapture;

namespace {

json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// Compared byte for byte with the query sent. Leaving out the version drops both the declared
// variable and the argument, so a server that does not know appVersion never sees the name.
constexpr std::string_view kWithVersion =
    "mutation getDeviceControlToken($key: String!, $appVersion: String) { getDeviceControlToken(key: $key, "
    "appVersion: $appVersion) { token deviceId } }";
constexpr std::string_view kWithoutVersion =
    "mutation getDeviceControlToken($key: String!) { getDeviceControlToken(key: $key) { token deviceId } }";

// Gives the text as a JSON string with its surrounding quotes, so that a query can be placed
// straight into an expected body.
std::string quoted(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

TEST(ControlCredentials, ConfiguredOnlyWithAllThreeTexts) {
  HttpCapture server;
  EXPECT_TRUE(control::ControlCredentials::create(server.url(), "key", "admin").is_configured());
  const control::ControlCredentials unconfigured[] = {
      {"  ", "key", "admin"}, {server.url(), "", "admin"}, {server.url(), "key", "\t"}, {"", "", ""}};
  for (const auto& c : unconfigured) {
    EXPECT_FALSE(c.is_configured()) << c.api_url << "|" << c.key << "|" << c.authorization;
    EXPECT_EQ(control::authenticate(c, "1.0").error().message(),
              "api configuration: remote control is not configured");
    EXPECT_EQ(control::report(c, "cmd", true, "").error(),
              ApiError::config("remote control is not configured"));
  }
  EXPECT_TRUE(server.requests().empty());
  // Copied as given: trimming is the caller's choice.
  auto c = control::ControlCredentials::create(" a ", " k ", " m ");
  EXPECT_EQ(c.api_url + c.key + c.authorization, " a  k  m ");
}

TEST(ControlToken, RequestBodies) {
  EXPECT_EQ(json::write(control::token_request("K", "1.2.3")),
            R"({"operationName":"getDeviceControlToken","query":)" + quoted(kWithVersion) +
                R"(,"variables":{"appVersion":"1.2.3","key":"K"}})");
  EXPECT_EQ(json::write(control::token_request("K", std::nullopt)),
            R"({"operationName":"getDeviceControlToken","query":)" + quoted(kWithoutVersion) +
                R"(,"variables":{"key":"K"}})");

  // On the wire: the key trimmed, the admin key as the Authorization header, unchanged.
  HttpCapture server;
  server.respond(200, R"({"data":{"getDeviceControlToken":{"token":"T","deviceId":"D"}}})");
  auto session = control::authenticate({server.url(), "  device-key \t", "Admin-Key"}, std::nullopt);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(*session, (control::ControlSession{"T", "D"}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Here the key is trimmed before sending, while the device token request sends its key with the
  // blanks kept.
  EXPECT_EQ(requests[0].body, json::write(control::token_request("device-key", std::nullopt)));
  EXPECT_EQ(requests[0].header("Authorization"), "Admin-Key");
}

TEST(ControlToken, SessionFromResponse) {
  EXPECT_EQ(control::session_from_response(
                parsed(R"({"data":{"getDeviceControlToken":{"token":"","deviceId":""}}})"))
                .value(),
            (control::ControlSession{"", ""}));
  struct Case {
    std::string response;
    ApiError want;
  };
  const Case cases[] = {
      {R"({"data":null})", ApiError::protocol("response contained no control token")},
      {R"({"data":[1]})", ApiError::protocol("response contained no control token")},
      {R"({})", ApiError::protocol("response contained no control token")},
      {R"({"data":{"getDeviceControlToken":null}})",
       ApiError::protocol("control token response has no `token`")},
      {R"({"data":{"getDeviceControlToken":{"token":1,"deviceId":"d"}}})",
       ApiError::protocol("control token response has no `token`")},
      {R"({"data":{"getDeviceControlToken":{"token":"t","deviceId":7}}})",
       ApiError::protocol("control token response has no `deviceId`")},
      {R"({"data":{"getDeviceControlToken":{"token":"t"}}})",
       ApiError::protocol("control token response has no `deviceId`")},
      {R"({"errors":[{"message":"Forbidden"}],"data":{"getDeviceControlToken":{"token":"t","deviceId":"d"}}})",
       ApiError::unauthorized()},
      {R"({"errors":[{"message":"down"}]})", ApiError::server(R"([{"message":"down"}])")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(control::session_from_response(parsed(c.response)).error(), c.want) << c.response;
}

TEST(ControlToken, AnUnreadableAnswerNamesTheAdminService) {
  HttpCapture server;
  server.respond(200, "<html>");
  auto r = control::authenticate({server.url(), "key", "admin"}, std::nullopt);
  EXPECT_TRUE(r.error().is(ApiError::Kind::Protocol));
  EXPECT_TRUE(r.error().detail().starts_with("unreadable admin response: ")) << r.error().message();
}

TEST(ControlToken, AnHttpErrorNamingTheVersionIsAskedAgainWithoutIt) {
  HttpCapture server;
  // The refusal names appVersion, which is what calls for a second attempt; other refusals are
  // returned at once.
  server.respond(400, R"(Validation error: Unknown argument "appVersion")");
  auto r = control::authenticate({server.url(), "key", "admin"}, "1.0");
  // The second answer is the same refusal: it is returned, and there is no third attempt.
  EXPECT_EQ(r.error(), ApiError::server(R"(HTTP 400: Validation error: Unknown argument "appVersion")"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, json::write(control::token_request("key", "1.0")));
  EXPECT_EQ(requests[1].body, json::write(control::token_request("key", std::nullopt)));

  // Without a version there is nothing to drop.
  auto once = control::authenticate({server.url(), "key", "admin"}, std::nullopt);
  EXPECT_FALSE(once);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(ControlToken, TheCredentialsVersionGoesWithTheRequest) {
  HttpCapture server;
  server.respond(200, R"({"data":{"getDeviceControlToken":{"token":"T","deviceId":"D"}}})");
  ASSERT_TRUE(
      control::authenticate(control::ControlCredentials::create(server.url(), "key", "admin", "0.1.0")));
  EXPECT_EQ(server.requests().at(0).body, json::write(control::token_request("key", "0.1.0")));
}

TEST(CommandReport, ATokenRequestThenTheReportOnThatToken) {
  HttpCapture server;
  // One answer serves both: the report's "data" is not looked at.
  server.respond(200, R"({"data":{"getDeviceControlToken":{"token":"Control-Token","deviceId":"D"}}})");
  ASSERT_TRUE(control::report({server.url(), "key", "Admin-Key"}, "cmd-1", false, ""));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Admin-Key");
  EXPECT_EQ(requests[1].header("Authorization"), "Control-Token");
  EXPECT_EQ(
      requests[1].body,
      R"({"operationName":"reportDeviceCommand","query":"mutation reportDeviceCommand($id: ID!, $ok: Boolean!, )"
      R"($output: String) { reportDeviceCommand(id: $id, ok: $ok, output: $output) { id deviceId ok output )"
      R"(completedAt } }","variables":{"id":"cmd-1","ok":false,"output":""}})");
}

// The same against the AppSync simulator's admin service (tests/peers/backoffice/extensions).
class ControlAtTheBackOffice : public zarvo_test::BackOfficeSuite {
 protected:
  control::ControlCredentials credentials(std::string key) const {
    return control::ControlCredentials::create(office_->url(), std::move(key), BackOffice::access_value());
  }
  static std::vector<std::string> versions_sent(const std::string& key) {
    std::vector<std::string> out;
    for (const auto& args : zarvo_test::calls(*office_, "Mutation.getDeviceControlToken")) {
      if (args.find("key")->as_string() != key) continue;
      const auto* v = args.find("appVersion");
      out.push_back(v && v->is_string() ? v->as_string() : "-");
    }
    return out;
  }
};

TEST_F(ControlAtTheBackOffice, IssuesATokenAndTheDeviceId) {
  auto r = control::authenticate(credentials(" till-1 "), "0.1.0");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->device_id, "device-till-1");
  EXPECT_FALSE(r->token.empty());
  EXPECT_EQ(versions_sent("till-1"), std::vector<std::string>{"0.1.0"});
}

TEST_F(ControlAtTheBackOffice, AnOlderBackOfficeIsAskedAgainWithoutTheVersion) {
  auto r = control::authenticate(credentials("old-till"), "0.1.0");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->device_id, "device-old-till");
  // The simulator records the refused call too: one entry with the version, then the repeat
  // without it.
  EXPECT_EQ(versions_sent("old-till"), (std::vector<std::string>{"0.1.0", "-"}));
}

TEST_F(ControlAtTheBackOffice, OtherRefusalsAreNotRepeated) {
  EXPECT_EQ(control::authenticate(credentials("reject-till"), "0.1.0").error(), ApiError::unauthorized());
  // Holds while this test runs before the two below that use reject-till again, as it does in
  // gtest's default order.
  EXPECT_EQ(versions_sent("reject-till"), std::vector<std::string>{"0.1.0"});
  auto down = control::authenticate(credentials("fail-till"), "0.1.0");
  EXPECT_TRUE(down.error().is(ApiError::Kind::Server)) << down.error().message();
  EXPECT_EQ(versions_sent("fail-till"), std::vector<std::string>{"0.1.0"});
  EXPECT_EQ(control::authenticate(credentials("nodevice-till"), std::nullopt).error(),
            ApiError::protocol("control token response has no `deviceId`"));
  // An admin key the back office does not trust: HTTP 401, and no second attempt either.
  auto untrusted = control::ControlCredentials::create(office_->url(), "till-2", "not-a-token");
  EXPECT_EQ(control::authenticate(untrusted, "0.1.0").error(), ApiError::unauthorized());
  // The 401 comes before the mutation runs, so the simulator records no call at all.
  EXPECT_TRUE(versions_sent("till-2").empty());
}

TEST_F(ControlAtTheBackOffice, Reports) {
  ASSERT_TRUE(control::report(credentials("till-3"), "cmd-7", true, "printed 3 tickets"));
  auto reports = zarvo_test::calls(*office_, "Mutation.reportDeviceCommand");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::write(reports[0]), R"({"id":"cmd-7","ok":true,"output":"printed 3 tickets"})");

  EXPECT_EQ(control::report(credentials("till-3"), "reject-cmd", false, "").error(),
            ApiError::unauthorized());
  // No token, no report.
  EXPECT_EQ(control::report(credentials("reject-till"), "cmd-8", true, "").error(), ApiError::unauthorized());
  EXPECT_EQ(zarvo_test::calls(*office_, "Mutation.reportDeviceCommand").size(), 2u);
}

TEST_F(ControlAtTheBackOffice, TheStreamAuthenticatorScopesToTheDevice) {
  control::DeviceControlAuthenticator authenticator(credentials("till-4"));
  EXPECT_EQ(authenticator.api_url(), office_->url());
  auto session = authenticator.authenticate();
  ASSERT_TRUE(session) << session.error().message();
  // The scope and the variables both name the device, using the device id that came with the
  // token.
  EXPECT_EQ(session->scope, "device-till-4");
  EXPECT_EQ(json::write(session->variables), R"({"deviceId":"device-till-4"})");
  EXPECT_FALSE(session->token.empty());
  control::DeviceControlAuthenticator refused(credentials("reject-till"));
  EXPECT_EQ(refused.authenticate().error(), ApiError::unauthorized());
}

}  // namespace
