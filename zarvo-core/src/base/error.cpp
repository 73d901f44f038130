#include "base/error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace zarvo_core::error {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

IoError IoError::from_errno(int err) { return IoError{err, os_error_text(err)}; }
IoError IoError::timed_out() { return IoError{ETIMEDOUT, "connection timed out"}; }
IoError IoError::other(std::string message) { return IoError{0, std::move(message)}; }

std::string PrintError::message() const {
  struct Visitor {
    std::string operator()(const Unreachable& e) const {
      return fmt::format("printer `{}` is unreachable: {}", e.target, e.source.message);
    }
    std::string operator()(const WriteFailed& e) const {
      return fmt::format("write to `{}` failed after {} bytes: {}", e.target, e.written, e.source.message);
    }
    std::string operator()(const PrinterReported& e) const {
      return fmt::format("printer `{}` reports: {}", e.target, e.message);
    }
    std::string operator()(const SpoolerFailed& e) const {
      return fmt::format("spooler call `{}` failed for `{}` (code {})", e.call, e.target, e.code);
    }
    std::string operator()(const Unsupported& e) const {
      return fmt::format("{} transport is not available on this platform", e.kind);
    }
    std::string operator()(const Config& e) const { return "configuration error: " + e.message; }
    std::string operator()(const Queue& e) const { return "spool queue: " + e.message; }
  };
  return std::visit(Visitor{}, v_);
}

bool PrintError::retryable() const {
  if (std::holds_alternative<Unreachable>(v_) || std::holds_alternative<PrinterReported>(v_)) return true;
  if (const auto* w = std::get_if<WriteFailed>(&v_)) return w->written == 0;
  return false;
}

}  // namespace zarvo_core::error
