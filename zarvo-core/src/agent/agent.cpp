#include "agent/agent.hpp"

#include <chrono>
#include <system_error>

#include "base/thread_name.hpp"
#include "logs/log.hpp"

namespace zarvo_core::agent {

namespace {

using namespace std::chrono_literals;

using logs::targets::kAgent;
using logs::targets::kTicket;

// How long the pump sleeps, with nothing arriving, before it looks at the running flag again.
// Orders and print events wake it at once, and so does the end of the order stream at a stop.
constexpr auto kStopCheck = 100ms;

void handle_order(service::PrintService& service, const models::Order& order) {
  const std::string number = order.display_number();
  auto submitted = service.submit(order);
  if (!submitted) {
    logs::error(kTicket, "could not queue order — ticket may be lost",
                {{"order", number}, {"order_id", order.id}, {"error", submitted.error().message()}});
    return;
  }
  switch (submitted->outcome) {
    case service::Submitted::Outcome::Queued:
      logs::info(kTicket, "order queued",
                 {{"order", number}, {"order_id", order.id}, {"tickets", submitted->tickets}});
      return;
    case service::Submitted::Outcome::Paused:
    case service::Submitted::Outcome::Duplicate:
      return;  // submit has said so itself
    case service::Submitted::Outcome::NoMatch:
    case service::Submitted::Outcome::NoWorker:
      logs::warn(kTicket, "order matched no active station — nothing will print",
                 {{"order", number}, {"order_id", order.id}, {"detail", submitted->explanation}});
      return;
  }
}

}  // namespace

std::string_view AgentEvent::source() const {
  return std::holds_alternative<Subscription>(v) ? "subscription" : "print";
}

void AgentEvent::serialize(json::Writer& w) const {
  w.begin_object();
  w.field("source", source());
  if (const auto* s = get_if<Subscription>()) {
    s->write_members(w);
  } else {
    const auto& p = std::get<Print>(v);
    w.field("kind", p.kind());
    p.write_members(w);
  }
  w.end_object();
}

std::string AgentEvent::serialize() const {
  json::Writer w;
  serialize(w);
  return w.take();
}

void pump(channel::Receiver<SubscriptionEvent> subscription, channel::Receiver<PrintEvent> prints,
          std::shared_ptr<service::PrintService> service, channel::Sender<AgentEvent> out,
          std::shared_ptr<std::atomic<bool>> running) {
  // Either channel wakes the pump: one wait for orders and print events alike.
  auto bell = std::make_shared<channel::Bell>();
  subscription.set_bell(bell);
  prints.set_bell(bell);
  // The order stream closes its end for good when it cannot run at all (an unusable address);
  // the workers still report alerts and abandoned tickets, so those go on reaching the shell.
  bool subscribed = true;
  while (running->load()) {
    const std::uint64_t seen = bell->rung();
    bool came = false;
    if (subscribed) {
      SubscriptionEvent event;
      switch (subscription.recv_timeout(0ms, event)) {
        case channel::RecvStatus::Item:
          came = true;
          if (const auto* o = std::get_if<SubscriptionEvent::Order>(&event.value); o && o->order)
            handle_order(*service, *o->order);
          (void)out.send(AgentEvent{std::move(event)});
          break;
        case channel::RecvStatus::Closed:
          came = true;  // look again at once, for print events only
          subscribed = false;
          break;
        case channel::RecvStatus::Timeout:
          break;
      }
    }
    // Every print event waiting, after the order whose tickets they may report.
    while (auto p = prints.try_recv()) {
      came = true;
      (void)out.send(AgentEvent{std::move(*p)});
    }
    if (!came) bell->wait(seen, kStopCheck);
  }
}

std::expected<Agent::Started, PrintError> Agent::start_with_api(api::auth::Credentials credentials,
                                                                service::ServiceConfig config,
                                                                std::vector<models::PrinterConfig> printers,
                                                                http::HttpConfig http) {
  auto factory = std::make_shared<service::SystemTransports>();
  auto started =
      start_with(std::move(credentials), std::move(config), std::move(printers), std::move(factory));
  if (!started) return started;
  if (!http.enabled) return started;
  auto api = http::serve(std::move(http), started->agent.service_);
  if (!api) {
    logs::error(kAgent, "local print API could not start", {{"error", api.error().message()}});
    return started;
  }
  logs::info(kAgent, "local print API available", {{"address", api->address()}});
  started->agent.http_.emplace(std::move(*api));
  return started;
}

std::expected<Agent::Started, PrintError> Agent::start_with(
    api::auth::Credentials credentials, service::ServiceConfig config,
    std::vector<models::PrinterConfig> printers, std::shared_ptr<service::TransportFactory> factory) {
  auto service = service::PrintService::start(std::move(config), std::move(printers), std::move(factory));
  if (!service) return std::unexpected(service.error());
  auto prints = (*service)->events();
  if (!prints) {
    (*service)->shutdown();
    return std::unexpected(PrintError::config("event stream is available at start"));
  }

  Agent agent;
  agent.service_ = std::move(*service);
  auto [events_tx, events_rx] = channel::make<AgentEvent>();
  auto [subscription_tx, subscription_rx] = channel::make<SubscriptionEvent>();
  agent.running_ = std::make_shared<std::atomic<bool>>(true);

  agent.stream_.emplace(api::subscription::OrderStream::start(
      api::stream::PrintAuthenticator{std::move(credentials)}, std::move(subscription_tx)));

  try {
    agent.pump_ =
        std::thread([subscription = std::move(subscription_rx), prints = std::move(*prints),
                     service = agent.service_, out = events_tx, running = agent.running_]() mutable {
          name_this_thread("zarvo-agent");
          pump(std::move(subscription), std::move(prints), std::move(service), std::move(out),
               std::move(running));
        });
  } catch (const std::system_error& e) {
    // Without a pump no order reaches the print service until the agent is started again.
    logs::error(kAgent, "could not start the agent's pump thread", {{"error", e.what()}});
  }
  // The pump holds the only sender from here on, so the shell sees the channel close when it ends.
  events_tx = channel::Sender<AgentEvent>();
  return Started{std::move(agent), std::move(events_rx)};
}

Agent& Agent::operator=(Agent&& other) noexcept {
  if (this != &other) {
    stop();
    http_ = std::move(other.http_);
    other.http_.reset();
    service_ = std::move(other.service_);
    stream_ = std::move(other.stream_);
    other.stream_.reset();
    running_ = std::move(other.running_);
    pump_ = std::move(other.pump_);
  }
  return *this;
}

Agent::~Agent() { stop(); }

void Agent::stop() {
  if (!running_) return;
  running_->store(false);
  if (http_) {
    http_->stop();
    http_.reset();
  }
  if (stream_) {
    stream_->stop();
    stream_.reset();
  }
  if (pump_.joinable()) pump_.join();
  // Whoever else still holds a share (a request of the HTTP interface in hand) shuts the service
  // down when it lets go.
  if (service_.use_count() == 1) service_->shutdown();
  service_.reset();
  running_.reset();
}

std::size_t Agent::queue_depth() const { return service_ ? service_->queue_depth() : 0; }

bool Agent::kitchen_paused() const { return service_ && service_->kitchen_paused(); }

void Agent::set_kitchen_paused(bool paused) {
  if (service_) service_->set_kitchen_paused(paused);
}

std::vector<models::PrinterConfig> Agent::printers() const {
  return service_ ? service_->printers() : std::vector<models::PrinterConfig>{};
}

std::expected<bool, PrintError> Agent::resume(std::string_view job_id) {
  if (!service_) return false;
  return service_->resume(job_id);
}

std::optional<std::string> Agent::http_address() const {
  if (!http_) return std::nullopt;
  return http_->address();
}

}  // namespace zarvo_core::agent
