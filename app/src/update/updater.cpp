/*
 * Finds, downloads and installs a newer version in three separate steps that share state under one
 * mutex. check() fills offered_ from the first manifest that could be fetched, download() needs
 * offered_ and fills verified_ with package bytes whose signature holds, and install() needs both.
 * A check that reads a valid manifest drops verified_, so bytes from an earlier offer can't be
 * installed under a new version. Errors are returned as text for the caller to show.
 */
#include "update/updater.hpp"

#include <fmt/format.h>

#include "base/base64.hpp"
#include "common/log_targets.hpp"
#include "json/value.hpp"
#include "logs/log.hpp"

namespace zarvo_pos::update {
namespace {

namespace logs = zarvo_core::logs;

constexpr std::string_view kTarget = targets::kUpdate;
constexpr std::string_view kPlatform = "linux-x86_64";

// A missing member and one of another type both give none, so callers can't tell them apart;
// "notes": 5 reads as no notes.
std::optional<std::string> string_member(const zarvo_core::json::Value& v, std::string_view key) {
  const auto* m = v.is_object() ? v.find(key) : nullptr;
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

}  // namespace

std::expected<Manifest, std::string> Manifest::parse(std::string_view text) {
  auto doc = zarvo_core::json::parse(text);
  if (!doc) return std::unexpected("the update manifest is not valid JSON: " + doc.error().text());
  if (!doc->is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));
  Manifest m;
  const auto version = string_member(*doc, "version");
  if (!version) return std::unexpected(std::string("the update manifest has no version"));
  std::string_view vt = *version;
  // One leading 'v' is accepted, so "v0.1.56" reads as 0.1.56. The error below still quotes the
  // text as it was given.
  if (vt.starts_with('v')) vt.remove_prefix(1);
  const auto parsed = Version::parse(vt);
  if (!parsed)
    return std::unexpected(fmt::format("the update manifest's version \"{}\" is not a version", *version));
  m.version = *parsed;
  m.notes = string_member(*doc, "notes").value_or("");
  m.pub_date = string_member(*doc, "pub_date").value_or("");
  // `where` is the object that holds url and signature. A url string at the top level wins, and
  // "platforms" is then not looked at; both members must come from the same object.
  const zarvo_core::json::Value* where = &*doc;
  if (!string_member(*doc, "url")) {
    const auto* platforms = doc->find("platforms");
    where = platforms && platforms->is_object() ? platforms->find(kPlatform) : nullptr;
    if (!where) return std::unexpected(fmt::format("the update manifest offers nothing for {}", kPlatform));
  }
  auto url = string_member(*where, "url");
  auto sig = string_member(*where, "signature");
  if (!url || !sig)
    return std::unexpected(std::string("the update manifest has no package url or signature"));
  m.url = std::move(*url);
  // The plain text is recognised by its first words. Other text must be Base64, and what it
  // decodes to is first checked for format in verify().
  if (sig->starts_with("untrusted comment:")) {
    m.signature = std::move(*sig);
  } else {
    auto decoded = zarvo_core::base64::decode(*sig);
    if (!decoded)
      return std::unexpected("the update manifest's signature is not valid Base64: " + decoded.error());
    m.signature.assign(decoded->begin(), decoded->end());
  }
  return m;
}

Updater::Updater(Settings settings, Fetcher fetch)
    : settings_(std::move(settings)), fetch_(std::move(fetch)) {}

std::expected<std::optional<Manifest>, std::string> Updater::check() {
  // The lock is held during the fetches too, so another step called meanwhile waits until this one
  // is done.
  std::lock_guard lock(mu_);
  if (settings_.endpoints.empty()) return std::nullopt;
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    auto body = fetch_(endpoint, FetchOptions{kManifestLimit, settings_.extra_ca_file});
    if (!body) {
      last_error = body.error();
      logs::warn(kTarget, "update manifest not reachable", {{"url", endpoint}, {"error", last_error}});
      // Only a failed fetch moves on to the next endpoint. A manifest that arrives but can't be
      // parsed ends the check with its error.
      continue;
    }
    auto manifest = Manifest::parse(*body);
    if (!manifest) return std::unexpected(manifest.error());
    if (manifest->version <= settings_.running) {
      // An equal or older version withdraws an earlier offer, so download() and install() then
      // refuse.
      offered_.reset();
      verified_.reset();
      return std::nullopt;
    }
    logs::info(kTarget, "update available", {{"version", manifest->version.to_string()}});
    verified_.reset();
    offered_ = *manifest;
    return offered_;
  }
  // Reached only when every fetch failed. The last endpoint's error is returned, and an earlier
  // offer and its verified package stay in place.
  return std::unexpected(last_error);
}

std::expected<void, std::string> Updater::download() {
  std::lock_guard lock(mu_);
  if (!offered_) return std::unexpected(std::string("no update has been found to download"));
  // The key is read before the fetch, so an unusable key is reported without downloading the
  // package.
  auto key = PublicKey::parse(settings_.public_key);
  if (!key) return std::unexpected(key.error());
  auto bytes = fetch_(offered_->url, FetchOptions{kPackageLimit, settings_.extra_ca_file});
  if (!bytes) return std::unexpected(bytes.error());
  // Nothing of the package is looked at before its signature holds.
  if (auto ok = verify(*key, offered_->signature, *bytes); !ok) {
    logs::warn(kTarget, "update package refused",
               {{"version", offered_->version.to_string()}, {"error", ok.error()}});
    return std::unexpected(ok.error());
  }
  // Stored only after verify() succeeded. On a failure above, verified_ keeps what an earlier
  // download of the same offer left there.
  verified_ = std::move(*bytes);
  return {};
}

std::expected<void, std::string> Updater::install() {
  std::lock_guard lock(mu_);
  if (!offered_ || !verified_) return std::unexpected(std::string("no verified update is ready to install"));
  if (!settings_.installation)
    return std::unexpected(
        std::string("this copy does not run from an installation, so it cannot update itself"));
  if (offered_->version <= settings_.running)
    return std::unexpected(std::string("the update is not newer than the running version"));
  // A failed install keeps verified_, so install() can be tried again without another download.
  if (auto r = settings_.installation->install(*verified_, offered_->version); !r) {
    logs::warn(kTarget, "update install failed",
               {{"version", offered_->version.to_string()}, {"error", r.error()}});
    return r;
  }
  logs::info(kTarget, "update installed", {{"version", offered_->version.to_string()}});
  // The offer stays but the bytes are released; a second install() needs a new download() first.
  verified_.reset();
  return {};
}

}  // namespace zarvo_pos::update
