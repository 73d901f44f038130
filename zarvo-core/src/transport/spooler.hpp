// Printers the operating system already knows (a USB receipt printer, any CUPS queue), reached
// by queue name through the CUPS command-line tools `lp`, `lpstat` and `cancel`. The tools run
// as child processes with an argument vector; every queue name and job id is checked before a
// tool sees it, because both tools read a leading "-" as an option ("cancel -a" empties every
// queue on the machine).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "transport/transport.hpp"

namespace zarvo_core::transport::spooler {

// One job waiting in a print queue.
struct SpoolerJob {
  // Seconds since the Unix epoch, when the listing's date could be read.
  std::optional<std::uint64_t> submitted;
  std::string id;          // "<queue>-<number>"
  std::string title;       // the listing gives no other label, so the job id again
  std::string when;        // the listing's date text, e.g. "Fri Dec 19 09:00:00 2026"
  std::uint64_t size = 0;  // bytes; 0 when the listing's value is not a number

  friend bool operator==(const SpoolerJob&, const SpoolerJob&) = default;
};

// The title every ticket carries in the queue.
inline constexpr std::string_view kTicketTitle = "Zarvo ticket";

class SpoolerTransport final : public Transport {
 public:
  explicit SpoolerTransport(std::string queue) : queue_(std::move(queue)) {}
  std::string target() const override { return queue_; }
  // Hands the bytes to `lp` unfiltered ("-o raw"). Success means CUPS accepted the job.
  std::expected<void, PrintError> send(Bytes bytes) override;
  // The spooler reports nothing about the printer behind it: every field absent, no tool run.
  std::expected<PrinterStatus, PrintError> status() override { return PrinterStatus{}; }

 private:
  std::string queue_;
};

// The queue names `lpstat -e` lists, in its order; empty on a machine without CUPS.
std::expected<std::vector<std::string>, PrintError> list_printers();
// The jobs of one queue; empty when the queue does not exist or CUPS is missing.
std::expected<std::vector<SpoolerJob>, PrintError> jobs(std::string_view queue);
// Cancels one job of `queue`; only ids of the form "<queue>-<digits>" are accepted.
std::expected<void, PrintError> cancel(std::string_view queue, std::string_view job_id);
std::expected<void, PrintError> cancel_all(std::string_view queue);
// Cancels the jobs submitted more than `max_age` ago by the clock's wall time (jobs whose
// submission time is unknown are kept), listing again after each pass; the number cancelled.
std::expected<std::size_t, PrintError> purge_older_than(std::string_view queue, std::chrono::seconds max_age,
                                                        clock::Clock& clock = *clock::system());

// PDF writers, fax, remote-desktop redirections and the like, which no kitchen prints on.
bool is_virtual_queue(std::string_view queue);

// A name that stands for exactly one CUPS queue and that no tool reads as an option: 1 to 127
// bytes, no leading "-", no blank or control character, none of / \ ? ' " # and no comma
// (lpstat reads it as a list of queues). Otherwise the configuration error
// "invalid print queue name `{}`".
std::expected<void, PrintError> check_queue_name(std::string_view queue);

}  // namespace zarvo_core::transport::spooler
