// The only state the shell keeps between named commands, tray actions, timers and remote
// commands, config.json's store among it. The four locks are independent and nothing holds two of
// them at once; the store's own lock is taken under them but never holds another.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "common/guarded.hpp"
#include "state/agent_handle.hpp"
#include "state/config_store.hpp"
#include "transport/transport.hpp"

namespace zarvo_core::api::subscription {
struct Stream;
}
namespace zarvo_core::api::protocol {
struct DeviceIdentity;
}

namespace zarvo_pos {

// The till's identity as last looked up with an API key.
struct DeviceCache {
  std::string api_key;  // a secret: never logged
  std::shared_ptr<const zarvo_core::api::protocol::DeviceIdentity> identity;
};

// The agent slot: the running agent, at most one, and the thread that forwards its events to the
// pages. Emptied by stop, which also joins the forwarder.
struct AgentSlot {
  std::unique_ptr<AgentHandle> agent;  // none while stopped
  std::thread forwarder;

  AgentSlot() = default;
  AgentSlot(const AgentSlot&) = delete;
  AgentSlot& operator=(const AgentSlot&) = delete;
  // An agent still running when the state goes (a test's end) is stopped first.
  ~AgentSlot() {
    if (agent) agent->stop();
    if (forwarder.joinable()) forwarder.join();
  }
  explicit operator bool() const { return agent != nullptr; }
};

struct AppState {
  // Held while the point-of-sale window is looked up or created.
  Guarded<std::monostate> pos_window_lock;
  // The remote control stream; once stored it stays for the life of the process.
  Guarded<std::shared_ptr<zarvo_core::api::subscription::Stream>> control_channel;
  // The running print agent, at most one; empty while stopped. Held for the whole of a start,
  // stop or restart, the joins included.
  Guarded<AgentSlot> agent;
  // Set once by the tray's quit entry; until then closing the agent window only hides it.
  std::atomic<bool> quitting{false};
  Guarded<std::optional<DeviceCache>> device_cache;
  // config.json: every read and write of it.
  ConfigStore config;
  // Stamped by every ticket sent to a printer, the agent's and the test prints alike: the
  // update waits for printing to be quiet.
  std::shared_ptr<zarvo_core::transport::LastDelivery> last_delivery =
      std::make_shared<zarvo_core::transport::LastDelivery>();
};

// What an activation link delivered and the agent interface has not taken yet; memory only.
// When both locks are needed, `key` is taken first.
struct PendingKey {
  Guarded<std::optional<std::string>> key;    // the API key; a secret: never logged
  Guarded<std::optional<std::string>> token;  // the point-of-sale sign-in token; a secret too
};

}  // namespace zarvo_pos
