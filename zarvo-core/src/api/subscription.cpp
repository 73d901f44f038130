#include "api/subscription.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace zarvo_core::api::subscription {
namespace {

std::atomic<std::uint64_t> COUNTER{0};

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string new_subscription_id() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::uint64_t a = ns.count() > 0 ? static_cast<std::uint64_t>(ns.count()) : 0;
  std::uint64_t b = COUNTER.fetch_add(1);
  return fmt::format("zarvo-{:x}-{:x}", a, b);
}

namespace detail {
bool frames_switch_on(const char* v) {
  // Only "1" and "true" turn it on, so a value that is not valid text never does.
  return v && (std::string_view(v) == "1" || ascii_iequals(v, "true"));
}
}  // namespace detail

bool log_frames() {
  static std::once_flag once;
  static bool on = false;
  std::call_once(once, [] { on = detail::frames_switch_on(std::getenv("ZARVO_LOG_FRAMES")); });
  return on;
}

}  // namespace zarvo_core::api::subscription
