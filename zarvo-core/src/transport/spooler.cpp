/*
 * Prints through CUPS by running its command-line tools (lp, lpstat, cancel) and turning their
 * exit state and output into results or print errors. Queue names are checked before they become
 * arguments. Errors fall into two main groups: unreachable for a scheduler or tool that does not
 * respond, and config for what the operator has to change. Purging builds on the listing and on
 * single cancels, and it relies on the submit time parsed from each listed line.
 */
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <set>

#include "base/process.hpp"
#include "logs/log.hpp"
#include "transport/spooler_imp.hpp"

namespace zarvo_core::transport::spooler {
namespace {

using error::IoError;

constexpr std::string_view kImpTarget = logs::targets::kSpoolerImp;

// The commands in this file are all built here, so none of them runs without a time limit.
process::Command tool(std::string program, std::vector<std::string> args, std::chrono::seconds limit) {
  process::Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.time_limit = limit;
  return c;
}

PrintError not_found(std::string_view program) {
  return PrintError::config(
      fmt::format("`{}` was not found — CUPS printing is unavailable on this machine", program));
}

PrintError timed_out(std::string_view target, std::string_view program, std::chrono::seconds limit) {
  return PrintError::unreachable(
      std::string(target),
      IoError::other(fmt::format("{} did not finish within {} s", program, limit.count())));
}

// Returns copies, so the words outlive the line. The casts matter because isspace is undefined for
// negative char values, which bytes of UTF-8 text can be.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t b = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > b) out.emplace_back(line.substr(b, i - b));
  }
  return out;
}

