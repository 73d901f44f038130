// Runs a helper program (the CUPS tools, `ip` in tests) to completion: an argument vector and
// never a shell, so no text of ours is ever parsed as a command line; a time limit after which
// the child is killed; the C locale, so that what it prints can be parsed; and only the three
// standard streams handed down, so no printer socket or spool file leaks into the child.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace zarvo_core::process {

struct Command {
  std::string program;            // looked up in PATH when it holds no "/"
  std::vector<std::string> args;  // the arguments after the program name, each passed as it is
  // Bytes written to the child's standard input, which is then closed. None: the child reads
  // from /dev/null.
  std::optional<std::string_view> input;
  std::chrono::milliseconds time_limit{std::chrono::seconds(30)};
  // Set in the child's environment over the inherited one.
  std::vector<std::pair<std::string, std::string>> env{{"LC_ALL", "C"}};
};

struct Outcome {
  std::optional<int> exit_code;  // none when the child ended on a signal
  std::optional<int> signal;
  bool timed_out = false;  // the time limit passed and the child was killed
  std::string out;         // standard output and error, each kept up to kOutputLimit bytes
  std::string err;
  // Writing the input failed, usually because the child exited without reading it all.
  std::optional<error::IoError> input_error;

  bool success() const { return exit_code == 0; }
  // The exit code as an unsigned number; 4294967295 when the child ended on a signal.
  std::uint32_t code() const;
};

inline constexpr std::size_t kOutputLimit = 1 << 20;

// Why a child never ran to completion.
struct Failure {
  enum class Stage {
    Pipe,   // the pipes to the child could not be made
    Start,  // the program could not be started; code ENOENT when it was not found
    Wait,   // the child's end could not be awaited
  };
  Stage stage;
  error::IoError source;

  bool not_found() const { return stage == Stage::Start && source.code == ENOENT; }
};

// Starts the program, feeds its input while draining its outputs (a child that writes a lot
// before it reads never deadlocks), and waits for its end or the time limit.
std::expected<Outcome, Failure> run(const Command& command);

// Invalid UTF-8 replaced by U+FFFD and white space trimmed from both ends: how the output of a
// tool becomes a message.
std::string text_of(std::string_view bytes);

}  // namespace zarvo_core::process
