// The named commands: the one door from the web pages to native code. A call names a command and
// carries a JSON object of arguments; the page gets back a JSON value or an error text. Every
// call is answered exactly once, whatever the command does (an exception included).
//
// The table holds all 51 commands with their modes: immediate commands run one at a time on the
// runtime's call thread; task commands on its task pool; pooled commands on the task pool, handing
// their blocking part to the blocking pool through Context::blocking.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/agent_control.hpp"
#include "base/error.hpp"
#include "common/guarded.hpp"
#include "json/read.hpp"
#include "json/value.hpp"
#include "common/runtime.hpp"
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

enum class Mode { Immediate, Task, Pooled };

// What a command reaches besides its arguments: the shell (windows, events, opener, package
// information), the application state and the pending activation key.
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
  Args(std::string_view command, const zarvo_core::json::Value* object) : command_(command), object_(object) {}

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
    if (auto r = read(zarvo_core::json::Node{v, src}, out); !r) return std::unexpected(invalid(key, r.error().text()));
    return out;
  }

  std::string_view command_;
  const zarvo_core::json::Value* object_;
};

// Takes an argument or ends the command with its error text.
#define ZARVO_ARG(var, expr)                                         \
  auto var##_arg = (expr);                                           \
  if (!var##_arg) return std::unexpected(std::move(var##_arg.error())); \
  [[maybe_unused]] auto var = std::move(*var##_arg)

using Handler = Outcome (*)(Context&, const Args&);

struct Command {
  std::string_view name;
  Mode mode;
  Handler run;
};

// Every command, in the order of the interface's table.
std::span<const Command> table();
// The shell's own calls the pages make beside them: the self-update's check, download and install.
std::span<const Command> shell_table();
// A command of either table by its exact name.
const Command* find(std::string_view name);


class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<shell::Shell> shell, AppState& state, PendingKey& pending,
             agent_control::Launcher launcher = agent_control::system_launcher());
  ~Dispatcher();

  // Picks the command by its exact name and runs it in its mode, replying through the call's
  // resolver; false (and no reply) for a name that is not a command.
  bool dispatch(shell::Call& call);
  // What the shell hands every call from a page to, the self-update's included: the capability
  // check of the calling window, origin and frame, then dispatch; refused and unknown calls are
  // answered here.
  void handle(shell::Call call);

  // Runs one command of the table (or one a test made) in its mode.
  void run(const Command& command, shell::Call call);

  shell::Shell& shell() { return *shell_; }
  AppState& state() { return state_; }
  PendingKey& pending() { return pending_; }

 private:
  static std::string not_found(std::string_view name);

  std::shared_ptr<shell::Shell> shell_;
  AppState& state_;
  PendingKey& pending_;
  agent_control::Launcher launcher_;
  // Last, so that it finishes every call before the rest goes.
  Runtime runtime_;
};

// Replies to a page: the JSON of a success, or the error text as a JSON string.
shell::Reply reply(const Outcome& outcome);

}  // namespace zarvo_pos::commands
