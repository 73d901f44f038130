// The one door from the web pages to native code. A call names a command and carries a JSON
// object of arguments; the page gets back a JSON value or an error text. Every call is answered
// exactly once, whatever the command does (an exception included).
//
// The table holds all 51 named commands with their modes, and beside it the shell's own calls of
// the self-update: immediate commands run one at a time on the runtime's call thread; task
// commands on its task pool; pooled commands on the task pool, handing their blocking part to
// the blocking pool through Context::blocking.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/command.hpp"

namespace zarvo_pos::commands {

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
