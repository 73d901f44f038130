#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/auth.hpp"
#include "config/build.hpp"
#include "json/write.hpp"
#include "support/backoffice.hpp"
#include "support/http_capture.hpp"
#include "support/jwt.hpp"

namespace auth = zarvo_core::api::auth;
namespace json = zarvo_core::json;
using zarvo_core::api::ApiError;
using zarvo_test::BackOffice;
using zarvo_test::HttpCapture;

namespace {

json::Value parsed(std::string_view text) { return json::parse(text).value(); }

std::string token_for(std::string_view claims) { return zarvo_test::unsigned_jwt(claims); }

TEST(Credentials, CarryTheBuildTimeAccessValue) {
  auto c = auth::Credentials::create("https://api.example/graphql", "key");
  EXPECT_EQ(c.api_url, "https://api.example/graphql");
  EXPECT_EQ(c.api_key, "key");
  EXPECT_EQ(c.authorization, zarvo_core::config::build::access_key());
}

TEST(DeviceToken, BlankKeySendsNothing) {
  HttpCapture server;
  // The last entry is U+3000, the ideographic space: the blank test must know Unicode white space,
  // not only ASCII.
  for (auto key : {"", "   ", " \t ", "\u3000"}) {
    auto r = auth::authenticate({server.url(), key, "access"});
    EXPECT_EQ(r.error(), ApiError::config("no API key configured")) << key;
    EXPECT_EQ(r.error().message(), "api configuration: no API key configured");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(DeviceToken, RequestBytes) {
  HttpCapture server;
  server.respond(200,
                 R"({"data":{"getDeviceToken":{"token":")" + token_for(R"({"branch":"b1"})") + R"("}}})");
  auto r = auth::authenticate({server.url(), " key with \"spaces\" ", "Access-Value-123"});
  ASSERT_TRUE(r) << r.error().message();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_TRUE(req.head.starts_with("POST /graphql HTTP/1.1\r\n")) << req.head;
  EXPECT_EQ(
      req.body,
      R"({"operationName":"getDeviceToken","query":"mutation getDeviceToken($token: String!) { getDeviceToken()"
      R"(token: $token) { token } }","variables":{"token":" key with \"spaces\" "}})");
  EXPECT_EQ(req.header("Authorization"), "Access-Value-123");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_FALSE(req.has_header("Expect"));
}

// Whatever order a caller builds a body in, it goes out in key order, the variables included.
TEST(DeviceToken, BodiesGoOutInKeyOrder) {
  HttpCapture server;
  server.respond(200, "{}");
  json::Value variables = json::Value::object();
  variables.set("output", "");
  variables.set("ok", true);
  variables.set("id", "c1");
  json::Value body = json::Value::object();
  body.set("variables", std::move(variables));
  body.set("query", "q");
  ASSERT_TRUE(auth::post(server.url(), "access", body, "auth"));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"query":"q","variables":{"id":"c1","ok":true,"output":""}})");
}

TEST(DeviceToken, StatusMapping) {
  HttpCapture server;
  struct Case {
    int status;
    std::string body;
    ApiError want;
  };
  const Case cases[] = {
      {401, R"({"errors":[]})", ApiError::unauthorized()},
      {403, "nope", ApiError::unauthorized()},
      {500, "database down", ApiError::server("HTTP 500: database down")},
      {502, "\xff\xfe", ApiError::server("HTTP 502: ")},
      {404, "", ApiError::server("HTTP 404: ")},
  };
  for (const auto& c : cases) {
    server.respond(c.status, c.body);
    auto r = auth::authenticate({server.url(), "key", "access"});
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error(), c.want) << c.status << " " << r.error().message();
  }
  // A redirect is not followed; its body is read as the answer.
  server.respond(302, "<html>moved</html>", {"Location: http://127.0.0.1:1/graphql"});
  auto moved = auth::authenticate({server.url(), "key", "access"});
  EXPECT_TRUE(moved.error().is(ApiError::Kind::Protocol));
  EXPECT_TRUE(moved.error().detail().starts_with("unreadable auth response: ")) << moved.error().message();

