// The structured log every module writes to: events with a level, a target (the module path,
// e.g. "zarvo_core::printers::ticket"), a message and named fields. The targets are named in
// logs/targets.hpp, which comes with this header.
//
//   logs::info(logs::targets::kQueue, "job stored", {{"job", id}, {"bytes", size}});
//
// Field values are written unquoted as name=value. Secrets are never passed as fields.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "logs/targets.hpp"

namespace zarvo_core::logs {

enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

struct Field {
  std::string_view name;
  std::string value;

  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Field(std::string_view n, I v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, double v);
};

// Which events are written: comma-separated directives "target=level" (every target that begins
// with `target`; the longest such directive decides), a bare "level" (every target), or a bare
// "target" (every level of it). Levels: off, error, warn, info, debug, trace, in any letter case.
// Targets no directive matches are not written.
class Filter {
 public:
  static std::expected<Filter, std::string> parse(std::string_view directives);
  // "zarvo_core=info,zarvo_pos=info"
  static const Filter& defaults();
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    std::optional<Level> most;  // none: off
  };
  std::vector<Directive> directives_;  // longest target first
};

inline constexpr std::string_view kDefaultFilter = "zarvo_core=info,zarvo_pos=info";
inline constexpr const char* kFilterVariable = "ZARVO_LOG";

// The filter in force. It is read from ZARVO_LOG on first use; a variable that is unset, blank or
// invalid gives the default (an invalid one is reported once, as a warning).
void set_filter(Filter filter);
void reload_filter_from_env();

// Where every written record goes besides standard error: the daily log file once start-up has
// installed it (logs::install in logs/file.hpp). Each call receives one whole record, its newline
// included; an error is reported once on standard error, and logging goes on.
using RecordWriter = std::function<std::expected<void, error::IoError>(std::string_view record)>;
void set_writer(RecordWriter writer);  // an empty writer removes the current one
void set_stderr(bool on);              // on unless turned off (benchmarks, quiet tools)

// One record as a line, newline included:
//   "2024-01-05 09:00:00.123  INFO zarvo_core::queue: job stored job=7 bytes=120\n"
// Control characters in the message and the fields are escaped (\n, \r, \t, \u{1b}) and invalid
// UTF-8 becomes U+FFFD, so no outside text can start a line of its own or hide the rest of a file.
std::string format_record(std::int64_t unix_ms, Level level, std::string_view target,
                          std::string_view message, std::initializer_list<Field> fields);
// The escaping used in records, on its own.
std::string escape(std::string_view text);
std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

// Whether an event of this level and target passes the filter (default
// "zarvo_core=info,zarvo_pos=info", overridden by the ZARVO_LOG environment variable).
bool enabled(Level level, std::string_view target);

void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  log(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  log(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  log(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  log(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  log(Level::Trace, target, message, fields);
}

}  // namespace zarvo_core::logs
