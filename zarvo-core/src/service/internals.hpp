// What the print service's own tests look at inside it: its spool queue and its printed-orders
// record. Other modules go through the service's calls.
#pragma once

#include "service/service.hpp"

namespace zarvo_core::service {

struct ServiceInternals {
  static const SpoolQueue& queue(const PrintService& service) { return service.queue_; }
  static const printed::PrintedLedger& ledger(const PrintService& service) { return *service.ledger_; }
};

}  // namespace zarvo_core::service
