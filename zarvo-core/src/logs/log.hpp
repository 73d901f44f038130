// The structured log every module writes to: events with a level, a target (the module path,
// e.g. "zarvo_core::printers::ticket"), a message and named fields.
//
//   logs::info("zarvo_core::queue", "job stored", {{"job", id}, {"bytes", size}});
//
// Field values are written unquoted as name=value. Secrets are never passed as fields.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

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
    requires(!std::same_as<I, bool>)
  Field(std::string_view n, I v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, double v);
};

// Whether an event of this level and target passes the filter (default
// "zarvo_core=info,zarvo_pos=info", overridden by the ZARVO_LOG environment variable).
bool enabled(Level level, std::string_view target);

void log(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Trace, target, message, fields);
}

}  // namespace zarvo_core::logs