// Returns views into the text, which must outlive them. A closing newline adds no empty line:
// "a\nb\n" gives "a" and "b", and so does "a\nb".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// lp names a missing queue and a scheduler that is down alike ("The printer or class does not
// exist."), but only the first is the operator's to fix: a scheduler that is restarting comes
// back, and the ticket must wait for it rather than be given up. The reason, when it is down.
std::optional<std::string> scheduler_down(const std::string& lp_error) {
  // These messages already settle the question, so no second process is run for them.
  for (std::string_view t :
       {"Scheduler not responding", "Unable to connect to server", "scheduler is not running"})
    if (lp_error.find(t) != std::string::npos) return lp_error;
  // The probe is a hint only: if it cannot be run at all, the scheduler counts as up and lp's own
  // error stands. A probe that times out counts as down.
  auto probe = process::run(tool("lpstat", {"-r"}, std::chrono::seconds(10)));
  if (!probe) return std::nullopt;
  if (probe->timed_out) return "the CUPS scheduler is not responding";
  if (process::text_of(probe->out) != "scheduler is running") return "the CUPS scheduler is not running";
  return std::nullopt;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// lpstat reads "A,B" as two queues, so a comma is refused too: such a name cannot stand for one.
std::expected<void, PrintError> check_queue_name(std::string_view queue) {
  // A leading '-' would make the tools read the name as an option. The limit of 127 is in bytes,
  // and the size check comes before front(), which an empty name does not have.
  bool ok = !queue.empty() && queue.size() <= 127 && queue.front() != '-';
  for (char ch : queue) {
    auto c = static_cast<unsigned char>(ch);
    // Refuses spaces and control characters along with the listed signs. Bytes from 0x80 up pass,
    // so a UTF-8 name like "Küche" is accepted while "Bar 1" is not.
    if (c <= 0x20 || c == 0x7F || std::string_view("/\\?'\"#,").find(ch) != std::string_view::npos)
      ok = false;
  }
  if (ok) return {};
  return std::unexpected(PrintError::config(fmt::format("invalid print queue name `{}`", queue)));
}

std::expected<void, PrintError> SpoolerTransport::send(Bytes bytes) {
  return imp::send_raw(queue_, kTicketTitle, bytes);
}

namespace imp {

// Hands the ticket to lp on its standard input; "-o raw" keeps CUPS filters from converting the
// printer commands. Success means that lp queued the job, not that it was printed.
std::expected<void, PrintError> send_raw(std::string_view queue, std::string_view title, Bytes bytes) {
  if (auto ok = check_queue_name(queue); !ok) return ok;
  const std::string q(queue);
  auto cmd = tool("lp", {"-d", q, "-o", "raw", "-t", std::string(title)}, kLpTimeLimit);
  cmd.input = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto run = process::run(cmd);
  if (!run) {
    if (run.error().stage == process::Failure::Stage::Pipe)
      return std::unexpected(PrintError::config("could not open a pipe to lp"));
    if (run.error().not_found()) return std::unexpected(not_found("lp"));
    return std::unexpected(PrintError::unreachable(q, run.error().source));
  }
  if (run->timed_out) return std::unexpected(timed_out(q, "lp", kLpTimeLimit));

  // Read before the input error is judged. If lp exits with success although the ticket could not
  // be handed over in full, that still counts as a failed write.
  const std::string err = process::text_of(run->err);
  // lp checks the queue before it reads the ticket and may exit without reading it; its own
  // error says more than the broken pipe does, and does not depend on the ticket's size.
  if (run->input_error && (run->success() || err.empty()))
    return std::unexpected(PrintError::write_failed(q, 0, *run->input_error));
  // Three outcomes: without an error text just the exit code can be reported; a scheduler that is
  // down gives unreachable, so the ticket can wait; anything else is a config error carrying lp's
  // own words. The scheduler is asked about only here, so a good print costs no extra process.
  if (!run->success()) {
    if (err.empty()) return std::unexpected(PrintError::spooler_failed("lp", q, run->code()));
    if (auto down = scheduler_down(err))
      return std::unexpected(PrintError::unreachable(q, IoError::other(*down)));
    return std::unexpected(PrintError::config(fmt::format("lp failed for `{}`: {}", q, err)));
  }
  logs::info(kImpTarget, "submitted to CUPS",
             {{"printer", q}, {"bytes", bytes.size()}, {"job", process::text_of(run->out)}});
  return {};
}

// Expects five words: weekday, month, day, time, year. The weekday is not checked. Anything that
// does not fit gives no value, and purge_older_than then leaves the job alone.
std::optional<std::uint64_t> parse_submitted(std::string_view when) {
  // Word by word rather than strptime: the C locale's names whatever locale the agent runs in.
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto w = words(when);
  if (w.size() != 5) return std::nullopt;
  std::tm tm{};
  auto month = std::find(kMonths.begin(), kMonths.end(), w[1]);
  if (month == kMonths.end()) return std::nullopt;
  tm.tm_mon = static_cast<int>(month - kMonths.begin());
  // The whole word must be a number within the range, so "12x" fails even though from_chars would
  // stop happily after 12.
  auto number = [](std::string_view s, int lo, int hi, int& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && out >= lo && out <= hi;
  };
  std::string_view clock = w[3];
  // Fixing the length at 8 and the colons at 2 and 5, as in "14:07:09", keeps the substr calls
  // below in range.
  if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':') return std::nullopt;
  if (!number(w[2], 1, 31, tm.tm_mday) || !number(clock.substr(0, 2), 0, 23, tm.tm_hour) ||
      !number(clock.substr(3, 2), 0, 59, tm.tm_min) || !number(clock.substr(6, 2), 0, 60, tm.tm_sec) ||
      !number(w[4], 1970, 9999, tm.tm_year))
    return std::nullopt;
  // tm_year counts from 1900, so 2024 becomes 124; until here it held the full year for the range
  // check.
  tm.tm_year -= 1900;
  tm.tm_isdst = -1;  // the listing is in local time; let the zone rules say whether DST applies
  std::time_t t = std::mktime(&tm);
  // mktime returns -1 on failure; a negative time would also turn into a huge number in the
  // unsigned result.
  if (t < 0) return std::nullopt;
  return static_cast<std::uint64_t>(t);
}

// Takes the first word as the id, the third as the size and the rest as the time; the second is
// ignored. A line like "bar-42 agent 2048 ..." gives id "bar-42" and size 2048. Fewer than three
// words give no job, while an unreadable size or time only leaves that field unset.
std::optional<SpoolerJob> parse_job_line(std::string_view line) {
  auto w = words(line);
  if (w.size() < 3) return std::nullopt;
  SpoolerJob job;
  job.id = w[0];
  // The listing shows no title, so the id stands in for it.
  job.title = w[0];
  std::string_view size = w[2];
  // from_chars does not accept a leading plus sign, so it is removed first.
  if (size.starts_with('+')) size.remove_prefix(1);
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(size.data(), size.data() + size.size(), n);
  if (!size.empty() && ec == std::errc() && p == size.data() + size.size()) job.size = n;
  for (std::size_t i = 3; i < w.size(); ++i) {
    if (i > 3) job.when += ' ';
    job.when += w[i];
  }
  job.submitted = parse_submitted(job.when);
  return job;
}

// Shared by cancel and cancel_all, which check the queue name before calling. A nonzero exit
// becomes a config error with the tool's own text.
std::expected<void, PrintError> run_cancel(std::string_view queue, const std::vector<std::string>& args) {
  const std::string q(queue);
  auto run = process::run(tool("cancel", args, kToolTimeLimit));
  if (!run) {
    if (run.error().not_found()) return std::unexpected(not_found("cancel"));
    return std::unexpected(PrintError::unreachable(q, run.error().source));
  }
  if (run->timed_out) return std::unexpected(timed_out(q, "cancel", kToolTimeLimit));
  if (!run->success())
    return std::unexpected(
        PrintError::config(fmt::format("could not cancel on `{}`: {}", q, process::text_of(run->err))));
  return {};
}

}  // namespace imp

