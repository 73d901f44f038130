/*
 * Checks the texts and the retry rule of the print errors. One table is built through the named
 * constructors, and one loop compares message(), to_string() and retryable() for each row. The
 * texts include the system's own wording and number, such as 111 for a refused connection, so they
 * hold for Linux.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using zarvo_core::PrintError;
using zarvo_core::error::IoError;

TEST(PrintError, DisplayTextsAndRetryRule) {
  struct Case {
    PrintError error;
    const char* text;
    bool retryable;
  };
  const Case cases[] = {
      {PrintError::unreachable("10.0.0.5:9100", IoError::from_errno(ECONNREFUSED)),
       "printer `10.0.0.5:9100` is unreachable: Connection refused (os error 111)", true},
      {PrintError::unreachable("h:1", IoError::timed_out()),
       "printer `h:1` is unreachable: connection timed out", true},
      {PrintError::write_failed("h:9100", 0, IoError::from_errno(EPIPE)),
       "write to `h:9100` failed after 0 bytes: Broken pipe (os error 32)", true},
      {PrintError::write_failed("h:9100", 1, IoError::other("printer closed the connection")),
       "write to `h:9100` failed after 1 bytes: printer closed the connection", false},
      {PrintError::printer_reported("Kitchen", "out of paper"), "printer `Kitchen` reports: out of paper",
       true},
      {PrintError::spooler_failed("lp", "Kitchen", 1), "spooler call `lp` failed for `Kitchen` (code 1)",
       false},
      {PrintError::spooler_failed("lp", "Kitchen", PrintError::kNoExitStatus),
       "spooler call `lp` failed for `Kitchen` (code 4294967295)", false},
      {PrintError::unsupported("builtin"), "builtin transport is not available on this platform", false},
      {PrintError::config(""), "configuration error: ", false},
      {PrintError::queue("cannot read job: x"), "spool queue: cannot read job: x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.to_string(), c.error.message());
    // The text is streamed because the rows share one assertion line.
    EXPECT_EQ(c.error.retryable(), c.retryable) << c.text;
  }
}
