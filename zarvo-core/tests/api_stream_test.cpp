// The realtime stream client against scripted websocket peers and stand-in authenticators: the
// supervisor's back-off and reports, re-authentication, the watchdog, frames of every kind,
// redirects, and how fast a stop takes effect in each state.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "api/protocol.hpp"
#include "api/supervisor.hpp"
#include "json/write.hpp"
#include "logs/capture.hpp"
#include "support/http_capture.hpp"
#include "support/jwt.hpp"
#include "support/sandbox.hpp"
#include "support/scripted_ws.hpp"

namespace sub = zarvo_core::api::subscription;
namespace stream = zarvo_core::api::stream;
namespace json = zarvo_core::json;
using namespace std::chrono_literals;
using zarvo_core::api::ApiError;
using zarvo_test::ScriptedPeer;
using zarvo_test::wait_until;

namespace {

// What a sink was told, in order, as short texts: "connected b1", "item {...}",
// "disconnected <reason>", "degraded 3 <reason>".
struct Record {
  // Calls are added on the stream's thread and read on the test's thread, so both sides lock;
  // mutable lets the const readers lock too.
  mutable std::mutex mu;
  std::vector<std::string> calls;
  std::vector<std::string> refuse;  // item texts the sink refuses

  void add(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so a caller can walk the list while the stream goes on
  // adding to it.
  std::vector<std::string> all() const {
    std::lock_guard lock(mu);
    return calls;
  }
  // Filters the copy from all() and takes no lock of its own; holding mu here while all() locks it
  // again would deadlock, as std::mutex is not recursive.
  std::vector<std::string> starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& c : all())
      if (c.starts_with(prefix)) out.push_back(c);
    return out;
  }
  // Waits for a count of matching calls, not for the latest one, so a call that came before the
  // wait still satisfies it. The match is on the start of the text: "connected" does not count
  // "disconnected ...".
  bool wait(std::string_view prefix, std::size_t n = 1, std::chrono::milliseconds t = 20s) const {
    return wait_until([&] { return starting(prefix).size() >= n; }, t);
  }
};

class RecordingSink final : public stream::StreamSink {
 public:
  explicit RecordingSink(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  std::expected<void, ApiError> item(const json::Value& record) override {
    std::string text = json::write(record);
    if (text.find("refuse") != std::string::npos)
      return std::unexpected(ApiError::protocol("refused " + text));
    r_->add("item " + text);
    return {};
  }
  void connected(const std::string& scope) override { r_->add("connected " + scope); }
  void disconnected(const std::string& reason) override { r_->add("disconnected " + reason); }
  void degraded(const std::string& reason, std::uint32_t attempts) override {
    r_->add(fmt::format("degraded {} {}", attempts, reason));
  }

 private:
  // Shared with the test, because the sink itself is moved into the stream and can no longer be
  // reached from outside.
  std::shared_ptr<Record> r_;
};

// Hands out tokens "T1", "T2", … (or fails), scoped "s1", with {"v":1} as variables.
struct AuthLog {
  // Counted on the stream's thread and read by the test while that thread may still be running.
  std::atomic<int> calls{0};
};
class FakeAuthenticator final : public stream::Authenticator {
 public:
  FakeAuthenticator(std::string url, std::shared_ptr<AuthLog> log,
                    std::optional<ApiError> failure = std::nullopt)
      : url_(std::move(url)), log_(std::move(log)), failure_(std::move(failure)) {}
  std::string api_url() const override { return url_; }
  std::expected<stream::StreamSession, ApiError> authenticate() override {
    int n = ++log_->calls;
    if (failure_) return std::unexpected(*failure_);
    json::Value vars = json::Value::object();
    vars.set("v", 1);
    return stream::StreamSession{"T" + std::to_string(n), "s1", vars};
  }

