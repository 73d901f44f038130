// The commands the agent window uses while the operator sets up stations: find printers (print
// queues, the local network, the built-in printer), read a printer's status, list the code pages,
// print the self-test pages and preview a station's test ticket as text. They work only on what
// the page passes in; none reads the configuration or needs the agent. Test pages go straight to
// the printer through `transport::deliver`: never queued, never retried.
//
// The blocking ones (scan, probe, test prints) block the calling thread; the dispatcher runs them
// on its blocking pool. A failure is the text the page shows.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discovery/discovery.hpp"
#include "escpos/codepage.hpp"
#include "json/write.hpp"
#include "models/endpoint.hpp"
#include "models/printer.hpp"
#include "transport/transport.hpp"

namespace zarvo_pos::printer_commands {

template <class T>
using Result = std::expected<T, std::string>;

// What `detect_printers` found.
struct DetectedPrinters {
  std::vector<std::string> queues;  // print queues, virtual ones (PDF writers, fax ...) left out
  std::vector<zarvo_core::discovery::DiscoveredPrinter> network;
  bool builtin = false;

  // {"queues","network","builtin"}
  void serialize(zarvo_core::json::Writer& w) const;
};

// The print queues the system lists, virtual ones included, in its order.
Result<std::vector<std::string>> list_spooler_printers();
// The printers on the till's /24; fails when the till has no IPv4 network.
Result<std::vector<zarvo_core::discovery::DiscoveredPrinter>> scan_network();
// Never fails: a queue listing that fails gives no queues, a scan that cannot run gives no
// network printers and a warning in the log.
DetectedPrinters detect_printers();
Result<zarvo_core::transport::PrinterStatus> probe_printer(const zarvo_core::models::Endpoint& endpoint);
bool has_builtin_printer();

// (JSON name, label) of every code page, in the order the station editor offers them.
std::vector<std::pair<std::string, std::string>> codepages();
void write_codepages(zarvo_core::json::Writer& w);

// Self-test pages, sent at once; each stamps `last` as every delivery does.
Result<void> print_test_ticket(const zarvo_core::models::PrinterConfig& printer,
                               zarvo_core::transport::LastDelivery& last);
Result<void> print_codepage_test(const zarvo_core::models::Endpoint& endpoint,
                                 zarvo_core::models::PaperWidth paper,
                                 zarvo_core::transport::LastDelivery& last);
Result<void> print_codepage_sweep(const zarvo_core::models::Endpoint& endpoint,
                                  zarvo_core::models::PaperWidth paper,
                                  zarvo_core::transport::LastDelivery& last);
Result<void> print_raster_command_test(const zarvo_core::models::Endpoint& endpoint,
                                       zarvo_core::models::PaperWidth paper, zarvo_core::models::Dpi dpi,
                                       zarvo_core::transport::LastDelivery& last);

// The station's text test ticket as the lines it prints, decoded by the station's code page, so
// the operator sees before printing whether the Mongolian letters survive. Never an empty line.
std::vector<std::string> preview_ticket(const zarvo_core::models::PrinterConfig& printer);

namespace imp {
// The printable lines of text-ticket bytes: commands skipped, lines split at LF and CR.
std::vector<std::string> preview_lines(std::span<const std::uint8_t> bytes,
                                       zarvo_core::escpos::codepage::Codepage codepage);
// One byte of a line as the preview shows it.
char32_t preview_char(zarvo_core::escpos::codepage::Codepage codepage, std::uint8_t byte);
}  // namespace imp

}  // namespace zarvo_pos::printer_commands
