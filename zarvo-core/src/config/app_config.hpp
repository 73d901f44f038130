// The whole configuration, as config.json in the data directory holds it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/paths.hpp"
#include "config/problem.hpp"
#include "http_config/config.hpp"
#include "json/read.hpp"
#include "models/printer.hpp"

namespace zarvo_core::config {

// The build-time defaults, each as a fresh text.
std::string default_api_url();
std::string default_pos_url();
std::string default_admin_url();
std::string default_admin_key();

// Makes a file readable and writable by its owner only (0600); a symbolic link is not followed.
// Every failure is ignored.
void restrict_permissions(const std::filesystem::path& path);

struct AppConfig : json::Record<AppConfig> {
  std::string api_url;
  std::string api_key;  // a secret: never logged
  std::vector<models::PrinterConfig> printers;
  std::optional<std::string> failover_to;
  http::HttpConfig http;
  std::string pos_url;
  std::uint64_t pos_cache_hours = 2;
  bool auto_open_pos = true;
  bool auto_start = true;
  std::string admin_url;
  std::string admin_key;  // a secret: never logged
  bool onboarded = false;
  bool pos_domain_migrated = true;
  bool kitchen_paused = false;

  // A fresh configuration with the build-time addresses and key.
  static AppConfig defaults();

  // A missing file gives defaults() (nothing written, no migration); an unreadable or invalid file
  // is an error and is left as it is. A loaded configuration is migrated in memory only.
  static std::expected<AppConfig, PrintError> load(const std::filesystem::path& path);
  // Replaces the file atomically and durably (owner-only from creation on); a failed save leaves
  // the old file as it was. A missing parent folder is created owner-only.
  static std::expected<void, PrintError> save(const AppConfig& config, const std::filesystem::path& path);
  static void migrate(AppConfig& config);
  // An API key that is not blank and at least one active station: the agent can start.
  static bool is_configured(const AppConfig& config);

  // Every finding, warnings included, in the fixed order; and only those that forbid a start.
  static std::vector<Problem> problems(const AppConfig& config);
  static std::vector<Problem> blocking_problems(const AppConfig& config);

  void serialize(json::Writer& w) const;
  // The file's form (Pretty) or the form of command replies (Compact).
  std::string to_json(json::Style style) const;

  AppConfig clone() const { return *this; }
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

json::Result<void> read(json::Node n, AppConfig& out);

}  // namespace zarvo_core::config
