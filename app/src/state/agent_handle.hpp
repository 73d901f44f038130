// What the shell needs of the running print agent, behind one small interface: the agent's own
// operations (queue depth, stations, kitchen pause, stop) and its events as the JSON the pages
// receive. The shell core holds the agent only through it, so every agent command is written
// once against it and the agent's threads are joined in one place.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth.hpp"
#include "base/error.hpp"
#include "http_config/config.hpp"
#include "models/printer.hpp"
#include "service/service.hpp"

namespace zarvo_pos {

class AgentHandle {
 public:
  virtual ~AgentHandle() = default;
  // Tickets in the spool queue's pending folder.
  virtual std::size_t queue_depth() const = 0;
  // The stations the agent was started with, in configuration order, inactive ones too.
  virtual std::vector<zarvo_core::models::PrinterConfig> printers() const = 0;
  virtual bool kitchen_paused() const = 0;
  virtual void set_kitchen_paused(bool paused) = 0;
  // Hands a pending ticket to its station's worker now (see PrintService::resume).
  virtual std::expected<bool, zarvo_core::PrintError> resume(std::string_view job_id) = 0;
  // Stops the agent and joins its threads; unsent tickets stay on disk for the next start.
  virtual void stop() = 0;
};

// The agent's events, each as the compact JSON of the "zarvo://agent" event.
class AgentEvents {
 public:
  virtual ~AgentEvents() = default;
  // Waits for the next event; none once the agent has stopped and every event was taken.
  virtual std::optional<std::string> next() = 0;
};

// What a start is given, built from config.json.
struct AgentStart {
  zarvo_core::api::auth::Credentials credentials;
  zarvo_core::service::ServiceConfig service;
  std::vector<zarvo_core::models::PrinterConfig> printers;
  zarvo_core::http::HttpConfig http;
};
struct StartedAgent {
  std::unique_ptr<AgentHandle> agent;
  std::unique_ptr<AgentEvents> events;
};
// Starts an agent, or gives the text of why it could not.
using AgentStarter = std::function<std::expected<StartedAgent, std::string>(AgentStart)>;

}  // namespace zarvo_pos
