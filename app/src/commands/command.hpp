// What a named command is, as its handler sees it. A handler reads its arguments from Args,
// reaches the shell and the application state through Context, runs its body (blocking parts on
// the blocking pool, through Context::blocking) and returns its Outcome: the JSON text of its
// value, or the error text the page sees. Every handler has the one signature
//
//   Outcome name(Context&, const Args&);
//
// and is declared in commands/handlers.hpp, defined in the file of its family, and named in the
// table (commands/table.cpp) with its mode.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "agent/agent_control.hpp"
#include "base/error.hpp"
#include "common/guarded.hpp"
#include "common/runtime.hpp"
#include "json/read.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
#include "shell/shell.hpp"
#include "state/state.hpp"

namespace zarvo_pos::commands {

// A command's result: the JSON text of its value, or the error text the page sees.
using Outcome = std::expected<std::string, std::string>;

// The text a failed command replies.
std::string fail(const zarvo_core::PrintError& e);
std::string fail(Poisoned);
inline std::string fail(std::string text) { return text; }

// Success values.
inline Outcome ok_null() { return "null"; }
Outcome ok(const zarvo_core::json::Value& v);
template <class Record>
Outcome ok_record(const Record& r) {
  return zarvo_core::json::to_string(r);
}
// An array of records, each by its own writer.
template <class Records>
Outcome ok_records(const Records& records) {
  zarvo_core::json::Writer w;
  w.begin_array();
  for (const auto& r : records) r.serialize(w);
  w.end_array();
  return w.take();
}

// A body's result as the reply: its error text, or its value: nothing as null, a record by its
// own writer, anything else as the JSON value it makes.
template <class T>
Outcome answer(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  if constexpr (std::is_void_v<T>)
    return ok_null();
  else if constexpr (requires(const T& t, zarvo_core::json::Writer& w) { t.serialize(w); })
    return ok_record(*r);
  else
    return ok(zarvo_core::json::Value(*r));
}

enum class Mode { Immediate, Task, Pooled };

// What a command reaches besides its arguments: the shell (windows, events, opener, package
// information, the updater), the application state and the pending activation key.
class Context {
 public:
  Context(shell::Shell& shell, AppState& state, PendingKey& pending, const agent_control::Launcher& launcher,
          Runtime& runtime)
      : shell(shell), state(state), pending(pending), launcher(launcher), runtime_(runtime) {}
  shell::Shell& shell;
  AppState& state;
  PendingKey& pending;
  // How start_agent and restart_agent start the print agent.
  const agent_control::Launcher& launcher;

  // Runs `work` on the blocking pool and waits for it. Work that throws gives the error
  // "the blocking work of `{command}` failed: {what}".
  Outcome blocking(std::function<Outcome()> work) const;

 private:
  friend class Dispatcher;
  Runtime& runtime_;
  std::string command_;
};

// The arguments of one call, decoded key by key with the messages that name command and key.
class Args {
 public:
  Args(std::string_view command, const zarvo_core::json::Value* object)
      : command_(command), object_(object) {}

  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    const zarvo_core::json::Value* v = find(key);
    if (!v) return std::unexpected(missing(key));
    return decode<T>(key, *v);
  }
  // Absent and null both mean not given.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const zarvo_core::json::Value* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto got = decode<T>(key, *v);
    if (!got) return std::unexpected(got.error());
    return std::optional<T>(std::move(*got));
  }

 private:
  const zarvo_core::json::Value* find(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, const std::string& why) const;

  template <class T>
  std::expected<T, std::string> decode(std::string_view key, const zarvo_core::json::Value& v) const {
    using zarvo_core::json::read;
    zarvo_core::json::Source src{};
    T out{};
    if (auto r = read(zarvo_core::json::Node{v, src}, out); !r)
      return std::unexpected(invalid(key, r.error().text()));
    return out;
  }

  std::string_view command_;
  const zarvo_core::json::Value* object_;
};

// Takes an argument or ends the command with its error text.
#define ZARVO_ARG(var, expr)                                            \
  auto var##_arg = (expr);                                              \
  if (!var##_arg) return std::unexpected(std::move(var##_arg.error())); \
  [[maybe_unused]] auto var = std::move(*var##_arg)

using Handler = Outcome (*)(Context&, const Args&);

struct Command {
  std::string_view name;
  Mode mode;
  Handler run;
};

}  // namespace zarvo_pos::commands
