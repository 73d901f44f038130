// A helper program that a test keeps running in the background (a test peer), started with an
// argument vector and stopped by its process id, never by name.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zarvo_test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv[0]` (looked up in PATH) with its standard output and error appended to `log`.
  // Empty on success, else why it could not start.
  std::string start(const std::vector<std::string>& argv, const std::filesystem::path& log);
  // SIGTERM, then SIGKILL after `grace`; waits for the end. Nothing when it is not running.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // SIGKILL at once (a crash), and waits for the end.
  void kill();
  bool running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace zarvo_test
