// Records what the file helpers ask of the disk (flushes, renames, new folders), in order, while
// it lives: for tests that check a power cut cannot leave a file empty or a folder unknown to its
// parent. One at a time.
#pragma once

#include <pthread.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/fsutil.hpp"

namespace zarvo_test {

class DiskOps {
 public:
  using Op = std::pair<zarvo_core::fsutil::DiskOp, std::filesystem::path>;

  // `at_rename` runs just before each rename is made, with the target's path.
  explicit DiskOps(std::function<void(const std::filesystem::path&)> at_rename = {}) {
    state().ops.clear();
    state().threads.clear();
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
  // With `except_threads`, ops made on threads whose name begins so are left out: a print
  // worker's own rewrite of a job it could not send is not part of the submit being checked.
  std::vector<std::pair<zarvo_core::fsutil::DiskOp, std::string>> by_name(
      const std::string& except_threads = {}) const {
    std::lock_guard lock(state().mu);
    std::vector<std::pair<zarvo_core::fsutil::DiskOp, std::string>> out;
    for (std::size_t i = 0; i < state().ops.size(); ++i) {
      if (!except_threads.empty() && state().threads[i].starts_with(except_threads)) continue;
      out.emplace_back(state().ops[i].first, state().ops[i].second.filename().string());
    }
    return out;
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<Op> ops;
    std::vector<std::string> threads;  // the name of the thread that made each op
    std::function<void(const std::filesystem::path&)> at_rename;
  };
  static State& state() {
    static State s;
    return s;
  }
  static void record(zarvo_core::fsutil::DiskOp op, const std::filesystem::path& p) {
    if (op == zarvo_core::fsutil::DiskOp::Rename && state().at_rename) state().at_rename(p);
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::lock_guard lock(state().mu);
    state().ops.emplace_back(op, p);
    state().threads.emplace_back(name);
  }
};

}  // namespace zarvo_test
