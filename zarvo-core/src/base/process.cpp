/*
 * Runs a child program to its end, feeding it optional input and collecting its two output streams
 * under one time limit. run makes the pipes, spawns the child on them, closes its own copies of
 * the child's ends, then alternates waitpid and poll until the child has exited and both outputs
 * have ended, or the deadline passes. Trouble in starting or watching the child comes back as a
 * Failure; a non-zero exit, a signal, a timeout or refused input is told inside the Outcome.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "base/fsutil.hpp"
#include "base/text.hpp"

extern char** environ;

namespace zarvo_core::process {
namespace {

using Clock = std::chrono::steady_clock;

using fsutil::Fd;

struct Pipe {
  Fd read, write;
};

std::expected<Pipe, error::IoError> make_pipe() {
  int fds[2];
  // Setting close-on-exec in the same call leaves no moment in which a child started by another
  // thread could inherit an end and hold the stream open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(error::IoError::from_errno(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The inherited environment with the command's variables put over it.
std::vector<std::string> child_environment(const Command& c) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    // The character after the name must be '=', so overriding PATH drops "PATH=/bin" but keeps
    // "PATHEXT=x".
    for (const auto& [name, value] : c.env)
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : c.env) env.push_back(name + "=" + value);
  return env;
}

// The result borrows each string's buffer, so texts must stay alive and unchanged until the spawn
// has returned. The closing null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

void append_capped(std::string& to, const char* data, std::size_t n) {
  // Bytes past the limit are dropped while reading goes on, since a child blocked on a full pipe
  // could not exit. With room for 10 bytes and n of 16, 10 are kept.
  if (to.size() < kOutputLimit) to.append(data, std::min(n, kOutputLimit - to.size()));
}

// Reads what is there; false once the stream has ended or failed.
bool drain(Fd& fd, std::string& to) {
  char buf[16384];
  // Needs a non-blocking descriptor: on a blocking one, read would wait here instead of giving
  // EAGAIN, and run could not check its deadline.
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      append_capped(to, buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    // End of stream and a hard read error both close our end, which is how run learns that this
    // output is finished.
    fd.reset();
    return false;
  }
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A child that exits before reading its input makes our write fail with EPIPE, and raises
// SIGPIPE, which would end the whole agent where start-up has not ignored it. The signal is
// blocked on this thread while the child runs, and one raised by our writes is taken back.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (raised_) {
      timespec zero{0, 0};
      // The zero timeout takes a pending signal or returns at once when there is none, as when
      // SIGPIPE is ignored. This must come before the old mask is restored, or the signal would be
      // delivered then.
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_, old_;
  bool raised_ = false;
};

}  // namespace

std::uint32_t Outcome::code() const {
  return exit_code ? static_cast<std::uint32_t>(*exit_code) : error::PrintError::kNoExitStatus;
}

std::string text_of(std::string_view bytes) {
  // Decoded first, so that a multi-byte character is judged whole when the ends are trimmed.
  std::u32string chars = text::decode(bytes);
  std::size_t b = 0, e = chars.size();
  while (b < e && text::is_white_space(chars[b])) ++b;
  while (e > b && text::is_white_space(chars[e - 1])) --e;
  return text::encode(std::u32string_view(chars).substr(b, e - b));
}

std::expected<Outcome, Failure> run(const Command& command) {
  auto fail = [](Failure::Stage stage, int err) {
    return std::unexpected(Failure{stage, error::IoError::from_errno(err)});
  };
  std::optional<Pipe> in;
  // Absent input gives the child /dev/null; present but empty input gives it a pipe that is closed
  // right after the start.
  if (command.input) {
    auto p = make_pipe();
    if (!p) return std::unexpected(Failure{Failure::Stage::Pipe, p.error()});
    in = std::move(*p);
  }
  auto out = make_pipe();
  if (!out) return std::unexpected(Failure{Failure::Stage::Pipe, out.error()});
  auto err = make_pipe();
  if (!err) return std::unexpected(Failure{Failure::Stage::Pipe, err.error()});

  SpawnSetup setup;
  if (in)
    posix_spawn_file_actions_adddup2(&setup.actions, in->read.get(), 0);
  else
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), 2);
  // Everything we open is close-on-exec already; this also covers descriptors opened by
  // libraries that did not ask for it.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The agent ignores SIGPIPE; the child gets the default dispositions and an empty mask back.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_texts{command.program};
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  auto argv = pointers(argv_texts);
  auto env_texts = child_environment(command);
  auto envp = pointers(env_texts);

  pid_t pid = -1;
  int rc =
      ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) return fail(Failure::Stage::Start, rc);
  // While we held the child's ends, its outputs would never reach end of stream, and writing to a
  // child that had gone would not fail with EPIPE.
  if (in) in->read.reset();
  out->write.reset();
  err->write.reset();

  SigpipeGuard sigpipe;
  Outcome result;
  std::string_view pending = command.input.value_or(std::string_view{});
  if (in) {
    set_nonblocking(in->write.get());
    if (pending.empty()) in->write.reset();
  }
  set_nonblocking(out->read.get());
  set_nonblocking(err->read.get());

  const auto deadline = Clock::now() + command.time_limit;
  int status = 0;
  bool exited = false;
  for (;;) {
    if (!exited) {
      // Once reaped, the pid may pass to another process, so exited keeps later passes from
      // waiting on it or killing it.
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid)
        exited = true;
      else if (w < 0 && errno != EINTR) {
        int e = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return fail(Failure::Stage::Wait, e);
      }
    }
    const bool outputs_open = out->read || err->read;
    if (exited && !outputs_open) break;
    auto now = Clock::now();
    if (now >= deadline) {
      // A child that has already exited is not marked as timed out when only a descendant holding
      // the outputs kept the loop going.
      if (!exited) {
        ::kill(pid, SIGKILL);
        // This wait fills status too, so a killed child also reports SIGKILL in result.signal.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.timed_out = true;
      }
      break;
    }
    // The added 1 makes up for truncation: 0.4 ms left becomes 1, not a poll that returns at once.
    // With 250 ms left the wait is capped at 100, so the exit is noticed soon even if a descendant
    // keeps the outputs open.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // Once the outputs are closed only the exit is awaited, checked in short steps.
    int wait_ms = outputs_open ? static_cast<int>(std::min<long long>(left, 100)) : 10;
    pollfd fds[3];
    // Closed streams are left out; with none remaining, poll merely sleeps for wait_ms.
    nfds_t n = 0;
    const bool writing = in && in->write;
    if (writing) fds[n++] = {in->write.get(), POLLOUT, 0};
    if (out->read) fds[n++] = {out->read.get(), POLLIN, 0};
    if (err->read) fds[n++] = {err->read.get(), POLLIN, 0};
    if (::poll(fds, n, wait_ms) < 0 && errno != EINTR) {
      int e = errno;
      if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      return fail(Failure::Stage::Wait, e);
    }
    for (nfds_t i = 0; i < n; ++i) {
      // Hang-up and error flags count too: the read or write below turns them into end of stream
      // or an errno.
      if (!fds[i].revents) continue;
      if (writing && fds[i].fd == in->write.get()) {
        ssize_t w = ::write(in->write.get(), pending.data(), pending.size());
        if (w > 0) {
          pending.remove_prefix(static_cast<std::size_t>(w));
          // Closing the pipe is what tells the child that its input is complete.
          if (pending.empty()) in->write.reset();
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          if (errno == EPIPE) sigpipe.raised();
          // Recorded without leaving the loop, since a child may stop reading early and still
          // finish its work. It comes before the reset, whose close could change errno.
          result.input_error = error::IoError::from_errno(errno);
          in->write.reset();
        }
      } else if (out->read && fds[i].fd == out->read.get()) {
        drain(out->read, result.out);
      } else if (err->read && fds[i].fd == err->read.get()) {
        drain(err->read, result.err);
      }
    }
  }
  // A child that exited with its outputs still held open by a descendant: keep what was read.
  if (out->read) drain(out->read, result.out);
  if (err->read) drain(err->read, result.err);

  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  // Input still unsent when the child ended is reported as EPIPE, as if a further write had been
  // tried.
  if (in && in->write && !pending.empty() && !result.input_error)
    result.input_error = error::IoError::from_errno(EPIPE);
  return result;
}

}  // namespace zarvo_core::process