 private:
  std::string url_;
  std::shared_ptr<AuthLog> log_;
  std::optional<ApiError> failure_;
};

// Waits of milliseconds instead of seconds, so that tests with several reconnects finish quickly;
// the connect limit stays generous enough not to interfere on a slow machine.
sub::StreamOptions quick() {
  sub::StreamOptions o;
  o.pacing.initial = 20ms;
  o.pacing.ceiling = 200ms;
  o.pacing.steady = 50ms;
  o.pacing.jitter = 10ms;
  o.timing.connect_limit = 5s;
  return o;
}

// The second member names the key looked up under "data" in a data frame. data_frame() fills the
// same key, so the two have to change together.
constexpr sub::StreamSpec kSpec{"subscription s { onThing { id } }", "onThing"};

// A stream under test, stopped (and timed) at the end.
struct Running {
  // Both logs are created before the stream and shared with it: the constructor body passes them
  // to the authenticator and the sink, which then live on the stream's side.
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::shared_ptr<AuthLog> auth = std::make_shared<AuthLog>();
  sub::Stream stream;

  Running(const std::string& url, sub::StreamOptions options = quick(),
          std::optional<ApiError> failure = {}) {
    stream =
        sub::Stream::start(std::make_unique<FakeAuthenticator>(url, auth, failure), kSpec,
                           std::make_unique<RecordingSink>(record), "zarvo-test-stream", std::move(options));
  }
  ~Running() { stop(); }
  // How long the stop took.
  std::chrono::steady_clock::duration stop() {
    auto start = std::chrono::steady_clock::now();
    if (stream.running) stream.running->store(false);
    if (stream.handle && stream.handle->joinable()) stream.handle->join();
    return std::chrono::steady_clock::now() - start;
  }
};

// Steps of a connection that acknowledges and subscribes.
const std::string kSubscribe =
    R"({"expect":"connection_init"},{"send":{"type":"connection_ack","payload":{"connectionTimeout":300000}}},)"
    R"({"expect":"start"},{"send":{"type":"start_ack","id":"x"}})";

std::string data_frame(std::string_view record) {
  return fmt::format(R"({{"send":{{"type":"data","id":"x","payload":{{"data":{{"onThing":{}}}}}}}}})",
                     record);
}

// The second argument is the jitter draw in milliseconds, passed in here to make the results
// exact. Attempts 1 to 4 double from 2s to 16s, and from attempt 5 on the wait is 60s plus the
// draw modulo 30,000.
TEST(Pacing, DelaysByAttempt) {
  sub::Pacing p;
  EXPECT_EQ(p.delay(0, 0), 0ms);
  EXPECT_EQ(p.delay(1, 0), 2s);
  EXPECT_EQ(p.delay(2, 0), 4s);
  EXPECT_EQ(p.delay(3, 0), 8s);
  EXPECT_EQ(p.delay(4, 0), 16s);
  EXPECT_EQ(p.delay(5, 0), 60s);
  EXPECT_EQ(p.delay(5, 29'999), 60s + 29'999ms);
  EXPECT_EQ(p.delay(6, 30'000), 60s);
  // A huge attempt number must not overflow the doubling. The draw wraps: 999,999,999 modulo
  // 30,000 is 9,999, hence 9.999s on top of the 60s.
  EXPECT_EQ(p.delay(4'000'000'000u, 999'999'999), 60s + 9'999ms);
  // Without a second argument the jitter is drawn at random, so just the range can be checked: 60s
  // up to, but not including, 90s.
  for (int i = 0; i < 20; ++i) {
    auto d = p.delay(7);
    EXPECT_GE(d, 60s);
    EXPECT_LT(d, 90s);
  }
  sub::Pacing low;
  low.ceiling = 5s;
  // Attempt 4 would wait 16s; the lowered ceiling cuts that to 5s.
  EXPECT_EQ(low.delay(4, 0), 5s);
}

TEST(Supervisor, SleepIsInterruptible) {
  std::atomic<bool> running{false};
  // A wait of zero counts as completed even though the flag is already cleared; a longer one with
  // the flag cleared reports the interruption.
  EXPECT_TRUE(sub::sleep_interruptibly(0ms, running));
  EXPECT_FALSE(sub::sleep_interruptibly(10s, running));
  running = true;
  EXPECT_TRUE(sub::sleep_interruptibly(20ms, running));
  std::thread clear([&] {
    std::this_thread::sleep_for(50ms);
    running = false;
  });
  auto start = std::chrono::steady_clock::now();
  // The flag falls about 50ms into a 10s sleep. The 1s bound below shows that the sleeper notices
  // the change partway instead of checking once at the end.
  EXPECT_FALSE(sub::sleep_interruptibly(10s, running));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  clear.join();
}

// The back-off timeline with an injected sleeper: no real waiting, every delay recorded.
TEST(Supervisor, BackOffTimelineAndDegradedReports) {
  auto record = std::make_shared<Record>();
  RecordingSink sink(record);
  auto log = std::make_shared<AuthLog>();
  FakeAuthenticator failing("https://api.example/graphql", log, ApiError::config("no API key configured"));
  std::atomic<bool> running{true};
  std::vector<std::chrono::nanoseconds> delays;
  auto sleeper = [&](std::chrono::nanoseconds d, const std::atomic<bool>&) {
    delays.push_back(d);
    if (delays.size() == 70) running = false;
    return running.load();
  };
  zarvo_core::logs::Capture capture;
  sub::supervise_with(failing, kSpec, sink, running, "zarvo-subscription", sub::Pacing{}, {}, sleeper);

  ASSERT_EQ(delays.size(), 70u);
  EXPECT_EQ(log->calls.load(), 70);
  const std::vector<std::chrono::nanoseconds> first{2s, 4s, 8s, 16s};
  EXPECT_EQ(std::vector(delays.begin(), delays.begin() + 4), first);
  for (std::size_t i = 4; i < delays.size(); ++i) {
    EXPECT_GE(delays[i], 60s) << i;
    EXPECT_LT(delays[i], 90s) << i;
  }
  const std::string reason = "api configuration: no API key configured";
  EXPECT_EQ(record->all(),
            (std::vector<std::string>{"degraded 3 " + reason, "degraded 4 " + reason, "degraded 5 " + reason,
                                      "degraded 35 " + reason, "degraded 65 " + reason}));
  auto warns = capture.find("cannot authenticate; the stream is not connected");
  ASSERT_EQ(warns.size(), 70u);
  EXPECT_EQ(warns[0].field("attempt"), "1");
  EXPECT_EQ(warns[0].field("stream"), "zarvo-subscription");
  EXPECT_EQ(warns[0].field("url"), "https://api.example/graphql");
  EXPECT_EQ(capture.find("subscription stopped").size(), 1u);
}

TEST(Supervisor, AnUnbuildableAddressEndsTheStream) {
  auto record = std::make_shared<Record>();
  RecordingSink sink(record);
  auto log = std::make_shared<AuthLog>();
  FakeAuthenticator auth("ftp://api.example/graphql", log);
  std::atomic<bool> running{true};
  zarvo_core::logs::Capture capture;
  sub::supervise_with(auth, kSpec, sink, running, "s", sub::Pacing{});
  EXPECT_EQ(
      record->all(),
      std::vector<std::string>{
          "disconnected api configuration: `ftp://api.example/graphql` must start with http:// or https://"});
  EXPECT_EQ(log->calls.load(), 1);
  EXPECT_EQ(capture.find("cannot build realtime URL; subscription stopped").size(), 1u);
}

TEST(Connection, PlainWebsocketOnlyToThisMachine) {
  auto record = std::make_shared<Record>();
  RecordingSink sink(record);
  std::atomic<bool> running{true};
  auto r = sub::connect_and_run("ws://10.255.255.1/graphql/realtime?header=x",
                                {"T", "s", json::Value::object()}, kSpec, "10.255.255.1", sink, running);
  EXPECT_EQ(r.error(), ApiError::config("`10.255.255.1` would send credentials without TLS; use https://"));
}

TEST(Stream, SubscribesDeliversAndStopsWithAStopFrame) {
  ScriptedPeer peer("[[" + kSubscribe + "," + data_frame(R"({"id":"r1"})") + "," +
                    R"({"send":{"type":"data","payload":{"data":{"other":1}}}},)" +
                    data_frame(R"({"id":"refuse"})") + "," + data_frame(R"({"id":"r2"})") + "]]");
  ZARVO_REQUIRE_PEER(peer);
  zarvo_core::logs::Capture capture;
  Running s(peer.graphql_url());
  ASSERT_TRUE(s.record->wait("item", 2)) << fmt::format("{}", fmt::join(s.record->all(), " | "));
  EXPECT_EQ(s.record->all(),
            (std::vector<std::string>{"connected s1", R"(item {"id":"r1"})", R"(item {"id":"r2"})"}));
  EXPECT_EQ(capture.find("data frame missing its field").size(), 1u);
  auto refused = capture.find("skipping an item that would not decode");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].field("error"), R"(protocol: refused {"id":"refuse"})");

  // What the peer saw: the upgrade, connection_init, then the start frame with the token.
  auto upgrade = peer.events("upgrade").at(0);
  const auto& headers = *upgrade.find("headers");
  EXPECT_EQ(headers.find("sec-websocket-protocol")->as_string(), "graphql-ws");
  EXPECT_EQ(headers.find("host")->as_string(), fmt::format("127.0.0.1:{}", peer.port()));
  EXPECT_EQ(headers.find("user-agent"), nullptr);
  EXPECT_TRUE(upgrade.find("url")->as_string().starts_with("/graphql/realtime?header="));
  EXPECT_EQ(peer.tokens(), std::vector<std::string>{"T1"});
  auto starts = peer.events("message", "start");
  ASSERT_EQ(starts.size(), 1u);
  const auto* start = starts[0].find("message");
  const std::string id = start->find("id")->as_string();
  EXPECT_TRUE(id.starts_with("zarvo-"));
  EXPECT_EQ(
      json::write(*start->find("payload")->find("extensions")),
      fmt::format(R"({{"authorization":{{"Authorization":"T1","host":"127.0.0.1:{}"}}}})", peer.port()));

  auto took = s.stop();
  EXPECT_LT(took, 1s);
  ASSERT_TRUE(peer.wait_for(1, "close"));
  auto stop = peer.events("message", "stop");
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].find("message")->find("id")->as_string(), id);
  // No stop frame without a subscription; no secret in any log line.
  for (const auto& e : capture.events()) {
    EXPECT_EQ(e.message.find("T1"), std::string::npos) << e.message;
    for (const auto& [name, value] : e.fields) EXPECT_EQ(value.find("header="), std::string::npos) << name;
  }
}

TEST(Stream, StopBeforeTheAcknowledgementSendsNoStopFrame) {
  ScriptedPeer peer(R"([[{"expect":"connection_init"}]])");
  ZARVO_REQUIRE_PEER(peer);
  Running s(peer.graphql_url());
  // Seeing connection_init at the peer puts the client in the state under test: connected, but
  // with no acknowledgement and no subscription yet.
  ASSERT_TRUE(peer.wait_for(1, "message", "connection_init"));
  EXPECT_LT(s.stop(), 1s);
  ASSERT_TRUE(peer.wait_for(1, "close"));
  EXPECT_TRUE(peer.events("message", "stop").empty());
  // Neither "connected" nor "disconnected" is reported: the subscription was not reached, and a
  // requested stop is not a lost connection.
  EXPECT_TRUE(s.record->all().empty());
}

TEST(Stream, AnythingButSilenceKeepsTheConnection) {
  // Keep-alives, pings, binary and unparseable text, unknown and non-fatal error frames: the
  // connection stays up past several watchdog periods and a later record still arrives.
  ScriptedPeer peer(
      "[[" + kSubscribe + R"(,{"ping":"are-you-there"},{"binary":"blob"},{"text":"not json"},)" +
      R"({"send":{"type":"complete","id":"x"}},{"send":{"type":"error","payload":{"errors":[{"message":"slow"}]}}},)" +
      R"({"every":100,"send":{"type":"ka"}},{"wait":1500},)" + data_frame(R"({"id":"late"})") + "]]");
  ZARVO_REQUIRE_PEER(peer);
  zarvo_core::logs::Capture capture;
  auto options = quick();
  options.timing.keepalive = 400ms;
  Running s(peer.graphql_url(), options);
  ASSERT_TRUE(s.record->wait("item"));
  EXPECT_EQ(s.record->all(), (std::vector<std::string>{"connected s1", R"(item {"id":"late"})"}));
  auto pongs = peer.events("pong");
  ASSERT_EQ(pongs.size(), 1u);
  EXPECT_EQ(pongs[0].find("payload")->as_string(), "are-you-there");
  EXPECT_EQ(capture.find("skipping unparseable frame").size(), 1u);
  auto nonfatal = capture.find("server reported a non-fatal error");
  ASSERT_EQ(nonfatal.size(), 1u);
  EXPECT_EQ(nonfatal[0].field("message"), R"({"errors":[{"message":"slow"}]})");
  EXPECT_EQ(peer.events("upgrade").size(), 1u);
}

TEST(Stream, WatchdogDropsASilentServer) {
  ScriptedPeer peer(R"([[{"expect":"connection_init"}]])");  // accepts, never acknowledges
  ZARVO_REQUIRE_PEER(peer);
  auto options = quick();
  options.timing.keepalive = 300ms;
  Running s(peer.graphql_url(), options);
  ASSERT_TRUE(s.record->wait("disconnected", 3));
  auto dropped = s.record->starting("disconnected");
  EXPECT_TRUE(dropped[0].starts_with("disconnected network: no keepalive for 0.3")) << dropped[0];
  EXPECT_TRUE(dropped[0].ends_with("s; assuming the connection is dead")) << dropped[0];
  ASSERT_TRUE(s.record->wait("degraded"));
  EXPECT_TRUE(s.record->starting("degraded")[0].starts_with("degraded 3 network: no keepalive for "))
      << s.record->all()[0];
  // The same token every time: a dead connection is no reason to authenticate again.
  EXPECT_EQ(s.auth->calls.load(), 1);
}

TEST(Stream, UnauthorizedFrameMakesItAuthenticateAgain) {
  ScriptedPeer peer(
      "[[" + kSubscribe +
      R"(,{"send":{"type":"error","payload":{"errors":[{"errorType":"UnauthorizedException"}]}}}],[)" +
      kSubscribe + "," + data_frame(R"({"id":"after"})") + "]]");
  ZARVO_REQUIRE_PEER(peer);
  zarvo_core::logs::Capture capture;
  Running s(peer.graphql_url());
  ASSERT_TRUE(s.record->wait("item"));
  EXPECT_EQ(s.record->all(),
            (std::vector<std::string>{"connected s1",
                                      "disconnected unauthorized \u2014 the device token was rejected",
                                      "connected s1", R"(item {"id":"after"})"}));
  EXPECT_EQ(s.auth->calls.load(), 2);
  EXPECT_EQ(peer.tokens(), (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(capture.find("token rejected; re-authenticating").size(), 1u);
}

TEST(Stream, UpgradeRefusedWith401IsUnauthorizedOtherRefusalsAreNot) {
  ScriptedPeer peer(R"([[{"reject":401}],[{"reject":403}],[{"reject":500}],[)" + kSubscribe + "]]");
  ZARVO_REQUIRE_PEER(peer);
  Running s(peer.graphql_url());
  ASSERT_TRUE(s.record->wait("connected"));
  EXPECT_EQ(s.record->starting("disconnected"),
            (std::vector<std::string>{
                "disconnected unauthorized \u2014 the device token was rejected",
                "disconnected unauthorized \u2014 the device token was rejected",
                "disconnected network: websocket connect: the server answered HTTP 500 to the "
                "upgrade"}));
  // A new token after each 401/403, the same one after the 500.
  EXPECT_EQ(peer.tokens(), (std::vector<std::string>{"T1", "T2", "T3", "T3"}));
}

TEST(Stream, CloseFramesAreReported) {
  ScriptedPeer peer("[[" + kSubscribe + R"(,{"close":[4000,"going away"]}],[)" + kSubscribe +
                    R"(,{"close":null}],[)" + kSubscribe + R"(,{"drop":true}],[)" + kSubscribe + "]]");
  ZARVO_REQUIRE_PEER(peer);
  Running s(peer.graphql_url());
  ASSERT_TRUE(s.record->wait("connected", 4));
  auto dropped = s.record->starting("disconnected");
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_EQ(dropped[0],
            "disconnected network: server closed the connection: code 4000, reason \"going away\"");
  EXPECT_EQ(dropped[1], "disconnected network: server closed the connection: None");
  EXPECT_TRUE(dropped[2].starts_with("disconnected network: ")) << dropped[2];
  // Each drop came after an acknowledged subscription: attempt 1, never degraded.
  EXPECT_TRUE(s.record->starting("degraded").empty());
}

TEST(Stream, RedirectsOnlyToTheSameHostAndAtMostThree) {
  {
    ScriptedPeer peer(R"([[{"redirect":"/graphql/realtime/moved?header=x"}],[)" + kSubscribe + "]]");
    ZARVO_REQUIRE_PEER(peer);
    Running s(peer.graphql_url());
    ASSERT_TRUE(s.record->wait("connected"));
    // A relative location is resolved against the host already in use, and its query is sent as
    // given, not rebuilt.
    EXPECT_EQ(peer.events("upgrade").at(1).find("url")->as_string(), "/graphql/realtime/moved?header=x");
  }
  struct Case {
    std::string location;
    std::string reason;
  };
  const Case cases[] = {
      {"ws://127.0.0.2:9/elsewhere", "websocket connect: redirect to another host refused"},
      {"ftp://127.0.0.1/x", "websocket connect: redirect to an unusable address refused"},
      {"/again", "websocket connect: too many redirects"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(R"([[{"redirect":")" + c.location + R"("}]])");
    ZARVO_REQUIRE_PEER(peer);
    Running s(peer.graphql_url());
    ASSERT_TRUE(s.record->wait("disconnected")) << c.location;
    EXPECT_EQ(s.record->starting("disconnected")[0], "disconnected network: " + c.reason);
    // Stopped before the upgrades are counted, because a retry after the short back-off would add
    // upgrades of its own.
    s.stop();
    // For "/again" the first request plus three followed redirects make 4; the other two locations
    // are refused without a further request to the peer.
    EXPECT_EQ(peer.events("upgrade").size(), c.location == "/again" ? 4u : 1u) << c.location;
  }
}

TEST(Stream, StopsPromptlyInEveryState) {
  // Backing off: the first connection fails at once (nothing listens there).
  {
    Running s("http://127.0.0.1:1/graphql", [] {
      auto o = quick();
      o.pacing.initial = 60s;
      return o;
    }());
    ASSERT_TRUE(s.record->wait("disconnected"));
    EXPECT_LT(s.stop(), 500ms);
  }
  // Connecting: a server that takes the TCP connection and never answers the upgrade.
  {
    zarvo_test::HttpCapture silent;
    silent.stall();
    Running s(silent.url());
    // A captured request shows that the client has sent its upgrade and now waits for an answer
    // that does not come.
    ASSERT_TRUE(wait_until([&] { return !silent.requests().empty(); }));
    EXPECT_LT(s.stop(), 500ms);
    // A stop during connecting is not reported as a failure to the sink.
    EXPECT_TRUE(s.record->all().empty());
  }
  // Subscribed.
  {
    ScriptedPeer peer("[[" + kSubscribe + "]]");
    ZARVO_REQUIRE_PEER(peer);
    Running s(peer.graphql_url());
    ASSERT_TRUE(s.record->wait("connected"));
    EXPECT_LT(s.stop(), 500ms);
  }
}

TEST(Stream, ConnectIsBounded) {
  zarvo_test::HttpCapture silent;
  silent.stall();
  auto options = quick();
  options.timing.connect_limit = 300ms;
  Running s(silent.url(), options);
  ASSERT_TRUE(s.record->wait("disconnected"));
  EXPECT_EQ(s.record->starting("disconnected")[0],
            "disconnected network: websocket connect: connection timed out");
}

}  // namespace
