// The targets the library's log lines carry. Operators filter on them (ZARVO_LOG), the log view
// picks ticket lines by one of them and tests look for them, so each is spelled once, here.
// The desktop application's own targets are in app/src/common/log_targets.hpp.
#pragma once

#include <string_view>

namespace zarvo_core::logs::targets {

// A ticket's life, from queued to printed or abandoned, and the printers' alerts: the lines the
// log view counts as ticket lines.
inline constexpr std::string_view kTicket = "zarvo_core::ticket";
inline constexpr std::string_view kService = "zarvo_core::service";
inline constexpr std::string_view kAgent = "zarvo_core::agent";
inline constexpr std::string_view kQueue = "zarvo_core::queue";
inline constexpr std::string_view kPrinted = "zarvo_core::printed";
inline constexpr std::string_view kApiSubscription = "zarvo_core::api::subscription";
inline constexpr std::string_view kHttp = "zarvo_core::http";
// Lines the point-of-sale page asks to have logged.
inline constexpr std::string_view kClient = "zarvo_core::client";
inline constexpr std::string_view kPrinters = "zarvo_core::printers";
inline constexpr std::string_view kPrintersTicket = "zarvo_core::printers::ticket";
inline constexpr std::string_view kPrintersReceipt = "zarvo_core::printers::receipt";
inline constexpr std::string_view kEscposRaster = "zarvo_core::escpos::raster";
inline constexpr std::string_view kSpoolerImp = "zarvo_core::transport::spooler::imp";
inline constexpr std::string_view kLogs = "zarvo_core::logs";

}  // namespace zarvo_core::logs::targets
