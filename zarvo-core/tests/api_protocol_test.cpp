#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/error.hpp"
#include "api/protocol.hpp"
#include "api/supervisor.hpp"
#include "base/base64.hpp"
#include "json/write.hpp"
#include "support/jwt.hpp"

namespace api = zarvo_core::api;
namespace proto = zarvo_core::api::protocol;
namespace json = zarvo_core::json;
using api::ApiError;
using zarvo_test::base64url;
using zarvo_test::unsigned_jwt;

namespace {

// Copies the bytes one to one and does not check that they are valid UTF-8; the raw-byte token
// below depends on that.
std::string text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(ApiError, DisplayTexts) {
  EXPECT_EQ(ApiError::config("no API key configured").message(), "api configuration: no API key configured");
  EXPECT_EQ(ApiError::protocol("x").message(), "protocol: x");
  EXPECT_EQ(ApiError::network("Connection refused (os error 111)").message(),
            "network: Connection refused (os error 111)");
  EXPECT_EQ(ApiError::unauthorized().message(), "unauthorized \u2014 the device token was rejected");
  // This kind has a fixed message and keeps no detail, unlike the others, whose detail follows a
  // prefix.
  EXPECT_TRUE(ApiError::unauthorized().detail().empty());
  EXPECT_EQ(ApiError::server("HTTP 500: boom").message(), "server returned errors: HTTP 500: boom");
}

TEST(ApiError, ServerTextHidesSecretsAndIsBounded) {
  const std::vector<std::string> secrets{"SecretApiKey123"};
  EXPECT_EQ(api::server_text(R"({"errors":[{"message":"bad key SecretApiKey123"}]})", secrets),
            R"({"errors":[{"message":"bad key [redacted]"}]})");
  // Cut in characters, not bytes: 2,500 Cyrillic letters keep exactly 2,000 and gain "…".
  std::string long_text;
  // Each letter takes two bytes in UTF-8, so the input is 5,000 bytes long. A limit counted in
  // bytes would keep only 1,000 letters.
  for (int i = 0; i < 2500; ++i) long_text += "ж";
  std::string cut = api::server_text(long_text, {});
  // 2,000 letters of two bytes plus three bytes for the ellipsis make 4,003.
  EXPECT_EQ(cut.size(), 2000 * 2 + std::string("\u2026").size());
  EXPECT_TRUE(cut.ends_with("ж\u2026"));
  // Exactly at the limit nothing is cut and no ellipsis is added.
  EXPECT_EQ(api::server_text(std::string(2000, 'a'), {}), std::string(2000, 'a'));
  // A secret across the limit is redacted before the cut, never half shown.
  std::string straddle = std::string(1995, 'a') + "SecretApiKey123";
  // After redaction the text has 1,995 + 10 characters, so the cut keeps five of `[redacted]`.
  // Cutting first would leave `Secre`, which no longer matches the secret and would stay visible.
  EXPECT_EQ(api::server_text(straddle, secrets), std::string(1995, 'a') + "[reda\u2026");
}

// The host runs up to the first `/` or `?`, and user name and port stay part of it. A missing
// scheme is accepted here, whereas realtime_url insists on one. An empty host is an error that
// quotes the whole address.
TEST(Protocol, ApiHost) {
  EXPECT_EQ(proto::api_host("https://h.example/graphql?x").value(), "h.example");
  EXPECT_EQ(proto::api_host("http://u@h:8080?x=1").value(), "u@h:8080");
  EXPECT_EQ(proto::api_host("h.example/graphql").value(), "h.example");
  EXPECT_EQ(proto::api_host("https:///graphql").error(), ApiError::config("no host in `https:///graphql`"));
}

// The header parameter decoded back to its JSON text.
std::string header_of(const std::string& url) {
  // The 8 is the length of `?header=`. The find is not checked, so this helper is only for
  // addresses that have the parameter.
  auto start = url.find("?header=") + 8;
  auto end = url.find('&', start);
  std::string enc = url.substr(start, end - start);
  std::string b64;
  for (std::size_t i = 0; i < enc.size(); ++i) {
    // `%2B` turns into `+`: two hex digits are read, then `i` skips them and the loop's own step
    // moves past the third character.
    if (enc[i] == '%') {
      b64 += char(std::stoi(enc.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      b64 += enc[i];
    }
  }
  return text(zarvo_core::base64::decode(b64).value());
}

TEST(Protocol, RealtimeUrls) {
  struct Case {
    const char* graphql;
    const char* prefix;  // everything before "?header="
    const char* host;    // the header's "host"
  };
  const Case cases[] = {
      {"https://abc.appsync-api.eu-west-1.amazonaws.com/graphql",
       "wss://abc.appsync-realtime-api.eu-west-1.amazonaws.com/graphql",
       "abc.appsync-api.eu-west-1.amazonaws.com"},
      {"http://api.example/graphql", "ws://api.example/graphql/realtime", "api.example"},
      {"http://api.example", "ws://api.example/realtime", "api.example"},
      {"http://api.example/", "ws://api.example/realtime", "api.example"},
      {"http://api.example/graphql/?x=1", "ws://api.example/graphql/realtime", "api.example"},
      {"https://127.0.0.1:8443/graphql", "wss://127.0.0.1:8443/graphql/realtime", "127.0.0.1:8443"},
      {"https://a.appsync-api.b.appsync-api.c/q", "wss://a.appsync-realtime-api.b.appsync-realtime-api.c/q",
       "a.appsync-api.b.appsync-api.c"},
  };
  for (const auto& c : cases) {
    auto url = proto::realtime_url(c.graphql, "T").value();
    EXPECT_EQ(url.substr(0, url.find("?header=")), c.prefix) << c.graphql;
    EXPECT_TRUE(url.ends_with("&payload=e30%3D")) << url;
    EXPECT_EQ(header_of(url), fmt::format(R"({{"Authorization":"T","host":"{}"}})", c.host)) << c.graphql;
  }
}

TEST(Protocol, RealtimeUrlEncodesTheHeaderForAQuery) {
  // Tokens whose Base64 needs "+", "/" and "=" (the header's length picks the padding).
  for (std::string token : {"a>?b", "a>?bc", "a>?bcd", "\xfb\xef\xbe"}) {
    auto url = proto::realtime_url("https://h/graphql", token).value();
    std::string query = url.substr(url.find("?header=") + 8);
    // Without this cut the check would trip over the `=` in `&payload=`.
    query = query.substr(0, query.find('&'));
    // A bare `+` in a query may be read as a space, which would damage the Base64 text.
    EXPECT_EQ(query.find_first_of("+/="), std::string::npos) << query;
    EXPECT_EQ(header_of(url), R"({"Authorization":")" + token + R"(","host":"h"})");
  }
  std::string all = proto::realtime_url("https://h/graphql", "a>?b").value() +
                    proto::realtime_url("https://h/graphql", "\x3f\x3f>>").value();
  // Guards the test data itself: the two addresses together must contain all three escapes,
  // otherwise the loop above could pass without meeting them.
  for (auto needed : {"%2B", "%2F", "%3D"}) EXPECT_NE(all.find(needed), std::string::npos) << needed;
}

TEST(Protocol, RealtimeUrlRefusals) {
  EXPECT_EQ(proto::realtime_url("ftp://h/graphql", "T").error(),
            ApiError::config("`ftp://h/graphql` must start with http:// or https://"));
  EXPECT_EQ(proto::realtime_url("HTTPS://h/graphql", "T").error(),
            ApiError::config("`HTTPS://h/graphql` must start with http:// or https://"));
  EXPECT_EQ(proto::realtime_url("https:///graphql", "T").error(),
            ApiError::config("no host in `https:///graphql`"));
}

TEST(Protocol, ClientFramesByteForByte) {
  EXPECT_EQ(proto::connection_init(), R"({"type":"connection_init"})");
  EXPECT_EQ(proto::stop_message("zarvo-1-0"), R"({"id":"zarvo-1-0","type":"stop"})");
  json::Value vars = json::Value::object();
  vars.set("branchId", "b\"1");
  EXPECT_EQ(
      proto::start_message("id1", "subscription s { x }", vars, "TOK", "h:1"),
      R"({"id":"id1","payload":{"data":"{\"query\":\"subscription s { x }\",\"variables\":{\"branchId\":\"b\\\"1\"}}",)"
      R"("extensions":{"authorization":{"Authorization":"TOK","host":"h:1"}}},"type":"start"})");
  // Variables go out in key order, nested objects too, whatever order the caller built them in.
  json::Value filter = json::Value::object();
  filter.set("z", 1);
  filter.set("a", 2);
  json::Value unordered = json::Value::object();
  unordered.set("scope", filter);
  unordered.set("deviceId", "d");
  EXPECT_EQ(proto::start_message("id2", "q", unordered, "TOK", "h"),
            R"({"id":"id2","payload":{"data":"{\"query\":\"q\",\"variables\":{\"deviceId\":\"d\",)"
            R"(\"scope\":{\"a\":2,\"z\":1}}}",)"
            R"("extensions":{"authorization":{"Authorization":"TOK","host":"h"}}},"type":"start"})");
}

TEST(Protocol, ParseMessageClassifies) {
  EXPECT_EQ(
      proto::parse_message(R"({"type":"connection_ack","payload":{"connectionTimeout":300000}})").value(),
      proto::ServerFrame(proto::ConnectionAck{}));
  EXPECT_EQ(proto::parse_message(R"({"type":"start_ack","id":"x"})").value(),
            proto::ServerFrame(proto::StartAck{}));
  EXPECT_EQ(proto::parse_message(R"({"type":"ka","id":"x"})").value(),
            proto::ServerFrame(proto::KeepAlive{}));
  EXPECT_EQ(proto::parse_message(R"({"type":"complete"})").value(),
            proto::ServerFrame(proto::Other{"complete"}));
  EXPECT_EQ(proto::parse_message(R"({"type":""})").value(), proto::ServerFrame(proto::Other{""}));
  auto data = proto::parse_message(R"({"id":"other-id","type":"data","payload":{"data":{"f":1}}})").value();
  EXPECT_EQ(std::get<proto::Data>(data).data, json::parse(R"({"f":1})").value());
  EXPECT_EQ(
      std::get<proto::Data>(proto::parse_message(R"({"type":"data","payload":{"data":null}})").value()).data,
      json::Value());

  struct ErrorCase {
    const char* frame;
    const char* message;
    bool unauthorized;
  };
  const ErrorCase errors[] = {
      {R"({"type":"error"})", "unspecified", false},
      {R"({"type":"error","payload":null})", "unspecified", false},
      {R"({"type":"connection_error","payload":{"errors":[{"errorType":"UnauthorizedException"}]}})",
       R"({"errors":[{"errorType":"UnauthorizedException"}]})", true},
      {R"({"type":"error","payload":{"errors":[{"message":"Forbidden"}]}})",
       R"({"errors":[{"message":"Forbidden"}]})", true},
      {R"({"type":"error","payload":{ "m" : "forbidden, unauthorized" }})",
       R"({"m":"forbidden, unauthorized"})", false},
      // The payload is printed again in key order, whatever order the server wrote.
      {R"({"type":"connection_error",)"
       R"("payload":{"errors":[{"message":"expired","errorType":"UnauthorizedException"}]}})",
       R"({"errors":[{"errorType":"UnauthorizedException","message":"expired"}]})", true},
  };
  for (const auto& c : errors) {
    auto f = proto::parse_message(c.frame).value();
    ASSERT_TRUE(std::holds_alternative<proto::Error>(f)) << c.frame;
    EXPECT_EQ(std::get<proto::Error>(f).message, c.message);
    EXPECT_EQ(std::get<proto::Error>(f).unauthorized, c.unauthorized) << c.frame;
  }
}

TEST(Protocol, ParseMessageRefusals) {
  for (auto frame : {R"({"type":"data"})", R"({"type":"data","payload":{}})",
                     R"({"type":"data","payload":null})", R"({"type":"data","payload":[1]})"})
    EXPECT_EQ(proto::parse_message(frame).error(), ApiError::protocol("data frame has no `data`")) << frame;
  for (auto frame : {"{", R"({"payload":{}})", R"({"type":5})", R"({"type":"ka","type":"ka"})",
                     R"({"type":"data","payload":{},"payload":{}})", "[]", "null"}) {
    auto r = proto::parse_message(frame);
    ASSERT_FALSE(r) << frame;
    EXPECT_TRUE(r.error().detail().starts_with("unparseable frame: ")) << r.error().message();
  }
  EXPECT_NE(
      proto::parse_message(R"({"type":"ka","type":"ka"})").error().detail().find("duplicate field `type`"),
      std::string::npos);
}

TEST(Protocol, DataField) {
  auto data = json::parse(R"({"onPrintOrder":{"id":"o1"}})").value();
  EXPECT_EQ(proto::data_field(data, "onPrintOrder").value().get(), json::parse(R"({"id":"o1"})").value());
  EXPECT_EQ(proto::data_field(data, "other").error(), ApiError::protocol("data frame has no `other`"));
  // Null data, which a data frame may carry, gives the same error as an object without the field.
  EXPECT_EQ(proto::data_field(json::Value(), "onPrintOrder").error(),
            ApiError::protocol("data frame has no `onPrintOrder`"));
}

TEST(Protocol, TokenClaims) {
  EXPECT_EQ(proto::token_claims("nodots").error(), ApiError::protocol("token is not a JWT"));
  // One dot: everything after it is the claims segment.
  EXPECT_EQ(proto::token_claims("h." + base64url(R"({"a":1})")).value(), json::parse(R"({"a":1})").value());
  EXPECT_EQ(proto::token_claims("h." + base64url("[1,2]") + ".sig.more").value(),
            json::parse("[1,2]").value());
  auto empty = proto::token_claims("h..sig");
  EXPECT_TRUE(empty.error().detail().starts_with("unparseable token claims: ")) << empty.error().message();
  auto padded = proto::token_claims("h." + zarvo_core::base64::encode(std::string_view(R"({"a":1})")) + ".s");
  EXPECT_TRUE(padded.error().detail().starts_with("undecodable token payload: ")) << padded.error().message();
  auto not_json = proto::token_claims("h." + base64url("{nope") + ".");
  EXPECT_TRUE(not_json.error().detail().starts_with("unparseable token claims: "));
}

TEST(Protocol, BranchAndIdentity) {
  EXPECT_EQ(proto::branch_from_token(unsigned_jwt(R"({"branch":"b7"})")).value(), "b7");
  EXPECT_EQ(proto::branch_from_token(unsigned_jwt(R"({"branch":""})")).value(), "");
  for (auto claims : {R"({"sub":"d"})", R"({"branch":5})", "[1]", R"("text")"})
    EXPECT_EQ(proto::branch_from_token(unsigned_jwt(claims)).error(),
              ApiError::protocol("token has no `branch` claim"))
        << claims;
  EXPECT_EQ(proto::branch_from_token("x").error(), ApiError::protocol("token is not a JWT"));

  auto id =
      proto::identity_from_token(unsigned_jwt(R"({"sub":"dev-1","name":"Till 1","branchName":"Центр"})"))
          .value();
  EXPECT_EQ(id, (proto::DeviceIdentity{"dev-1", "Till 1", "Центр"}));
  EXPECT_EQ(json::write(id.to_value()), R"({"branchName":"Центр","id":"dev-1","name":"Till 1"})");
  EXPECT_EQ(proto::identity_from_token(unsigned_jwt(R"({"sub":"d","name":7})")).value(),
            (proto::DeviceIdentity{"d", "", ""}));
  for (auto claims : {R"({"sub":"","name":"n"})", R"({"name":"n"})", R"({"sub":1})"})
    EXPECT_EQ(proto::identity_from_token(unsigned_jwt(claims)).error(),
              ApiError::protocol("token has no `sub` claim"));
}

TEST(Subscription, IdsAreFreshAndCountFromZero) {
  namespace sub = zarvo_core::api::subscription;
  std::string first = sub::new_subscription_id();
  std::string second = sub::new_subscription_id();
  EXPECT_TRUE(first.starts_with("zarvo-")) << first;
  EXPECT_TRUE(first.ends_with("-0")) << first;
  EXPECT_TRUE(second.ends_with("-1")) << second;
  EXPECT_NE(first, second);
  // Takes the part between the six characters of `zarvo-` and the last dash: `zarvo-1a2b-0` gives
  // `1a2b`.
  auto stamp = first.substr(6, first.rfind('-') - 6);
  EXPECT_EQ(stamp.find_first_not_of("0123456789abcdef"), std::string::npos) << stamp;
  // The stamp is written without leading zeros.
  EXPECT_NE(stamp[0], '0');
}

TEST(Subscription, FrameLoggingSwitch) {
  using zarvo_core::api::subscription::detail::frames_switch_on;
  for (auto on : {"1", "true", "TRUE", "tRuE"}) EXPECT_TRUE(frames_switch_on(on)) << on;
  // The whole text has to match, so `true` with a trailing space is off. Only `1` and `true`, in
  // whatever case, turn logging on.
  for (auto off : {"yes", "2", "", "true ", "0", "\xff"}) EXPECT_FALSE(frames_switch_on(off)) << off;
  EXPECT_FALSE(frames_switch_on(nullptr));
}

}  // namespace
