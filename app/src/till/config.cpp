/*
 * Serves the agent window's configuration and log pages and copies the older agent's stations into
 * config.json. Loading and saving go through the caller's ConfigStore, while the log view and the
 * import use the store's static calls and so need no application state. Functions that return a
 * Result hand failures back as text; the import returns nothing and logs a failed import or save.
 * Each log view gathers the secrets to mask afresh.
 */
#include "till/config.hpp"

#include "base/paths.hpp"
#include "base/text.hpp"
#include "common/log_targets.hpp"
#include "config/build.hpp"
#include "legacy/legacy.hpp"
#include "logs/file.hpp"
#include "logs/log.hpp"
#include "logs/view.hpp"

namespace zarvo_pos::config_commands {

using zarvo_core::config::AppConfig;
namespace logs = zarvo_core::logs;

namespace {
constexpr std::string_view kTarget = targets::kLib;
constexpr std::string_view kClientTarget = zarvo_core::logs::targets::kClient;
}  // namespace

Result<AppConfig> load_config(ConfigStore& store) { return store.current(); }

// An error means the write failed. Problems in the configuration do not stop a save: they are
// worked out after it and come back as the value.
Result<std::vector<zarvo_core::config::Problem>> save_config(ConfigStore& store, const AppConfig& config) {
  if (auto saved = store.save(config); !saved) return std::unexpected(saved.error());
  return AppConfig::problems(config);
}

std::string config_location() { return zarvo_core::config::config_path().string(); }

void log_ipc(std::string_view level, std::string_view message) {
  // Cut at a character boundary: the 2,000th character is kept whole.
  std::size_t end = 0;
  // `end` counts bytes and `chars` characters: 3,000 Cyrillic letters of two bytes each stop at
  // 2,000 characters, 4,000 bytes.
  for (std::size_t chars = 0; end < message.size() && chars < kMaxClientMessageChars; ++chars)
    zarvo_core::text::next(message, end);
  const auto kept = message.substr(0, end);
  // The logger escapes control characters, so a page cannot forge lines of its own.
  if (level == "error")
    logs::error(kClientTarget, kept);
  else if (level == "warn")
    logs::warn(kClientTarget, kept);
  else
    logs::info(kClientTarget, kept);
}

Result<std::string> open_logs(shell::Shell& shell) {
  const auto dir = logs::dir();
  if (auto opened = shell.open_path(dir); !opened) return std::unexpected(opened.error());
  return dir.string();
}

std::vector<std::string> log_secrets() {
  // Does not come from config.json, so it is masked even when that file does not load.
  std::vector<std::string> secrets{std::string(zarvo_core::config::build::access_key())};
  const AppConfig config = ConfigStore::read_file_or_defaults();
  secrets.push_back(config.api_key);
  secrets.push_back(config.admin_key);
  if (config.http.token) secrets.push_back(*config.http.token);
  return secrets;
}

std::string tail_logs(std::optional<std::uint64_t> lines) {
  const auto n = static_cast<std::size_t>(lines.value_or(kDefaultTailLines));
  return logs::tail(n, log_secrets());
}

std::string app_version(const shell::Shell& shell) { return shell.package().version; }

void import_legacy_printers() { import_legacy_printers(zarvo_core::legacy::find_properties()); }

void import_legacy_printers(const std::optional<std::filesystem::path>& source) {
  auto config = ConfigStore::read_file();
  // Defaults must not stand in here: saving them with the imported stations would overwrite a file
  // the operator could still repair.
  if (!config) return;
  if (!config->printers.empty()) return;
  if (!source) return;
  // Fills `config` in memory only; the file changes at save_file, so a failure here leaves the
  // disk as it was.
  auto count = zarvo_core::legacy::import_printers(*config, *source);
  if (!count) {
    logs::warn(kTarget, "could not import printers from the old agent", {{"error", count.error().message()}});
    return;
  }
  if (*count == 0) return;
  if (auto saved = ConfigStore::save_file(*config); !saved) {
    logs::warn(kTarget, "could not save printers imported from the old agent", {{"error", saved.error()}});
    return;
  }
  logs::info(kTarget, "imported printers from the old agent",
             {{"count", *count}, {"source", source->string()}});
}

}  // namespace zarvo_pos::config_commands
