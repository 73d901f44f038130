/*
 * Finds printers, reads their status, prints self-test pages and renders a test ticket as text.
 * The four test prints share print_page, which opens the transport, builds the page through a
 * callback and delivers it once. The preview sends nothing: the ticket's bytes go through
 * preview_lines, which drops the printer commands, and each remaining byte through preview_char.
 * Nothing is stored between calls; the caller's LastDelivery is only handed on to the delivery.
 */
#include "till/printers.hpp"

#include <array>

#include "base/text.hpp"
#include "common/log_targets.hpp"
#include "logs/log.hpp"
#include "printers/selftest.hpp"
#include "transport/builtin.hpp"
#include "transport/spooler.hpp"

namespace zarvo_pos::printer_commands {

namespace {

using namespace zarvo_core;
using escpos::codepage::Codepage;

constexpr std::string_view kTarget = targets::kLib;

// The station editor's order, which is not the enumeration's.
constexpr std::array<Codepage, 4> kOffered{Codepage::Mongolian, Codepage::Pc866, Codepage::Pc437,
                                           Codepage::Pc850};

// One self-test page, sent at once: no queue, no retry. The transport is opened before the page
// is built, so a bad endpoint is reported before any font is loaded.
template <class Build>
Result<void> print_page(const models::Endpoint& endpoint, std::string_view job, std::string_view station,
                        transport::LastDelivery& last, Build build) {
  auto transport = transport::open(endpoint);
  if (!transport) return std::unexpected(transport.error().message());
  std::expected<printers::selftest::Bytes, std::string> page = build();
  if (!page) return std::unexpected(page.error());
  // Only the test ticket names a station; the other pages are given a bare endpoint and pass an
  // empty one.
  const transport::DeliveryContext context{"test", std::string(job), "", std::string(station)};
  if (auto sent = transport::deliver(**transport, endpoint, context, *page, last); !sent)
    return std::unexpected(sent.error().message());
  return {};
}

}  // namespace

void DetectedPrinters::serialize(json::Writer& w) const {
  w.begin_object();
  w.field("queues", queues);
  w.key("network").begin_array();
  for (const auto& p : network) p.serialize(w);
  w.end_array();
  w.field("builtin", builtin);
  w.end_object();
}

Result<std::vector<std::string>> list_spooler_printers() {
  auto names = transport::spooler::list_printers();
  if (!names) return std::unexpected(names.error().message());
  return std::move(*names);
}

Result<std::vector<discovery::DiscoveredPrinter>> scan_network() {
  auto found = discovery::quick_scan();
  if (!found) return std::unexpected(found.error().message());
  return std::move(*found);
}

DetectedPrinters detect_printers() {
  DetectedPrinters out;
  // A till without CUPS simply has no queues to offer; that is not worth a log line.
  if (auto names = transport::spooler::list_printers())
    for (auto& name : *names)
      if (!transport::spooler::is_virtual_queue(name)) out.queues.push_back(std::move(name));
  if (auto found = discovery::quick_scan())
    out.network = std::move(*found);
  else
    logs::warn(kTarget, "network printer scan failed during detection", {{"error", found.error().message()}});
  out.builtin = transport::builtin::is_available();
  return out;
}

Result<transport::PrinterStatus> probe_printer(const models::Endpoint& endpoint) {
  auto transport = transport::open(endpoint);
  if (!transport) return std::unexpected(transport.error().message());
  auto status = (*transport)->status();
  if (!status) return std::unexpected(status.error().message());
  return *status;
}

bool has_builtin_printer() { return transport::builtin::is_available(); }

std::vector<std::pair<std::string, std::string>> codepages() {
  std::vector<std::pair<std::string, std::string>> out;
  for (Codepage cp : kOffered) out.emplace_back(json::name_of(cp), escpos::codepage::label(cp));
  return out;
}

void write_codepages(json::Writer& w) {
  w.begin_array();
  for (const auto& [name, label] : codepages()) w.begin_array().string(name).string(label).end_array();
  w.end_array();
}

// The builder captures `printer` by reference, which holds because print_page calls it before
// returning.
Result<void> print_test_ticket(const models::PrinterConfig& printer, transport::LastDelivery& last) {
  return print_page(printer.endpoint, "test-ticket", printer.id, last,
                    [&] { return printers::selftest::test_ticket_for(printer); });
}

Result<void> print_codepage_test(const models::Endpoint& endpoint, models::PaperWidth paper,
                                 transport::LastDelivery& last) {
  return print_page(endpoint, "codepage-test", "", last,
                    [&]() -> std::expected<printers::selftest::Bytes, std::string> {
                      return printers::selftest::codepage_test(paper);
                    });
}

Result<void> print_codepage_sweep(const models::Endpoint& endpoint, models::PaperWidth paper,
                                  transport::LastDelivery& last) {
  return print_page(endpoint, "codepage-sweep", "", last,
                    [&]() -> std::expected<printers::selftest::Bytes, std::string> {
                      return printers::selftest::codepage_sweep(paper, 0, 55);
                    });
}

Result<void> print_raster_command_test(const models::Endpoint& endpoint, models::PaperWidth paper,
                                       models::Dpi dpi, transport::LastDelivery& last) {
  return print_page(endpoint, "raster-command-test", "", last,
                    [&] { return printers::selftest::raster_command_test(paper, dpi, std::nullopt); });
}

std::vector<std::string> preview_ticket(const models::PrinterConfig& printer) {
  // Always the text ticket, also for a raster station: the preview is about the code page.
  return imp::preview_lines(printers::selftest::test_ticket(printer), printer.codepage);
}

namespace imp {

// Adds a fixed distance where a code page keeps the Cyrillic letters in Unicode's order and lists
// the strays one by one. A byte without a mapping becomes a middle dot, so each byte gives exactly
// one character and a lost letter stays visible.
char32_t preview_char(Codepage codepage, std::uint8_t b) {
  constexpr char32_t kUnknown = U'\u00B7';
  // Taken as ASCII in all four pages; the cases below see only 0x80 and up.
  if (b < 0x80) return b;
  switch (codepage) {
    // Neither page has Cyrillic; their accented Latin letters and line graphics show as dots too.
    case Codepage::Pc437:
    case Codepage::Pc850:
      return kUnknown;
    case Codepage::Pc866:
      // 0x80 gives U+0410 (А) and 0xAF gives U+043F (п). The alphabet goes on at 0xE0, after a
      // block of line graphics, hence the second distance: 0xE0 + 0x360 is U+0440 (р).
      if (b <= 0xAF) return b + 0x390;
      if (b >= 0xE0 && b <= 0xEF) return b + 0x360;
      return kUnknown;
    case Codepage::Mongolian:
      // А to я in one run: 0xC0 + 0x350 is U+0410 and 0xFF + 0x350 is U+044F. Ё, Ө and Ү lie
      // outside that run and are listed by byte.
      if (b >= 0xC0) return b + 0x350;
      switch (b) {
        case 0xA8:
          return U'Ё';
        case 0xB8:
          return U'ё';
        case 0xAA:
          return U'Ө';
        case 0xBA:
          return U'ө';
        case 0xAF:
          return U'Ү';
        case 0xBF:
          return U'ү';
        default:
          return kUnknown;
      }
  }
  return kUnknown;
}

// Walks the bytes once: text gathers in `current`, a line end turns it into a line, and a command
// is stepped over together with its parameters, which would otherwise show up as text.
std::vector<std::string> preview_lines(std::span<const std::uint8_t> bytes, Codepage codepage) {
  std::vector<std::string> lines;
  std::vector<std::uint8_t> current;
  auto flush = [&] {
    // Makes CR LF one break and drops blank lines: 41 0D 0A 0A 42 gives `A` and `B`.
    if (current.empty()) return;
    std::string text;
    for (std::uint8_t b : current) text::append_utf8(text, preview_char(codepage, b));
    lines.push_back(std::move(text));
    current.clear();
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    // One byte unless a command says otherwise: 1B 61 01 41 skips three and keeps the 41, while 1B
    // 70 and its three parameters skip five.
    std::size_t skip = 1;
    if (b == 0x0A || b == 0x0D) {
      flush();
    } else if (b == 0x1B && i + 1 < bytes.size()) {
      // ESC @ has no parameter, ESC p (drawer pulse) has three, the others used here one.
      skip = bytes[i + 1] == 0x40 ? 2 : bytes[i + 1] == 0x70 ? 5 : 3;
    } else if (b == 0x1D && i + 1 < bytes.size()) {
      skip = bytes[i + 1] == 0x56 ? 4 : 3;  // GS V m n: the cut
    } else if (b != 0x1B && b != 0x1D) {
      // An ESC or GS that is the very last byte does not get here and is dropped.
      current.push_back(b);
    }
    // A command cut short by the end of the bytes ends the scan; what came before it stays.
    i += skip;
  }
  // Text after the last line end still makes a line.
  flush();
  return lines;
}

}  // namespace imp

}  // namespace zarvo_pos::printer_commands
