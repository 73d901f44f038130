#include "desktop/webcache.hpp"

#include <limits>
#include <thread>

#include "base/paths.hpp"
#include "config/app_config.hpp"
#include "logs/log.hpp"
#include "state/config_store.hpp"

namespace zarvo_pos::webcache {
namespace logs = zarvo_core::logs;
using zarvo_core::config::AppConfig;

bool Schedule::tick(std::uint64_t hours) {
  if (hours == 0) {
    elapsed_ = 0;
    return false;
  }
  elapsed_ += 60;
  const std::uint64_t limit = hours > std::numeric_limits<std::uint64_t>::max() / 3600
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : hours * 3600;
  if (elapsed_ < limit) return false;
  elapsed_ = 0;
  return true;
}

shell::WindowPtr any_webview(shell::Shell& shell) {
  if (auto pos = shell.window("pos")) return pos;
  for (auto& w : shell.windows())
    if (w->exists()) return w;
  return nullptr;
}

shell::Status purge(shell::Window& window) {
  if (!window.exists()) return std::unexpected(std::string("the window is closed"));
  window.purge_caches([](shell::Status done) {
    if (done)
      logs::info(kTarget, "POS web cache purged");
    else
      logs::warn(kTarget, "purging the POS web cache failed", {{"error", done.error()}});
  });
  logs::info(kTarget, "POS web cache purge requested");
  return {};
}

shell::Status purge_app(shell::Shell& shell) {
  auto w = any_webview(shell);
  if (!w) return std::unexpected(std::string("no window is open, so no cache can be reached"));
  return purge(*w);
}

void spawn_timer(shell::Shell& shell) {
  try {
    std::thread([&shell] {
      Schedule schedule;
      while (shell.sleeper().sleep_for(std::chrono::seconds(60))) {
        const std::uint64_t hours = ConfigStore::read_file_or_defaults().pos_cache_hours;
        if (!schedule.tick(hours)) continue;
        auto w = any_webview(shell);
        if (!w) continue;
        if (auto r = purge(*w); !r)
          logs::warn(kTarget, "could not reach a webview to purge the cache", {{"error", r.error()}});
      }
    }).detach();
  } catch (const std::system_error& e) {
    logs::error(kTarget, "failed to spawn thread", {{"error", e.what()}});
  }
}

}  // namespace zarvo_pos::webcache
