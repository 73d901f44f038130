/*
 * Runs the local interface on one thread of its own, which finishes each request before taking the
 * next. `serve` binds the port on the calling thread, so a port in use comes back as an error
 * instead of failing later in the background. The thread and the returned `LocalApi` share the
 * server, and `stop` ends the loop through it.
 */
#include "http/serve.hpp"

#include "base/thread_name.hpp"
#include "http/pipeline.hpp"
#include "logs/log.hpp"
#include "service/service.hpp"

namespace zarvo_core::http {

LocalApi::LocalApi(std::string address, std::shared_ptr<Server> server, std::thread thread)
    : address_(std::move(address)), server_(std::move(server)), thread_(std::move(thread)) {}

LocalApi::~LocalApi() { stop(); }
LocalApi::LocalApi(LocalApi&&) noexcept = default;
LocalApi& LocalApi::operator=(LocalApi&& other) noexcept {
  if (this != &other) {
    // Needed first: assigning over a thread that is still joinable would terminate the process.
    stop();
    address_ = std::move(other.address_);
    server_ = std::move(other.server_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

// 0 once stopped or moved from.
std::uint16_t LocalApi::port() const { return server_ ? server_->port() : 0; }

void LocalApi::stop() {
  if (!server_) return;
  // Must precede the join, since the thread may be waiting in `next` with no request coming.
  // Another thread has to call this, as a thread cannot join itself.
  server_->unblock();
  if (thread_.joinable()) thread_.join();
  server_.reset();  // the last holder: the listening socket closes here
}

std::expected<LocalApi, PrintError> serve(HttpConfig config, std::shared_ptr<service::PrintService> service) {
  return serve(std::move(config), std::move(service), ServerLimits{});
}

std::expected<LocalApi, PrintError> serve(HttpConfig config, std::shared_ptr<service::PrintService> service,
                                          ServerLimits limits) {
  const std::string wanted = "127.0.0.1:" + std::to_string(config.port);
  auto server = Server::listen(config.port, limits);
  if (!server)
    return std::unexpected(PrintError::config("cannot listen on " + wanted + ": " + server.error()));
  if (!(*server)->bound_to_ip())
    return std::unexpected(PrintError::config("server bound to a non-IP address"));
  std::string address = (*server)->address();
  try {
    // `address` and `server` are copied because the `LocalApi` below needs them too; the rest
    // moves in.
    std::thread thread([config = std::move(config), address, server = *server, service = std::move(service)] {
      name_this_thread("zarvo-http");
      logs::info(kTarget, "local print API listening", {{"address", address}});
      while (auto request = server->next()) {
        // A failed send costs only that request, and the loop goes on.
        if (auto handled = handle_request(*request, config, *service); !handled)
          logs::warn(kTarget, "request failed", {{"error", handled.error().message}});
      }
      logs::info(kTarget, "local print API stopped");
    });
    return LocalApi(std::move(address), std::move(*server), std::move(thread));
  } catch (const std::system_error& e) {
    return std::unexpected(PrintError::config(std::string("spawning http thread: ") + e.what()));
  }
}

}  // namespace zarvo_core::http
