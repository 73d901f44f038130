// The local print interface as the agent runs it: a server on 127.0.0.1 and the thread
// "zarvo-http" that answers its requests one at a time with the agent's print service.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "http/server.hpp"
#include "http_config/config.hpp"

namespace zarvo_core::service {
class PrintService;
}

namespace zarvo_core::http {

class LocalApi {
 public:
  LocalApi(std::string address, std::shared_ptr<Server> server, std::thread thread);
  ~LocalApi();  // stops the interface if `stop` was not called
  LocalApi(LocalApi&&) noexcept;
  LocalApi& operator=(LocalApi&&) noexcept;

  // The address the server bound, as "127.0.0.1:5001".
  const std::string& address() const { return address_; }
  std::uint16_t port() const;

  // Answers the request in hand, if any, ends the thread and closes the port.
  void stop();

 private:
  std::string address_;
  std::shared_ptr<Server> server_;
  std::thread thread_;
};

// Binds 127.0.0.1 at the configured port and starts "zarvo-http". Errors are configuration
// errors: "cannot listen on 127.0.0.1:5001: ...", "server bound to a non-IP address",
// "spawning http thread: ...".
std::expected<LocalApi, PrintError> serve(HttpConfig config, std::shared_ptr<service::PrintService> service);
// The same with the server's limits of the caller's choice (tests shorten the time limits).
std::expected<LocalApi, PrintError> serve(HttpConfig config, std::shared_ptr<service::PrintService> service,
                                          ServerLimits limits);

}  // namespace zarvo_core::http
