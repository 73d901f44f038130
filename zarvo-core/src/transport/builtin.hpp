// The device's own printer (a tablet with an integrated receipt printer). The desktop build never
// registers one, so the transport refuses with a text that tells the operator what to do instead.
#pragma once

#include "transport/transport.hpp"

namespace zarvo_core::transport::builtin {

// The refusal of send and status while no built-in printer is registered.
inline constexpr std::string_view kNoBuiltinPrinter =
    "this device has no built-in printer. Sunmi tablets print on their own printer; on a PC, "
    "configure the printer by address and port instead.";

// Fills the process-wide printer slot once, for the platform layer of a device that has its own
// printer. The registered transport is shared by every caller, so it must be safe to use from
// several threads. Returns false (and drops `printer`) when the slot is already filled.
bool register_printer(TransportPtr printer);

bool is_available();

class BuiltinTransport final : public Transport {
 public:
  std::string target() const override;
  std::expected<void, PrintError> send(Bytes bytes) override;
  std::expected<PrinterStatus, PrintError> status() override;
};

}  // namespace zarvo_core::transport::builtin
