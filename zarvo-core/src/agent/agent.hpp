// The print agent: the running whole that makes the back office's orders print without anyone
// at the till. It owns the print service, the order stream and the pump thread that feeds every
// incoming order to the service and forwards every subscription and print event to the shell.
//
//   auto started = agent::Agent::start_with_api(credentials, service_config, printers, http);
//   ... started->events.recv() ...   // AgentEvent, written as the "zarvo://agent" payload
//   started->agent.stop();
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "api/auth.hpp"
#include "api/stream.hpp"
#include "api/subscription.hpp"
#include "base/channel.hpp"
#include "base/error.hpp"
#include "http/serve.hpp"
#include "http_config/config.hpp"
#include "json/write.hpp"
#include "models/printer.hpp"
#include "service/events.hpp"
#include "service/service.hpp"

namespace zarvo_core::agent {

using api::subscription::SubscriptionEvent;
using service::PrintEvent;

// What the shell hears from the agent: the order stream's events and the workers' print events.
struct AgentEvent {
  using Subscription = SubscriptionEvent;
  using Print = PrintEvent;
  using Variant = std::variant<Subscription, Print>;

  Variant v;

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&v);
  }
  // "subscription" or "print".
  std::string_view source() const;
  // One compact object: "source" first, then the carried event's members from its "kind" on.
  void serialize(json::Writer& w) const;
  std::string serialize() const;
};

class Agent {
 public:
  struct Started;

  // The desktop shell's entry point: the real printers, and the local HTTP print interface when
  // the settings enable it. Fails only when the print service cannot start.
  static std::expected<Started, PrintError> start_with_api(api::auth::Credentials credentials,
                                                           service::ServiceConfig config,
                                                           std::vector<models::PrinterConfig> printers,
                                                           http::HttpConfig http);
  // The same without the HTTP interface, with the caller's way of opening printers.
  static std::expected<Started, PrintError> start_with(api::auth::Credentials credentials,
                                                       service::ServiceConfig config,
                                                       std::vector<models::PrinterConfig> printers,
                                                       std::shared_ptr<service::TransportFactory> factory);

  Agent(Agent&&) noexcept = default;
  Agent& operator=(Agent&&) noexcept;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  // Stops what still runs.
  ~Agent();

  // Stops, in order: the HTTP interface, the order stream, the pump, and last the print service,
  // whose workers leave unsent tickets on disk for the next start. Later calls do nothing.
  void stop();

  std::size_t queue_depth() const;
  bool kitchen_paused() const;
  // Not saved to the configuration; the shell does that.
  void set_kitchen_paused(bool paused);
  // Every configured station the agent runs with, active or not, in configuration order.
  std::vector<models::PrinterConfig> printers() const;
  // Hands a pending ticket to its station's worker now (a reprint; PrintService::resume).
  std::expected<bool, PrintError> resume(std::string_view job_id);

  // Whether the pump thread runs (it does unless its thread could not be created).
  bool has_pump() const { return pump_.joinable(); }
  // The address of the local HTTP print interface ("127.0.0.1:5001"), when it runs.
  std::optional<std::string> http_address() const;

 private:
  Agent() = default;

  std::optional<http::LocalApi> http_;
  std::shared_ptr<service::PrintService> service_;
  std::optional<api::subscription::OrderStream> stream_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::thread pump_;
};

struct Agent::Started {
  Agent agent;
  channel::Receiver<AgentEvent> events;
};

// The pump thread's body: while `running` holds, hands every order to the print service, then
// forwards each subscription event and, after it, the print events waiting, in arrival order.
// It sleeps until either channel has something; with nothing arriving it sees a cleared
// `running` within 100 ms.
void pump(channel::Receiver<SubscriptionEvent> subscription, channel::Receiver<PrintEvent> prints,
          std::shared_ptr<service::PrintService> service, channel::Sender<AgentEvent> out,
          std::shared_ptr<std::atomic<bool>> running);

}  // namespace zarvo_core::agent
