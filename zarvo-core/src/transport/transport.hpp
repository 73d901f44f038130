// Every byte for a printer leaves through a Transport. `deliver` is the one path a finished ticket
// takes to a transport: it logs the attempt and its outcome and keeps the time of the last send.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "json/write.hpp"
#include "models/endpoint.hpp"

namespace zarvo_core::transport {

// What a printer says of its state; an absent value means the printer did not say.
struct PrinterStatus {
  std::optional<bool> online;
  std::optional<bool> paper_out;
  std::optional<bool> paper_low;
  std::optional<bool> cover_open;

  // Every key is always written, absent values as null.
  void serialize(json::Writer& w) const;
  friend bool operator==(const PrinterStatus&, const PrinterStatus&) = default;
};

// What a printer says of itself.
struct PrinterIdentity {
  std::optional<std::string> firmware;
  std::optional<std::string> maker;
  std::optional<std::string> model;
  std::optional<std::string> serial;

  void serialize(json::Writer& w) const;
  friend bool operator==(const PrinterIdentity&, const PrinterIdentity&) = default;
};

using Bytes = std::span<const std::uint8_t>;

// A connection to one printer, used by one thread at a time.
class Transport {
 public:
  virtual ~Transport() = default;
  // Where the bytes go: "host:port", a spooler queue name, or "built-in printer".
  virtual std::string target() const = 0;
  // Hands the whole byte sequence of one ticket to the printer.
  virtual std::expected<void, PrintError> send(Bytes bytes) = 0;
  virtual std::expected<PrinterStatus, PrintError> status() = 0;
};

using TransportPtr = std::unique_ptr<Transport>;

// Opens the transport of an endpoint. Does no input or output: an unreachable printer or a
// missing queue shows when the transport is used.
std::expected<TransportPtr, PrintError> open(const models::Endpoint& endpoint);

// What a delivery is about, for the log only.
struct DeliveryContext {
  std::string kind;     // what sort of ticket: "kitchen", "receipt", "test" ...
  std::string job;      // the job id
  std::string order;    // the order's display number
  std::string station;  // the printer configuration id
};

// When the latest delivery began, wherever it came from: the update waits until printing has
// been quiet for a while. One for the whole application, handed to every sender (the print
// service, the direct prints, the test prints); safe from any thread.
class LastDelivery {
 public:
  // Stamps a delivery beginning now, by the clock's wall time.
  void mark(clock::Clock& clock);
  // How long since the latest delivery began, by the clock's wall time (the one deliveries were
  // stamped with); none when nothing was delivered yet.
  std::optional<std::chrono::milliseconds> idle_for(clock::Clock& clock = *clock::system()) const;

 private:
  std::atomic<std::uint64_t> ms_{0};  // wall-clock milliseconds; 0 until the first delivery
};

// Sends one ticket: stamps `last` first (a failed attempt is activity too), logs "ticket
// sending", then "ticket accepted" or "ticket send failed", and returns the send's result
// unchanged. Only the endpoint's variant is used. The attempt is stamped with the clock's wall
// time and the send timed by its steady reading: a print service passes its own.
std::expected<void, PrintError> deliver(Transport& transport, const models::Endpoint& endpoint,
                                        const DeliveryContext& context, Bytes bytes, LastDelivery& last,
                                        clock::Clock& clock = *clock::system());

}  // namespace zarvo_core::transport

namespace zarvo_core::service {

// How the print service opens the transport of every job, so that tests can stand in for the
// printers. Called from several threads at once.
class TransportFactory {
 public:
  virtual ~TransportFactory() = default;
  virtual std::expected<transport::TransportPtr, PrintError> open(const models::Endpoint& endpoint) = 0;
};

// The real printers: `transport::open`.
class SystemTransports final : public TransportFactory {
 public:
  std::expected<transport::TransportPtr, PrintError> open(const models::Endpoint& endpoint) override {
    return transport::open(endpoint);
  }
};

}  // namespace zarvo_core::service
