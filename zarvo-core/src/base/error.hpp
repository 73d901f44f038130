// The one error of everything that reaches a printer or stores print jobs. Every consumer shows
// its display text unchanged; the print service also asks it whether another attempt may help.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace zarvo_core::error {

// An operating-system error as a value: the errno (0 when there is none) and its display text,
// "Connection refused (os error 111)", or "connection timed out" for our own time limits.
struct IoError {
  int code = 0;
  std::string message;

  static IoError from_errno(int err);
  static IoError timed_out();
  // An error with no system error number ("printer closed the connection").
  static IoError other(std::string message);
  friend bool operator==(const IoError&, const IoError&) = default;
};

// strerror text plus " (os error N)".
std::string os_error_text(int err);

class PrintError {
 public:
  struct Unreachable {
    std::string target;
    IoError source;
  };
  struct WriteFailed {
    std::string target;
    std::size_t written = 0;
    IoError source;
  };
  struct PrinterReported {
    std::string target;
    std::string message;
  };
  struct SpoolerFailed {
    std::string call;  // the spooler tool that ran: "lp", "lpstat", "cancel"
    std::string target;
    std::uint32_t code = 0;  // exit status; 4294967295 when the tool died without one
  };
  struct Unsupported {
    std::string kind;
  };
  struct Config {
    std::string message;
  };
  struct Queue {
    std::string message;
  };
  using Variant =
      std::variant<Unreachable, WriteFailed, PrinterReported, SpoolerFailed, Unsupported, Config, Queue>;

  // The exit code reported for a spooler tool that ended on a signal.
  static constexpr std::uint32_t kNoExitStatus = 0xffffffffu;

  PrintError(Variant v) : v_(std::move(v)) {}
  template <class V>
  requires std::is_constructible_v<Variant, V&&> PrintError(V&& v) : v_(std::forward<V>(v)) {}

  static PrintError unreachable(std::string target, IoError source) {
    return Unreachable{std::move(target), std::move(source)};
  }
  static PrintError write_failed(std::string target, std::size_t written, IoError source) {
    return WriteFailed{std::move(target), written, std::move(source)};
  }
  static PrintError printer_reported(std::string target, std::string message) {
    return PrinterReported{std::move(target), std::move(message)};
  }
  static PrintError spooler_failed(std::string call, std::string target, std::uint32_t code) {
    return SpoolerFailed{std::move(call), std::move(target), code};
  }
  static PrintError unsupported(std::string kind) { return Unsupported{std::move(kind)}; }
  static PrintError config(std::string message) { return Config{std::move(message)}; }
  static PrintError queue(std::string message) { return Queue{std::move(message)}; }

  const Variant& variant() const { return v_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&v_);
  }

  // The message users, logs and the back office see.
  std::string message() const;
  std::string to_string() const { return message(); }

  // Another attempt may succeed: the printer was unreachable, reported a passing state, or the
  // write failed before a single byte was accepted. Everything else is final.
  bool retryable() const;

 private:
  Variant v_;
};

}  // namespace zarvo_core::error

namespace zarvo_core {
using error::PrintError;
}
