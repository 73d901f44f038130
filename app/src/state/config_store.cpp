#include "state/config_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "base/paths.hpp"

namespace zarvo_pos {

using zarvo_core::config::AppConfig;

namespace {

std::int64_t ns_of(const timespec& ts) { return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec; }

// The file system stamps files from the wall clock, so that is the clock to compare with.
std::int64_t wall_now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ns_of(ts);
}

// A file changed this recently is not kept: file systems stamp times coarsely (a clock tick, one
// or two seconds on some), so a second change in place within the same stamp, or a new file on
// the freed inode number, could look exactly like the version read. A change after the stamps
// have settled gets later ones.
constexpr std::int64_t kSettledNs = 2'000'000'000;

ConfigStore::Loaded load(const std::filesystem::path& path) {
  auto loaded = AppConfig::load(path);
  if (!loaded) return std::unexpected(loaded.error().message());
  return std::move(*loaded);
}

}  // namespace

std::optional<ConfigStore::FileKey> ConfigStore::key_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file reads as the defaults until one appears; any other failure is read again.
    if (errno == ENOENT) return FileKey{};
    return std::nullopt;
  }
  return FileKey{true, st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

bool ConfigStore::settled(const FileKey& key, std::int64_t now_ns) {
  if (!key.present) return true;
  return key.ctime_ns + kSettledNs <= now_ns && key.mtime_ns + kSettledNs <= now_ns;
}

ConfigStore::Loaded ConfigStore::read_and_keep(const std::filesystem::path& path, bool use_kept) {
  std::lock_guard lock(mu_);
  // Taken before the look, so a change after it cannot carry a stamp this read counts as settled.
  const std::int64_t now = wall_now_ns();
  const auto key = key_of(path);
  if (use_kept && key && kept_ && kept_->path == path && kept_->key == *key) return kept_->loaded;
  Loaded loaded = load(path);
  // A change between the look and the read leaves the old key beside the new bytes: the next
  // look sees another key and reads again, so nothing stale is kept.
  if (key && settled(*key, now))
    kept_ = Kept{path, *key, loaded};
  else
    kept_.reset();
  return loaded;
}

ConfigStore::Loaded ConfigStore::current() { return read_and_keep(zarvo_core::config::config_path(), true); }

AppConfig ConfigStore::current_or_defaults() {
  auto loaded = current();
  return loaded ? std::move(*loaded) : AppConfig::defaults();
}

ConfigStore::Loaded ConfigStore::reload() { return read_and_keep(zarvo_core::config::config_path(), false); }

ConfigStore::Saved ConfigStore::save(const AppConfig& config) {
  auto saved = save_file(config);
  // The file is read back at the next use rather than the value kept: what a read gives is what
  // the file holds (migrated), even where that differs from what was handed in.
  std::lock_guard lock(mu_);
  kept_.reset();
  return saved;
}

ConfigStore::Loaded ConfigStore::read_file() { return load(zarvo_core::config::config_path()); }

AppConfig ConfigStore::read_file_or_defaults() {
  auto loaded = read_file();
  return loaded ? std::move(*loaded) : AppConfig::defaults();
}

ConfigStore::Saved ConfigStore::save_file(const AppConfig& config) {
  if (auto saved = AppConfig::save(config, zarvo_core::config::config_path()); !saved)
    return std::unexpected(saved.error().message());
  return {};
}

}  // namespace zarvo_pos
