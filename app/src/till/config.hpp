// The agent interface edits config.json as a whole (load, change, save, show the problems the
// save reports), shows where it lives, opens the log folder, shows the end of the log and writes
// its own log lines; at start-up the stations of the older agent are imported into a
// configuration that has none. Nothing here keeps state or takes a lock of AppState.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "shell/shell.hpp"
#include "state/config_store.hpp"

namespace zarvo_pos::config_commands {

template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::size_t kDefaultTailLines = 500;
inline constexpr std::size_t kMaxClientMessageChars = 2000;

// config.json as loaded and migrated in memory; the defaults when it does not exist (nothing is
// written then).
Result<zarvo_core::config::AppConfig> load_config(ConfigStore& store);
// Saves whatever it is given (owner-only, atomically) and answers its problems, warnings included.
Result<std::vector<zarvo_core::config::Problem>> save_config(ConfigStore& store,
                                                             const zarvo_core::config::AppConfig& config);
std::string config_location();
// One line a page wants in the log: "error" and "warn" (exactly so) at their levels, anything
// else at info; the first 2,000 characters of the message; target "zarvo_core::client".
void log_ipc(std::string_view level, std::string_view message);
// Opens the log folder with the system's opener; answers its path.
Result<std::string> open_logs(shell::Shell& shell);
// The last lines of the log, every secret of the configuration and the build redacted.
std::string tail_logs(std::optional<std::uint64_t> lines);
// The secrets no log view may show: the API key, the admin key, the local HTTP token and the
// back-office access value (those of a configuration that cannot be loaded are unknown).
std::vector<std::string> log_secrets();
std::string app_version(const shell::Shell& shell);

// Once, in the set-up step: imports the older agent's stations into a configuration that has
// none. `source` is where the older agent's file is looked for (the platform's folders when
// not given).
void import_legacy_printers();
void import_legacy_printers(const std::optional<std::filesystem::path>& source);

}  // namespace zarvo_pos::config_commands
