// The self-update: check the manifest, download and verify the package, install it beside the
// running version. The agent's web interface drives the three steps and relaunches afterwards.
//
// Manifest (JSON over https, the first endpoint that answers wins):
//   {"version": "0.1.56", "notes": "...", "pub_date": "...",
//    "url": "https://.../zarvo-pos-0.1.56.tar.gz", "signature": "<the .minisig file>"}
// "url" and "signature" may instead sit under "platforms": {"linux-x86_64": {...}}. The
// signature is the text of the minisign signature file or that text in Base64.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update/fetch.hpp"
#include "update/install.hpp"
#include "update/signature.hpp"
#include "update/version.hpp"

namespace zarvo_pos::update {

inline constexpr std::size_t kManifestLimit = 1 << 20;              // 1 MiB
inline constexpr std::size_t kPackageLimit = 200ull * 1024 * 1024;  // 200 MiB

struct Manifest {
  Version version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // the .minisig text

  static std::expected<Manifest, std::string> parse(std::string_view json);
};

struct Settings {
  std::vector<std::string> endpoints;  // tried in order; empty: never looks for updates
  std::string public_key;              // Base64, see signature.hpp
  Version running;
  std::optional<Installation> installation;  // none: running from a build tree
  std::string extra_ca_file;
};

class Updater {
 public:
  Updater(Settings settings, Fetcher fetch = https_get);

  // The newer version on offer, or none (no endpoints, or nothing newer than the running one).
  std::expected<std::optional<Manifest>, std::string> check();
  // Downloads the package of the last check and verifies its signature over the exact bytes.
  std::expected<void, std::string> download();
  // Installs the verified package and makes it current; the next start runs it.
  std::expected<void, std::string> install();

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
  Fetcher fetch_;
  std::mutex mu_;
  std::optional<Manifest> offered_;
  std::optional<std::string> verified_;  // the package bytes, signature checked
};

}  // namespace zarvo_pos::update
