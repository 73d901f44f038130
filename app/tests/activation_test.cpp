// Activation by link on the headless shell: which links count, what a link leaves waiting, what
// the agent window is told, and the connect page and signed-in point-of-sale window.
#include "remote/activation.hpp"

#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "config/app_config.hpp"
#include "desktop/windows.hpp"
#include "logs/capture.hpp"
#include "startup/startup.hpp"
#include "support/app_sandbox.hpp"
#include "support/headless.hpp"

namespace zarvo_pos {
namespace {

using shell::HeadlessShell;
using zarvo_core::config::AppConfig;

// Three dot-separated parts, with '-' and '_' in the last one, so the tests also cover these
// characters passing through links unchanged.
const std::string kToken = "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ4In0.sig-_";

// The scheme is matched without regard to case, but the word "activate" is not, and it must be
// whole: "activated" fails. With a non-empty host the host alone decides, so "other/activate" does
// not count.
TEST(ActivationLink, WhichLinksCount) {
  struct Case {
    std::string url;
    bool activation;
  } cases[] = {
      {"zarvo-pos://activate?key=k1", true},
      {"ZARVO-POS://activate?key=k1", true},
      {"zarvo-pos:activate?key=k1", true},
      {"zarvo-pos:/activate/?key=k1", true},
      {"zarvo-pos:///activate?key=k1", true},  // empty host: the path decides
      {"zarvo-pos://activate/anything?key=k1", true},
      {"zarvo-pos://other/activate?key=k1", false},
      {"zarvo-pos://Activate?key=k1", false},
      {"zarvo-pos:activated?key=k1", false},
      {"https://activate?key=k1", false},
      {"zarvo-pos", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(activation::is_activation(c.url), c.activation) << c.url;
}

TEST(ActivationLink, ParametersAreFormDecodedTrimmedAndFirstWins) {
  // '+' and %20 decode to spaces and %2B to a plus sign, so the first key becomes "  a+b " and
  // trims to "a+b". Trimming before decoding would leave the spaces in.
  const std::string url = "zarvo-pos://activate?x=1&key=+%20a%2Bb+&key=second&empty=&token=" + kToken;
  EXPECT_EQ(activation::param(url, "key"), "a+b");
  EXPECT_EQ(activation::param(url, "token"), kToken);
  EXPECT_EQ(activation::param(url, "empty"), std::nullopt);
  EXPECT_EQ(activation::param(url, "missing"), std::nullopt);
  // A value that is blank after decoding counts as absent, just like an empty one.
  EXPECT_EQ(activation::param("zarvo-pos://activate?key=%20%20", "key"), std::nullopt);
  // The fragment is not part of the query: the value ends at '#'.
  EXPECT_EQ(activation::param("zarvo-pos://activate?key=a#key=b", "key"), "a");

  EXPECT_TRUE(activation::token_acceptable(kToken));
  // The ".b.c" ending adds 4 characters, so the last entry is 8194 long and refused, while the
  // 8188 + 4 = 8192 below still passes.
  for (const std::string& bad :
       std::vector<std::string>{"a.b", "a.b.c.d", "a+b.c.d", "a.b.c d", std::string(8190, 'a') + ".b.c"})
    EXPECT_FALSE(activation::token_acceptable(bad)) << bad.substr(0, 20);
  EXPECT_TRUE(activation::token_acceptable(std::string(8188, 'a') + ".b.c"));
}

// Each test gets a fresh sandbox, shell and pending key. The main window is created first because
// the tests expect events and visibility changes on "main".
class Activation : public ::testing::Test {
 protected:
  zarvo_pos_test::AppSandbox sandbox;
  HeadlessShell shell;
  AppState state;
  PendingKey pending;

  void SetUp() override { ASSERT_TRUE(shell.create_window(windows::main_window_spec())); }
  // Each save starts from the defaults, so a field set by an earlier save in the same test is gone
  // unless `change` sets it again.
  void save(const std::function<void(AppConfig&)>& change) {
    AppConfig c = AppConfig::defaults();
    change(c);
    ASSERT_TRUE(AppConfig::save(c, zarvo_core::config::config_path()));
  }
  // Looks at the token without taking it. A lock that can't be had also reads as no token.
  std::optional<std::string> token_waiting() {
    auto slot = pending.token.lock();
    return slot ? **slot : std::nullopt;
  }
};

// Of the four links the first is no activation, the second has a key of 513 characters and is
// passed over, and the third, with exactly 512, is taken. The fourth must not replace it, so one
// event and one log line come from the whole call.
TEST_F(Activation, AKeyWaitsOnceAndTheAgentWindowIsTold) {
  zarvo_core::logs::Capture logs;
  const std::string key(512, 'K');
  activation::accept(
      shell, pending,
      {"https://example.invalid/", "zarvo-pos://activate?key=" + std::string(513, 'x'),
       "zarvo-pos:activate?key=" + key + "&token=" + kToken, "zarvo-pos://activate?key=later"});
  shell.drain();
  ASSERT_EQ(shell.emitted().size(), 1u);
  EXPECT_EQ(shell.emitted()[0].target, "main");
  EXPECT_EQ(shell.emitted()[0].event, "zarvo://activation-key");
  // The event carries no key; the page has to fetch it with take_activation_key.
  EXPECT_EQ(shell.emitted()[0].payload, "null");
  EXPECT_EQ(token_waiting(), kToken);
  ASSERT_EQ(logs.find("activation key received by link").size(), 1u);
  EXPECT_EQ(logs.find("activation key received by link")[0].field("signed_in"), "true");
  // Neither the key nor the token may show up in a log message or field value, whichever event
  // wrote it.
  for (const auto& e : logs.events()) {
    std::string all = e.message;
    for (const auto& [k, v] : e.fields) all += " " + v;
    EXPECT_EQ(all.find(key), std::string::npos) << all;
    EXPECT_EQ(all.find(kToken), std::string::npos) << all;
  }

  EXPECT_EQ(activation::take_activation_key(pending), key);
  EXPECT_EQ(activation::take_activation_key(pending), std::nullopt);
  EXPECT_EQ(token_waiting(), kToken);  // taking the key leaves the sign-in token

  // A later link without a usable token clears the one waiting.
  activation::accept(shell, pending, {"zarvo-pos://activate?key=k2&token=a.b.c.d"});
  // The malformed token has four parts. It does not spoil its link: the key k2 still arrives
  // below.
  EXPECT_EQ(token_waiting(), std::nullopt);
  ASSERT_EQ(logs.find("activation key received by link").size(), 2u);
  EXPECT_EQ(logs.find("activation key received by link")[1].field("signed_in"), "false");
  EXPECT_EQ(activation::take_activation_key(pending), "k2");
}

TEST_F(Activation, LinksThatAreNotActivationsAndSetUpTillsStoreNothing) {
  zarvo_core::logs::Capture logs;
  // The second link has the right form, but its key is blank after decoding. The two links
  // together give one log line.
  activation::accept(shell, pending, {"zarvo-pos://other?key=k", "zarvo-pos://activate?key=%20"});
  EXPECT_EQ(logs.count("opened by a link that is not an activation link"), 1u);

  save([](AppConfig& c) { c.onboarded = true; });
  // Hidden beforehand, so the visibility check below shows that the ignored link still brings the
  // window up.
  shell.set_window_state("main", [](auto& s) { s.visible = false; });
  activation::accept(shell, pending, {"zarvo-pos://activate?key=k"});
  shell.drain();
  EXPECT_EQ(logs.count("activation link ignored: this till is already set up"), 1u);
  EXPECT_TRUE(shell.state("main")->visible);
  EXPECT_TRUE(shell.emitted().empty());
  EXPECT_EQ(activation::take_activation_key(pending), std::nullopt);
}

TEST_F(Activation, StartLinksAndLaterLinksBothArrive) {
  // The start links must be set before install, which picks them up: "first" is waiting without
  // any drain.
  shell.set_start_links({"zarvo-pos://activate?key=first"});
  shell.set_hooks(startup::hooks(shell, state, pending));
  activation::install(shell, pending);
  EXPECT_EQ(activation::take_activation_key(pending), "first");

  shell.push_links({"zarvo-pos://activate?key=second"});
  // Links pushed later arrive through the shell's queue, so they must be drained before the key
  // can be taken.
  shell.drain();
  EXPECT_EQ(activation::take_activation_key(pending), "second");
}

TEST_F(Activation, ConnectPageOpensOnlyWebAddresses) {
  // The spaces around the address and all its trailing slashes must go before the path is added,
  // or the opened address would contain "///updates".
  save([](AppConfig& c) { c.pos_url = "  https://pos.example.invalid/// "; });
  ASSERT_TRUE(activation::open_connect_page(shell));
  shell.drain();
  EXPECT_EQ(shell.opened_urls(),
            std::vector<std::string>{"https://pos.example.invalid/updates/install?connect=1"});

  // The scheme is checked on the finished address, which is why the error quotes it with the path
  // already added.
  save([](AppConfig& c) { c.pos_url = "file:///etc"; });
  auto r = activation::open_connect_page(shell);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "could not open the browser: `file:///etc/updates/install?connect=1` is not an http or https address");

  save([](AppConfig& c) { c.pos_url = "https://pos.example.invalid"; });
  // The address is valid this time, so the shell's own error text must come through behind the
  // common prefix.
  shell.fail("open_url", "no browser");
  r = activation::open_connect_page(shell);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not open the browser: no browser");
}

TEST_F(Activation, ThePosWindowOpensSignedInOnce) {
  save([](AppConfig& c) { c.pos_url = "https://pos.example.invalid"; });
  // With no token waiting the call succeeds with false. An error would not compare equal to false,
  // so this also rules out a failure.
  EXPECT_EQ(activation::open_pos_with_session(shell, state, pending), false);

  activation::accept(shell, pending, {"zarvo-pos://activate?key=k&token=" + kToken});
  auto r = activation::open_pos_with_session(shell, state, pending);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  // The token travels in the fragment, which a browser does not send to the server with the
  // request.
  EXPECT_EQ(shell.state("pos")->url, "https://pos.example.invalid#token=" + kToken);
  // The first opening used up the token, so a second call finds none, even though the window is
  // open.
  EXPECT_EQ(activation::open_pos_with_session(shell, state, pending), false);

  // With the window open already, the next token only brings it forward.
  activation::accept(shell, pending, {"zarvo-pos://activate?key=k&token=" + kToken + "x"});
  EXPECT_EQ(activation::open_pos_with_session(shell, state, pending), true);
  // The address still ends in the first token, without the added "x": the open window was not
  // loaded again.
  EXPECT_EQ(shell.state("pos")->url, "https://pos.example.invalid#token=" + kToken);
}

}  // namespace
}  // namespace zarvo_pos
