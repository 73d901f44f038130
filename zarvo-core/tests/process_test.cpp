#include "base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "support/sandbox.hpp"

namespace zarvo_core::process {
namespace {

using namespace std::chrono_literals;

Command cmd(std::string program, std::vector<std::string> args = {},
            std::optional<std::string_view> input = {}) {
  Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.input = input;
  return c;
}

Outcome run_ok(Command c) {
  auto r = run(c);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().source.message);
  return r ? *r : Outcome{};
}

Outcome sh(const std::string& script, std::optional<std::string_view> input = std::nullopt) {
  return run_ok(cmd("sh", {"-c", script}, input));
}

TEST(Process, ArgumentsReachTheChildUnparsed) {
  // Texts a shell would expand, split or redirect arrive byte for byte.
  std::vector<std::string> args{"a b", "$(touch /tmp/x)", "; rm -rf /", "*", "'\"", "", "-d"};
  Command c = cmd("printf", {"[%s]\\n"});
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto o = run_ok(c);
  EXPECT_EQ(o.out, "[a b]\n[$(touch /tmp/x)]\n[; rm -rf /]\n[*]\n['\"]\n[]\n[-d]\n");
  EXPECT_TRUE(o.success());
}

TEST(Process, ExitCodesSignalsAndLimits) {
  auto three = sh("echo oops >&2; exit 3");
  EXPECT_EQ(three.exit_code, 3);
  EXPECT_EQ(three.code(), 3u);
  EXPECT_EQ(three.err, "oops\n");

  auto killed = sh("kill -9 $$");
  EXPECT_FALSE(killed.exit_code.has_value());
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(killed.code(), 4294967295u);
  EXPECT_FALSE(killed.timed_out);

  auto start = std::chrono::steady_clock::now();
  Command sleep = cmd("sleep", {"30"});
  sleep.time_limit = 200ms;
  auto slow = run_ok(sleep);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_EQ(slow.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Process, MissingProgramIsReportedAsNotFound) {
  auto r = run(cmd("zarvo-no-such-tool"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().not_found());
  EXPECT_EQ(r.error().source.message, "No such file or directory (os error 2)");

  zarvo_test::ScopedEnv path("PATH", "");
  EXPECT_TRUE(run(cmd("sh")).error().not_found());
}

TEST(Process, LargeInputAndOutputDoNotDeadlock) {
  // cat writes back while we still write: both pipes must be served at once.
  std::string input(3 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 997) input[i] = static_cast<char>(i);
  auto o = run_ok(cmd("cat", {}, input));
  EXPECT_TRUE(o.success());
  EXPECT_EQ(o.out.size(), kOutputLimit);  // kept up to the limit, the rest drained
  EXPECT_EQ(o.out, input.substr(0, kOutputLimit));
  EXPECT_FALSE(o.input_error);
}

TEST(Process, ChildThatIgnoresItsInputDoesNotKillTheCaller) {
  // SIGPIPE keeps its default action in this test program: the write error must come back as a
  // value, not end the process.
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
  std::string input(1 << 20, 'x');
  auto o = sh("echo no thanks >&2; exit 1", input);
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "no thanks\n");
  ASSERT_TRUE(o.input_error);
  EXPECT_EQ(o.input_error->code, EPIPE);
}

TEST(Process, ChildGetsCLocaleAndOnlyTheStandardStreams) {
  zarvo_test::ScopedEnv lang("LC_ALL", "mn_MN.UTF-8");
  zarvo_test::ScopedEnv other("ZARVO_PROCESS_TEST", "kept");
  EXPECT_EQ(sh("echo $LC_ALL $ZARVO_PROCESS_TEST").out, "C kept\n");

  // A descriptor opened without close-on-exec (as a library might) stays with us.
  int leaky = ::dup2(STDERR_FILENO, 57);
  ASSERT_EQ(leaky, 57);
  auto o = run_ok(cmd("ls", {"/proc/self/fd"}));
  ::close(leaky);
  std::istringstream in(o.out);
  std::vector<std::string> fds;
  for (std::string fd; in >> fd;) fds.push_back(fd);
  // 0, 1 and 2, and the folder ls itself opened to list them.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", "3"}));

  EXPECT_EQ(sh("cat").out, "");  // no input: standard input is /dev/null
}

TEST(Process, TextOfTrimsAndReplacesInvalidBytes) {
  EXPECT_EQ(text_of("  lp: Error - no\n\t"), "lp: Error - no");
  EXPECT_EQ(text_of("bad \xff byte\n"), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(text_of(" \n "), "");
}

}  // namespace
}  // namespace zarvo_core::process
