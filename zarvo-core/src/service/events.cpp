/*
 * Turns print events into JSON objects and log lines. serialize() writes the kind first, then the
 * members chosen by visiting the variant, into the same flat object. log_event stands apart from
 * that: it looks at the alternative held and logs just alerts and recoveries.
 */
#include "service/events.hpp"

#include "logs/log.hpp"

namespace zarvo_core::service {

namespace {
// Looked up by the variant's index, so the names must stand in the order of its alternatives; a
// new event needs its name at the matching position.
constexpr std::string_view kKinds[] = {"printed",   "retrying",   "alert",
                                       "recovered", "failedOver", "abandoned"};
}

std::string_view PrintEvent::kind() const { return kKinds[v.index()]; }

void PrintEvent::write_members(json::Writer& w) const {
  struct Visitor {
    json::Writer& w;
    void operator()(const Printed& e) const {
      w.field("jobId", e.job_id).field("configId", e.config_id).field("target", e.target);
      w.key("attempts").uinteger(e.attempts);
      w.field("withSound", e.with_sound).field("orderNumber", e.order_number).field("summary", e.summary);
    }
    void operator()(const Retrying& e) const {
      w.field("jobId", e.job_id).field("configId", e.config_id);
      w.key("attempts").uinteger(e.attempts);
      // A negative delay becomes 0, as the unsigned casts below would turn it into a huge number.
      // The count is split as nanoseconds: 1,500,000,000 gives secs 1 and nanos 500,000,000.
      auto count = e.delay.count() < 0 ? 0 : e.delay.count();
      w.key("delay").begin_object();
      w.key("secs").uinteger(static_cast<std::uint64_t>(count / 1'000'000'000));
      w.key("nanos").uinteger(static_cast<std::uint64_t>(count % 1'000'000'000));
      w.end_object();
      w.field("error", e.error);
    }
    void operator()(const Alert& e) const {
      w.field("configId", e.config_id).field("target", e.target).field("message", e.message);
    }
    void operator()(const Recovered& e) const { w.field("configId", e.config_id).field("target", e.target); }
    void operator()(const FailedOver& e) const {
      w.field("jobId", e.job_id).field("from", e.from).field("to", e.to);
    }
    void operator()(const Abandoned& e) const {
      w.field("jobId", e.job_id).field("configId", e.config_id).field("orderNumber", e.order_number);
      w.field("reason", e.reason);
    }
  };
  // std::visit compiles only if the visitor accepts every alternative, so a new event type needs
  // an overload here.
  std::visit(Visitor{w}, v);
}

void PrintEvent::serialize(json::Writer& w) const {
  w.begin_object().field("kind", kind());
  write_members(w);
  w.end_object();
}

std::string PrintEvent::serialize() const {
  json::Writer w;
  serialize(w);
  return w.take();
}

void log_event(const PrintEvent& event) {
  // get_if gives null for any other alternative, so the remaining kinds fall through both tests
  // and log nothing.
  if (const auto* a = event.get_if<PrintEvent::Alert>()) {
    logs::warn(logs::targets::kTicket, "printer alert",
               {{"station", a->config_id}, {"printer", a->target}, {"message", a->message}});
  } else if (const auto* r = event.get_if<PrintEvent::Recovered>()) {
    logs::info(logs::targets::kTicket, "printer recovered",
               {{"station", r->config_id}, {"printer", r->target}});
  }
}

}  // namespace zarvo_core::service
