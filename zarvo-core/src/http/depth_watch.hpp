// The number of jobs waiting in the spool's pending folder, counted again only after the folder
// changed. Job files only come and go by rename or removal, and every such change, a rewrite or a
// change of permissions is announced by the kernel's watch on the folder, so a health answer asked
// for every second costs no folder listing while the queue stands still.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

namespace zarvo_core::http {

class DepthWatch {
 public:
  // `count` counts the jobs (the spool queue's depth); `folder` is the folder it lists. Without a
  // watch (the system's limit on watches reached, the folder gone) every call counts.
  DepthWatch(const std::filesystem::path& folder, std::function<std::size_t()> count);
  ~DepthWatch();
  DepthWatch(const DepthWatch&) = delete;
  DepthWatch& operator=(const DepthWatch&) = delete;

  std::size_t depth();
  bool watching() const { return fd_ >= 0; }

 private:
  void stop_watching();

  std::function<std::size_t()> count_;
  int fd_ = -1;
  bool changed_ = true;
  std::size_t depth_ = 0;
};

}  // namespace zarvo_core::http