std::expected<std::vector<std::string>, PrintError> list_printers() {
  auto run = process::run(tool("lpstat", {"-e"}, imp::kToolTimeLimit));
  if (!run) {
    // A machine without CUPS has no queues, so a missing lpstat gives an empty list rather than an
    // error. A nonzero exit is treated the same way below.
    if (run.error().not_found()) return std::vector<std::string>{};
    return std::unexpected(PrintError::unreachable("cups", run.error().source));
  }
  if (run->timed_out) return std::unexpected(timed_out("cups", "lpstat", imp::kToolTimeLimit));
  std::vector<std::string> names;
  if (!run->success()) return names;
  for (auto line : lines(run->out))
    if (auto name = process::text_of(line); !name.empty()) names.push_back(std::move(name));
  return names;
}

// As with list_printers, a missing tool or a nonzero exit gives an empty list, so an empty result
// does not prove that the queue exists. Lines that do not parse as a job are left out.
std::expected<std::vector<SpoolerJob>, PrintError> jobs(std::string_view queue) {
  if (auto ok = check_queue_name(queue); !ok) return std::unexpected(ok.error());
  const std::string q(queue);
  auto run = process::run(tool("lpstat", {"-o", q}, imp::kToolTimeLimit));
  if (!run) {
    if (run.error().not_found()) return std::vector<SpoolerJob>{};
    return std::unexpected(PrintError::unreachable(q, run.error().source));
  }
  if (run->timed_out) return std::unexpected(timed_out(q, "lpstat", imp::kToolTimeLimit));
  std::vector<SpoolerJob> out;
  if (!run->success()) return out;
  for (auto line : lines(run->out))
    if (auto job = imp::parse_job_line(line)) out.push_back(std::move(*job));
  return out;
}

// For queue "bar", "bar-42" is accepted, but "bar-2-42" is refused because "2-42" is not all
// digits: it belongs to a queue named "bar-2". The length test comes first and keeps the index of
// the dash in range.
std::expected<void, PrintError> cancel(std::string_view queue, std::string_view job_id) {
  if (auto ok = check_queue_name(queue); !ok) return ok;
  // `cancel` reads "-a" as every job of every queue and a queue name as that queue's current
  // job; only an id of this queue's own form names exactly one job.
  if (!(job_id.size() > queue.size() + 1 && job_id.starts_with(queue) && job_id[queue.size()] == '-' &&
        all_digits(job_id.substr(queue.size() + 1))))
    return std::unexpected(PrintError::config(fmt::format("`{}` is not a job of `{}`", job_id, queue)));
  return imp::run_cancel(queue, {std::string(job_id)});
}

// The queue name after "-a" limits the cancel to that queue; without it the jobs of all queues
// would go.
std::expected<void, PrintError> cancel_all(std::string_view queue) {
  if (auto ok = check_queue_name(queue); !ok) return ok;
  return imp::run_cancel(queue, {"-a", std::string(queue)});
}

// Lists and cancels in passes until one cancels nothing, and returns how many cancels succeeded.
// Later passes also catch jobs that passed the age limit meanwhile.
std::expected<std::size_t, PrintError> purge_older_than(std::string_view queue, std::chrono::seconds max_age,
                                                        clock::Clock& clock) {
  // A job CUPS is still stopping stays listed after a successful cancel; asking again would
  // spin the cleaner for ever, so each job is cancelled once per call, and the passes are capped.
  constexpr int kMaxPasses = 100;
  // A negative age counts as zero, since the cast to unsigned would otherwise make it enormous and
  // nothing would ever be old enough.
  const auto max_s = static_cast<std::uint64_t>(std::max<std::int64_t>(max_age.count(), 0));
  std::set<std::string> cancelled;
  std::size_t total = 0;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    // Read again for each pass, because the cancels of the pass before may have taken a while.
    const std::uint64_t now = clock.now_ms() / 1000;
    auto listed = jobs(queue);
    if (!listed) return std::unexpected(listed.error());
    std::size_t this_pass = 0;
    for (const auto& job : *listed) {
      // A job without a time, or with one in the future, is kept; the future test also stops the
      // unsigned subtraction from wrapping. With a limit of 600 s, a job exactly 600 s old stays
      // and one of 601 s goes.
      if (!job.submitted || *job.submitted > now || now - *job.submitted <= max_s) continue;
      // Recorded before the attempt, so a cancel that fails is not tried again in this call
      // either.
      if (!cancelled.insert(job.id).second) continue;
      if (cancel(queue, job.id)) ++this_pass;
    }
    if (this_pass == 0) break;
    total += this_pass;
  }
  return total;
}

bool is_virtual_queue(std::string_view queue) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(queue.data(), static_cast<int32_t>(queue.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  for (std::string_view t : {"pdf", "xps", "onenote", "fax", "anydesk", "teamviewer", "rustdesk",
                             "redirected", "print to", "send to", "writer", "snagit"})
    if (lower.find(t) != std::string::npos) return true;
  return false;
}

}  // namespace zarvo_core::transport::spooler
