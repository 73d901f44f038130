/*
 * Makes write(2) on one descriptor return 0 for a single thread, and finds the descriptor to aim
 * at. run_with_zero_writes starts a thread, which installs the seccomp filter on itself before it
 * calls the body, and a promise carries the outcome back. A timeout or a failed installation is
 * recorded as a test failure as well as returned.
 */
#include "support/zero_writes.hpp"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

namespace zarvo_test {

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "run_with_zero_writes needs this machine's seccomp architecture"
#endif

bool install_filter(int fd) {
  // The jump numbers count instructions to skip, so they must change if one is added. The
  // architecture comes first because call numbers depend on it. A call other than write skips 3,
  // and another descriptor skips 1, both landing on the final ALLOW.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
      // The low half of the first argument (little-endian): the descriptor.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 0, 1),
      // "errno 0": the call returns 0 without running.
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

}  // namespace

bool run_with_zero_writes(int fd, std::function<void()> body, std::chrono::milliseconds timeout) {
  // Shared, because after a timeout the detached thread still holds the promise when this function
  // has returned. Whatever the body refers to must live as long.
  auto done = std::make_shared<std::promise<bool>>();
  auto finished = done->get_future();
  std::thread([fd, body = std::move(body), done] {
    if (!install_filter(fd)) {
      done->set_value(false);
      return;
    }
    body();
    done->set_value(true);
  }).detach();
  if (finished.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "the code under test did not finish within " << timeout.count()
                  << " ms of zero-byte writes";
    return false;
  }
  const bool installed = finished.get();
  if (!installed) ADD_FAILURE() << "the seccomp filter could not be installed";
  return installed;
}

int open_descriptor_of(const std::filesystem::path& file) {
  std::error_code ec;
  // The links in /proc/self/fd show resolved absolute paths, so the wanted path is resolved too.
  const auto want = std::filesystem::canonical(file, ec);
  if (ec) return -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code e2;
    if (std::filesystem::read_symlink(entry.path(), e2) == want)
      return std::stoi(entry.path().filename().string());
  }
  return -1;
}

}  // namespace zarvo_test
