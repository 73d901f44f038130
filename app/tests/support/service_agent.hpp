// A print agent without its cloud link, for the shell's tests: the real print service with real
// transports (loopback printers, CUPS queues), its print events forwarded as agent events. What
// it lacks is the order stream, so orders reach it through submit() rather than the back office.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "models/order.hpp"
#include "state/agent_handle.hpp"

namespace zarvo_pos_test {

struct ServiceAgents {
  // Every agent started through starter(), newest last, and what each start was given.
  std::vector<std::shared_ptr<zarvo_core::service::PrintService>> services;
  std::vector<zarvo_pos::AgentStart> starts;
  zarvo_pos::AgentStarter starter();
  // Submits an order to the newest agent's print service.
  std::size_t submit(const zarvo_core::models::Order& order);
};

}  // namespace zarvo_pos_test
