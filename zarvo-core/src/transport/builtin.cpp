/*
 * Keeps one process-wide printer slot and forwards BuiltinTransport calls to whatever transport it
 * holds. register_printer fills the slot once, and each call reads it afresh, so BuiltinTransport
 * objects carry no state and begin to work as soon as a printer is registered. While the slot is
 * empty, send and status return a configuration error.
 */
#include "transport/builtin.hpp"

#include <atomic>

namespace zarvo_core::transport::builtin {
namespace {

// Filled at most once and never emptied: the registered printer lives as long as the process.
std::atomic<Transport*> g_printer{nullptr};

Transport* registered() { return g_printer.load(std::memory_order_acquire); }

PrintError no_printer() { return PrintError::config(std::string(kNoBuiltinPrinter)); }

}  // namespace

bool register_printer(TransportPtr printer) {
  if (!printer) return false;
  Transport* expected = nullptr;
  if (!g_printer.compare_exchange_strong(expected, printer.get(), std::memory_order_acq_rel)) return false;
  // Gives up ownership only after the exchange has won; on the losing path the smart pointer still
  // owns the printer and destroys it.
  printer.release();
  return true;
}

bool is_available() { return registered() != nullptr; }

std::string BuiltinTransport::target() const {
  if (auto* p = registered()) return p->target();
  return "built-in printer";
}

std::expected<void, PrintError> BuiltinTransport::send(Bytes bytes) {
  if (auto* p = registered()) return p->send(bytes);
  return std::unexpected(no_printer());
}

std::expected<PrinterStatus, PrintError> BuiltinTransport::status() {
  if (auto* p = registered()) return p->status();
  return std::unexpected(no_printer());
}

}  // namespace zarvo_core::transport::builtin
