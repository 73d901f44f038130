/*
 * Builds the agent's file locations from environment variables read on each call, so config_path
 * and spool_dir both follow whatever base data_dir picks at that moment.
 */
#include "base/paths.hpp"

#include <cstdlib>

namespace zarvo_core::config {

std::filesystem::path data_dir() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) {
    // An empty value gives the relative path "zarvo".
    base = xdg;
  } else if (const char* home = std::getenv("HOME")) {
    base = std::filesystem::path(home) / ".config";
  } else {
    // std::filesystem::temp_directory_path throws when TMPDIR names a missing folder.
    const char* tmp = std::getenv("TMPDIR");
    base = (tmp && *tmp) ? tmp : "/tmp";
  }
  return base / "zarvo";
}

std::filesystem::path config_path() { return data_dir() / "config.json"; }
std::filesystem::path spool_dir() { return data_dir() / "spool"; }

}  // namespace zarvo_core::config
