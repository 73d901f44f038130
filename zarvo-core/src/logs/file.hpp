// The daily log files: one file a local calendar day in data_dir()/logs, a further part of the
// day when a file reaches 20 MiB, and pruning of old files (older than 30 days, then the oldest
// while all dated files together exceed 300 MiB).
//
//   agent-2024-01-05.log      part 1 of a day
//   agent-2024-01-05.2.log    part 2 and above
//   agent.log, agent.N.log    an older undated naming scheme: only read and pruned by age
//
// The folder is created owner-only (0700) and the files 0600: the logs hold order contents and
// addresses, and are redacted only when they are shown or sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/fsutil.hpp"
#include "logs/dates.hpp"

namespace zarvo_core::logs {

inline constexpr std::uint64_t kPartLimit = 20ull * 1024 * 1024;    // 20 MiB
inline constexpr std::uint64_t kTotalLimit = 300ull * 1024 * 1024;  // 300 MiB
inline constexpr int kKeepDays = 30;

// data_dir()/logs. Touches nothing.
std::filesystem::path dir();

// What a dated file name says. Ordered by date, then part.
struct LogName {
  Date date;
  std::uint32_t part = 1;
  friend auto operator<=>(const LogName&, const LogName&) = default;
};

// The file name of a part of a day: "agent-{date}.log" below part 2, else "agent-{date}.{part}.log".
std::string file_name(const LogName& name);

// The dated files, sorted by date, part and path; empty when the folder cannot be read.
std::vector<std::pair<LogName, std::filesystem::path>> dated_files(const std::filesystem::path& dir);
// The undated files, oldest first: agent.N.log from the highest N down, then agent.log.
std::vector<std::filesystem::path> legacy_files(const std::filesystem::path& dir);

// Deletes dated files dated before today minus 30 days, undated files modified more than 30 days
// ago, then the oldest dated files (never the newest) while they total more than 300 MiB.
// Failures are ignored.
void prune(const std::filesystem::path& dir, Date today);

using fsutil::Fd;

// The writer's state.
struct Sink {
  std::filesystem::path dir;
  std::uint64_t written = 0;  // bytes in the current file as far as known
  Date date;                  // the day of the current file
  Fd file;                    // the current file, or none: records are then dropped
  std::uint32_t part = 1;
  bool dir_ready = false;  // the folder exists and is ours

  // Creates the folder, continues the highest part of today, opens it and prunes.
  static Sink open(const std::filesystem::path& dir, Date today);
  // Opens the file named by `date` and `part` for appending, closing the previous one.
  static void reopen(Sink& sink);
};

// A shared handle on the one writer of the process; copies share the sink and its lock.
// Every call writes straight to the file: there is no buffer to lose at a crash.
class LogFile {
 public:
  using Today = std::function<Date()>;

  // Opens the writer in logs::dir() with the local calendar date. Never fails: without a file,
  // writes report success and the bytes are dropped (until a later day opens one).
  static LogFile open();
  // The same in any folder and with any clock (tests, tools).
  static LogFile open(const std::filesystem::path& dir, Today today);

  // One write(2), after the change of day or size that may come first.
  std::expected<std::size_t, error::IoError> write(std::string_view bytes);
  // The whole record, into one file: the day and size test runs once, and the loop over partial
  // writes holds the lock, so no other record and no rotation comes between its pieces.
  std::expected<void, error::IoError> write_all(std::string_view bytes);

  // The file being written, or none (tests, the start-up log line).
  std::optional<std::filesystem::path> current_path() const;

 private:
  struct Shared;
  explicit LogFile(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  std::shared_ptr<Shared> s_;
};

// Makes the file the writer of every log record (besides standard error).
void install(LogFile file);

}  // namespace zarvo_core::logs
