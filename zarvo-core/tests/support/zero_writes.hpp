// Runs code on a thread of its own on which the kernel answers every write(2) to one file
// descriptor with 0 bytes taken, as some devices and odd drivers do. A seccomp filter does it,
// so the code under test makes its real system calls; the filter stays with that thread alone
// and ends with it. (One descriptor only: the sanitizers probe memory by writing to pipes.)
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace zarvo_test {

// Whether `body` finished within `timeout`. A body that never ends (a write loop that spins on
// the zero) is left running on its detached thread until the test program exits.
bool run_with_zero_writes(int fd, std::function<void()> body,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The descriptor this process holds open on `file`, or -1.
int open_descriptor_of(const std::filesystem::path& file);

}  // namespace zarvo_test
