// The scripted websocket peer (tests/peers/backoffice/scripted-ws.js) on 127.0.0.1: plays one
// list of steps per connection and logs what the client did. See the script for the steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "support/child_process.hpp"
#include "support/sandbox.hpp"

namespace zarvo_test {

class ScriptedPeer {
 public:
  struct Tls {
    std::string cert_pem;
    std::string key_pem;
  };
  // `scripts`: the JSON text of an array with one array of steps per connection.
  explicit ScriptedPeer(const std::string& scripts, std::optional<Tls> tls = std::nullopt);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  bool running() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  std::uint16_t port() const { return port_; }
  // The GraphQL address whose realtime address this peer serves ("http://127.0.0.1:P/graphql").
  std::string graphql_url(const std::string& host = "127.0.0.1") const;

  // Every logged event so far: {"conn": n, "event": "upgrade"|"message"|"pong"|"close", ...}.
  std::vector<zarvo_core::json::Value> events() const;
  // The events of one kind ("message" events also by the client message's "type").
  std::vector<zarvo_core::json::Value> events(const std::string& event, const std::string& type = "") const;
  // Waits (bounded) until at least n events of that kind were logged.
  bool wait_for(std::size_t n, const std::string& event, const std::string& type = "",
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The "Authorization" of each connection's header parameter, in order of the upgrades.
  std::vector<std::string> tokens() const;

 private:
  TempDir dir_;
  ChildProcess child_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  std::string why_not_;
};

#define ZARVO_REQUIRE_PEER(peer)                                          \
  do {                                                                    \
    if (!(peer).running()) {                                              \
      if (::getenv("ZARVO_CI")) FAIL() << (peer).why_not();               \
      GTEST_SKIP() << "no scripted websocket peer: " << (peer).why_not(); \
    }                                                                     \
  } while (0)

}  // namespace zarvo_test