  server.respond(200, "not json");
  auto garbage = auth::authenticate({server.url(), "key", "access"});
  EXPECT_TRUE(garbage.error().detail().starts_with("unreadable auth response: "))
      << garbage.error().message();
  EXPECT_EQ(server.requests().size(), std::size(cases) + 2);
}

TEST(DeviceToken, ServerTextsNeverCarryTheSecrets) {
  HttpCapture server;
  server.respond(500, "no account for key SecretKey-12345 with access Access-Value-123");
  auto r = auth::authenticate({server.url(), "SecretKey-12345", "Access-Value-123"});
  EXPECT_EQ(r.error().message(),
            "server returned errors: HTTP 500: no account for key [redacted] with access [redacted]");

  server.respond(500, std::string(5000, 'x'));
  auto big = auth::authenticate({server.url(), "key", "access"});
  EXPECT_EQ(big.error().detail(), "HTTP 500: " + std::string(2000, 'x') + "\u2026");
}

TEST(DeviceToken, ResponseOverTheLimitFails) {
  HttpCapture server;
  server.respond(200, std::string(auth::kResponseLimit + 1, ' '));
  EXPECT_EQ(auth::authenticate({server.url(), "key", "access"}).error(),
            ApiError::network("response too large"));
}

TEST(DeviceToken, NoResponseIsANetworkError) {
  auto r = auth::authenticate({"http://127.0.0.1:1/graphql", "key", "access"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ApiError::Kind::Network)) << r.error().message();
  EXPECT_FALSE(r.error().detail().empty());
  auto bad = auth::authenticate({"gopher://127.0.0.1/graphql", "key", "access"});
  EXPECT_TRUE(bad.error().is(ApiError::Kind::Network)) << bad.error().message();
}

TEST(DeviceToken, PlainHttpOnlyToThisMachine) {
  auto r = auth::authenticate({"http://10.255.255.1/graphql", "key", "access"});
  EXPECT_EQ(r.error(), ApiError::config(
                           "`http://10.255.255.1/graphql` would send credentials without TLS; use https://"));
  auto header = auth::post("http://127.0.0.1:1/graphql", "a\r\nX-Injected: 1", json::Value::object(), "auth");
  EXPECT_EQ(header.error(), ApiError::config("the authorization value holds a line break"));
}

