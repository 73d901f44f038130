// TLS for real: a test CA in the system store, the back office and a websocket peer with
// certificates it signed. The right name connects over https and wss; another name, an address
// the certificate does not name, and a certificate nobody signed are refused as network errors.
#include <gtest/gtest.h>

#include "api/auth.hpp"
#include "api/subscription.hpp"
#include "support/backoffice.hpp"
#include "support/scripted_ws.hpp"
#include "support/test_ca.hpp"

namespace auth = zarvo_core::api::auth;
namespace sub = zarvo_core::api::subscription;
namespace stream = zarvo_core::api::stream;
namespace channel = zarvo_core::channel;
using namespace std::chrono_literals;
using zarvo_core::api::ApiError;
using zarvo_test::BackOffice;
using zarvo_test::ScriptedPeer;
using zarvo_test::TestCa;

namespace {

// Short waits between attempts, with a connect limit that leaves room for a TLS handshake.
sub::StreamOptions quick() {
  sub::StreamOptions o;
  o.pacing.initial = 20ms;
  o.pacing.ceiling = 200ms;
  o.timing.connect_limit = 5s;
  return o;
}

BackOffice::Tls tls(const TestCa::Pair& p, std::string host = "localhost") {
  return {p.cert_pem, p.key_pem, host};
}

// The first event's JSON text, or "" after the deadline.
std::string first_event(channel::Receiver<sub::SubscriptionEvent>& rx,
                        std::chrono::milliseconds timeout = 30s) {
  sub::SubscriptionEvent e;
  if (rx.recv_timeout(timeout, e) != channel::RecvStatus::Item) return {};
  return e.serialize();
}

class Tls : public ::testing::Test {
 protected:
  // Made once for the whole suite and shared by its tests; the static pointer owns it until
  // TearDownTestSuite.
  static void SetUpTestSuite() { ca_ = new TestCa({"localhost", "other.zarvo.test"}); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  void SetUp() override { ZARVO_REQUIRE_TEST_CA(*ca_); }
  static TestCa* ca_;
};
TestCa* Tls::ca_ = nullptr;

TEST_F(Tls, VerifiedHttpsAndWssCarryOrders) {
  BackOffice office(tls(ca_->issued("localhost")));
  ZARVO_REQUIRE_BACKOFFICE(office);
  ASSERT_TRUE(office.url().starts_with("https://localhost:"));
  auto session = auth::authenticate(office.credentials("till-key@b3"));
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->branch, "b3");

  auto [tx, rx] = channel::make<sub::SubscriptionEvent>();
  auto orders =
      sub::OrderStream::start(stream::PrintAuthenticator(office.credentials("till-key@b3")), tx, quick());
  EXPECT_EQ(first_event(rx), R"({"kind":"connected","branchId":"b3"})");
  ASSERT_TRUE(office.publish("b3", R"({"id":"over-tls","createdAt":"t","items":[]})"));
  EXPECT_TRUE(first_event(rx).starts_with(R"({"kind":"order","id":"over-tls")"));
  orders.stop();
}

TEST_F(Tls, CertificatesThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    TestCa::Pair cert;
    std::string host;
  };
  const Case cases[] = {
      {"another name", ca_->issued("other.zarvo.test"), "localhost"},
      {"an address the certificate does not name", ca_->issued("localhost"), "127.0.0.1"},
      {"a certificate nobody signed", ca_->untrusted(), "localhost"},
  };
  for (const auto& c : cases) {
    BackOffice office(tls(c.cert, c.host));
    ZARVO_REQUIRE_BACKOFFICE(office);
    auto r = auth::authenticate(office.credentials("till-key"));
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().is(ApiError::Kind::Network)) << c.what << ": " << r.error().message();

    ScriptedPeer peer(R"([[{"expect":"connection_init"},{"send":{"type":"connection_ack"}}]])",
                      ScriptedPeer::Tls{c.cert.cert_pem, c.cert.key_pem});
    ZARVO_REQUIRE_PEER(peer);
    struct Fixed final : stream::Authenticator {
      std::string url;
      std::string api_url() const override { return url; }
      std::expected<stream::StreamSession, ApiError> authenticate() override {
        return stream::StreamSession{"token", "b1", zarvo_core::json::Value::object()};
      }
    };
    auto authenticator = std::make_unique<Fixed>();
    authenticator->url = peer.graphql_url(c.host);
    auto [tx, rx] = channel::make<sub::SubscriptionEvent>();
    auto s = sub::Stream::start(std::move(authenticator), sub::kPrintOrders,
                                std::make_unique<sub::OrderSink>(tx), "zarvo-subscription", quick());
    std::string event = first_event(rx);
    s.running->store(false);
    s.handle->join();
    EXPECT_TRUE(event.starts_with(R"({"kind":"disconnected","reason":"network: websocket connect: )"))
        << event;
    EXPECT_NE(event.find("certificate verify failed"), std::string::npos) << c.what << ": " << event;
    // Refused before any frame: the peer never saw the upgrade.
    EXPECT_TRUE(peer.events("upgrade").empty()) << c.what;
  }
}

}  // namespace
