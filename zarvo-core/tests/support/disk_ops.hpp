// Records what the file helpers ask of the disk (flushes, renames, new folders), in order, while
// it lives: for tests that check a power cut cannot leave a file empty or a folder unknown to its
// parent. One at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fsutil.hpp"

namespace zarvo_test {

class DiskOps {
 public:
  using Op = std::pair<zarvo_core::fsutil::DiskOp, std::filesystem::path>;

  // `at_rename` runs just before each rename is made, with the target's path.
  explicit DiskOps(std::function<void(const std::filesystem::path&)> at_rename = {}) {
    state().ops.clear();
    state().at_rename = std::move(at_rename);
    zarvo_core::fsutil::set_disk_observer(&record);
  }
  ~DiskOps() {
    zarvo_core::fsutil::set_disk_observer(nullptr);
    state().at_rename = nullptr;
  }
  DiskOps(const DiskOps&) = delete;
  DiskOps& operator=(const DiskOps&) = delete;

  std::vector<Op> ops() const {
    std::lock_guard lock(state().mu);
    return state().ops;
  }
  // The ops with their paths cut to the file name: {SyncFile, "printed.json.tmp"}.
  std::vector<std::pair<zarvo_core::fsutil::DiskOp, std::string>> by_name() const {
    std::vector<std::pair<zarvo_core::fsutil::DiskOp, std::string>> out;
    for (const auto& [op, p] : ops()) out.emplace_back(op, p.filename().string());
    return out;
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<Op> ops;
    std::function<void(const std::filesystem::path&)> at_rename;
  };
  static State& state() {
    static State s;
    return s;
  }
  static void record(zarvo_core::fsutil::DiskOp op, const std::filesystem::path& p) {
    if (op == zarvo_core::fsutil::DiskOp::Rename && state().at_rename) state().at_rename(p);
    std::lock_guard lock(state().mu);
    state().ops.emplace_back(op, p);
  }
};

}  // namespace zarvo_test