TEST(DeviceToken, AbandonedWhenTheCallerStops) {
  HttpCapture server;
  server.stall();
  std::atomic<bool> keep_going{true};
  std::thread stopper([&] {
    // Waits for the request to reach the server before clearing the flag; otherwise the stop could
    // come before the call has started, and no request in flight would be tested.
    zarvo_test::wait_until([&] { return !server.requests().empty(); });
    keep_going = false;
  });
  auto start = std::chrono::steady_clock::now();
  auth::AbortScope scope(keep_going);
  auto r = auth::authenticate({server.url(), "key", "access"});
  auto took = std::chrono::steady_clock::now() - start;
  // Joined before the first check, since destroying a thread that is still joinable ends the
  // program.
  stopper.join();
  EXPECT_EQ(r.error(), ApiError::network("request abandoned: stopping"));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(DeviceToken, TokenFromResponse) {
  const std::string good = token_for(R"({"branch":"b-7","sub":"d"})");
  EXPECT_EQ(
      auth::token_from_response(parsed(R"({"data":{"getDeviceToken":{"token":")" + good + R"("}}})")).value(),
      (auth::DeviceSession{good, "b-7"}));
  EXPECT_EQ(auth::token_from_response(parsed(R"({"errors":null,"data":{"getDeviceToken":{"token":")" +
                                             token_for(R"({"branch":""})") + R"("}}})"))
                .value()
                .branch,
            "");
  struct Case {
    std::string response;
    ApiError want;
  };
  const Case cases[] = {
      {R"({"errors":null,"data":{"getDeviceToken":{"token":""}}})",
       ApiError::protocol("device token was empty")},
      {R"({"data":{"getDeviceToken":null}})", ApiError::protocol("response contained no device token")},
      {R"({"data":{"getDeviceToken":{"token":5}}})",
       ApiError::protocol("response contained no device token")},
      {R"({"data":null})", ApiError::protocol("response contained no device token")},
      {R"([])", ApiError::protocol("response contained no device token")},
      {R"({"errors":[{"message":"Forbidden"}],"data":{"getDeviceToken":{"token":"a.b"}}})",
       ApiError::unauthorized()},
      {R"({"errors":[{"errorType":"UnauthorizedException"}]})", ApiError::unauthorized()},
      {R"({"errors":[{"message":"forbidden",  "path":["x"]}]})",
       ApiError::server(R"([{"message":"forbidden","path":["x"]}])")},
      {R"({"errors":"boom"})", ApiError::server(R"("boom")")},
      // A GraphQL server writes "path" before "message": the text reads in key order.
      {R"({"errors":[{"path":["x"],"message":"bad"}]})",
       ApiError::server(R"([{"message":"bad","path":["x"]}])")},
      {R"({"data":{"getDeviceToken":{"token":"nodot"}}})", ApiError::protocol("token is not a JWT")},
      {R"({"data":{"getDeviceToken":{"token":")" + token_for(R"({"sub":"d"})") + R"("}}})",
       ApiError::protocol("token has no `branch` claim")},
  };
  for (const auto& c : cases) {
    auto r = auth::token_from_response(parsed(c.response));
    ASSERT_FALSE(r) << c.response;
    EXPECT_EQ(r.error(), c.want) << c.response << " -> " << r.error().message();
  }
}

// The same request against the AppSync simulator: its GraphQL engine, its auth check, its errors.
class DeviceTokenAtTheBackOffice : public zarvo_test::BackOfficeSuite {};

TEST_F(DeviceTokenAtTheBackOffice, IssuesATokenForTheBranch) {
  auto r = auth::authenticate(office_->credentials("till-key@b42"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->branch, "b42");
  // A key with blanks around it is sent as it is.
  auto spaced = auth::authenticate(office_->credentials("  till-key@b43 "));
  ASSERT_TRUE(spaced) << spaced.error().message();
  // The simulator takes the text after @ as the branch, so the trailing blank in the result proves
  // that the key arrived untrimmed.
  EXPECT_EQ(spaced->branch, "b43 ");
}

TEST_F(DeviceTokenAtTheBackOffice, Refusals) {
  EXPECT_EQ(auth::authenticate(office_->credentials("reject-this-key")).error(), ApiError::unauthorized());
  EXPECT_EQ(auth::authenticate(office_->credentials("empty")).error(),
            ApiError::protocol("device token was empty"));
  EXPECT_EQ(auth::authenticate(office_->credentials("nobranch")).error(),
            ApiError::protocol("token has no `branch` claim"));
  // An access value the back office does not trust: HTTP 401.
  auto c = office_->credentials("till-key");
  c.authorization = "not-a-token";
  EXPECT_EQ(auth::authenticate(c).error(), ApiError::unauthorized());
  // An ordinary GraphQL error echoing the key: a server error, with the key hidden.
  auto fail = auth::authenticate(office_->credentials("fail-key-secret-9876"));
  ASSERT_TRUE(fail.error().is(ApiError::Kind::Server)) << fail.error().message();
  EXPECT_NE(fail.error().detail().find("no account has the key [redacted]"), std::string::npos)
      << fail.error().message();
  EXPECT_EQ(fail.error().detail().find("secret-9876"), std::string::npos);
}

}  // namespace
