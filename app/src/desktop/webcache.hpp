// The point-of-sale window's disk and memory caches are emptied every `posCacheHours` hours
// (0: never), so a page the maker has replaced does not live on in the cache; cookies and
// storage stay, so the page stays signed in.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/log_targets.hpp"
#include "shell/shell.hpp"

namespace zarvo_pos::webcache {

inline constexpr std::string_view kTarget = targets::kWebcache;

// The timer's count, one tick a minute: whether this tick purges. Hours above what fits in
// seconds never wrap around to a short interval.
class Schedule {
 public:
  bool tick(std::uint64_t hours);

 private:
  std::uint64_t elapsed_ = 0;
};

// Starts the timer thread; one that cannot start is logged and the application goes on.
void spawn_timer(shell::Shell& shell);

// "pos", else the first web-view window, else none.
shell::WindowPtr any_webview(shell::Shell& shell);
// Asks the window's web view to drop its caches; the result says only whether it reached it.
shell::Status purge(shell::Window& window);
shell::Status purge_app(shell::Shell& shell);

}  // namespace zarvo_pos::webcache
