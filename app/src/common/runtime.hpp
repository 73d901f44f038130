// Where named commands run: one serial thread that delivers calls (immediate commands, one at a
// time, never the desktop's main thread), a task pool, and a separate blocking pool for the
// network scans, back-office requests and printing that tasks wait on. The pools are apart so
// that tasks waiting on blocking work can never take the threads that work needs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarvo_pos {

// Threads made on demand up to a cap; work beyond the cap waits its turn. Work must not throw:
// whatever escapes is swallowed so the thread lives on.
class WorkerPool {
 public:
  WorkerPool(std::string name, std::size_t max_threads);
  // Runs what is queued, then joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> work);

 private:
  void run();

  std::string name_;
  std::size_t max_threads_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  Runtime();
  // Finishes every call already handed over.
  ~Runtime() = default;

  // The call-delivery thread: runs one immediate command after the other.
  WorkerPool& calls() { return calls_; }
  WorkerPool& tasks() { return tasks_; }
  WorkerPool& blocking() { return blocking_; }

 private:
  // Declared so that blocking work outlives the tasks that wait on it.
  WorkerPool blocking_;
  WorkerPool tasks_;
  WorkerPool calls_;
};

}  // namespace zarvo_pos
