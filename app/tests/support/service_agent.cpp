/*
 * Runs a real print service behind the app's agent interfaces, so shell tests can drive printing
 * without a back office. The starter starts a service, keeps a shared reference for the test and
 * returns two adapters: one forwards control calls, the other turns print events into JSON text.
 * submit() then feeds orders straight to the newest service, so a start must have succeeded first.
 */
#include "support/service_agent.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "base/channel.hpp"

namespace zarvo_pos_test {

namespace {

using zarvo_core::service::PrintEvent;
using zarvo_core::service::PrintService;

class ServiceHandle final : public zarvo_pos::AgentHandle {
 public:
  explicit ServiceHandle(std::shared_ptr<PrintService> service) : service_(std::move(service)) {}
  std::size_t queue_depth() const override { return service_->queue_depth(); }
  std::vector<zarvo_core::models::PrinterConfig> printers() const override { return service_->printers(); }
  bool kitchen_paused() const override { return service_->kitchen_paused(); }
  void set_kitchen_paused(bool paused) override { service_->set_kitchen_paused(paused); }
  std::expected<bool, zarvo_core::PrintError> resume(std::string_view job_id) override {
    return service_->resume(job_id);
  }
  void stop() override { service_->shutdown(); }

 private:
  // Shared with ServiceAgents::services, so the service outlives this handle while the test still
  // holds it.
  std::shared_ptr<PrintService> service_;
};

class PrintEvents final : public zarvo_pos::AgentEvents {
 public:
  explicit PrintEvents(zarvo_core::channel::Receiver<PrintEvent> rx) : rx_(std::move(rx)) {}
  std::optional<std::string> next() override {
    auto event = rx_.recv();
    // An empty receive ends the stream for the caller too.
    if (!event) return std::nullopt;
    zarvo_core::json::Writer w;
    w.begin_object().field("source", "print").field("kind", event->kind());
    event->write_members(w);
    w.end_object();
    return w.take();
  }

 private:
  zarvo_core::channel::Receiver<PrintEvent> rx_;
};

}  // namespace

zarvo_pos::AgentStarter ServiceAgents::starter() {
  // The lambda keeps a pointer to this object, which must therefore stay in place for as long as
  // the starter is used.
  return [this](zarvo_pos::AgentStart start) -> std::expected<zarvo_pos::StartedAgent, std::string> {
    // Recorded before the attempt, so a failed start adds to starts but not to services.
    starts.push_back(start);
    auto service = PrintService::start(start.service, start.printers,
                                       std::make_shared<zarvo_core::service::SystemTransports>());
    if (!service) return std::unexpected(service.error().message());
    services.push_back(*service);
    auto events = (*service)->events();
    return zarvo_pos::StartedAgent{std::make_unique<ServiceHandle>(*service),
                                   std::make_unique<PrintEvents>(std::move(*events))};
  };
}

std::size_t ServiceAgents::submit(const zarvo_core::models::Order& order) {
  auto queued = services.back()->submit(order);
  EXPECT_TRUE(queued) << queued.error().message();
  return queued ? queued->tickets : 0;
}

}  // namespace zarvo_pos_test
