// What print workers report: a ticket printed, a retry, a printer alert or recovery, a ticket
// handed to the backup printer, or a ticket given up.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "json/write.hpp"

namespace zarvo_core::service {

using Duration = std::chrono::nanoseconds;

namespace print_event {
struct Printed {
  std::string job_id, config_id, target;
  std::uint32_t attempts = 0;
  bool with_sound = false;
  std::string order_number, summary;
};
struct Retrying {
  std::string job_id, config_id;
  std::uint32_t attempts = 0;
  Duration delay{};
  std::string error;
};
struct Alert {
  std::string config_id, target, message;
};
struct Recovered {
  std::string config_id, target;
};
struct FailedOver {
  std::string job_id, from, to;
};
struct Abandoned {
  std::string job_id, config_id, order_number, reason;
};
}  // namespace print_event

struct PrintEvent {
  using Printed = print_event::Printed;
  using Retrying = print_event::Retrying;
  using Alert = print_event::Alert;
  using Recovered = print_event::Recovered;
  using FailedOver = print_event::FailedOver;
  using Abandoned = print_event::Abandoned;
  using Variant = std::variant<Printed, Retrying, Alert, Recovered, FailedOver, Abandoned>;

  Variant v;

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&v);
  }
  // "printed", "retrying", "alert", "recovered", "failedOver", "abandoned".
  std::string_view kind() const;

  // Members after "kind", for embedding in a bigger object (the agent adds its "source" first).
  void write_members(json::Writer& w) const;
  // One compact object: "kind" first, then the fields in their order.
  void serialize(json::Writer& w) const;
  std::string serialize() const;
};

// Logs alert and recovered events the way the workers do.
void log_event(const PrintEvent& event);

}  // namespace zarvo_core::service
