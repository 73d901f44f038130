#include "http/depth_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zarvo_core::http {

DepthWatch::DepthWatch(const std::filesystem::path& folder, std::function<std::size_t()> count)
    : count_(std::move(count)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                     IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (::inotify_add_watch(fd_, folder.c_str(), kChanges) < 0) stop_watching();
}

DepthWatch::~DepthWatch() { stop_watching(); }

void DepthWatch::stop_watching() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::size_t DepthWatch::depth() {
  if (fd_ < 0) return count_();
  // The announcements are taken before counting: a change while the count runs is announced
  // again and counted on the next call.
  alignas(inotify_event) std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    changed_ = true;
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer.data() + at, sizeof event);
      // The folder itself went away: count every time from now on. (Announcements the kernel
      // dropped are covered by counting now.)
      if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        stop_watching();
        return count_();
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
  if (changed_) {
    depth_ = count_();
    changed_ = false;
  }
  return depth_;
}

}  // namespace zarvo_core::http
