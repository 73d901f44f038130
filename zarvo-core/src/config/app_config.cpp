#include "config/app_config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/fsutil.hpp"
#include "config/build.hpp"
#include "config/text.hpp"
#include "json/fields.hpp"

namespace zarvo_core::config {

std::string default_api_url() { return std::string(build::api_url()); }
std::string default_pos_url() { return std::string(build::pos_url()); }
std::string default_admin_url() { return std::string(build::admin_url()); }
std::string default_admin_key() { return std::string(build::admin_key()); }

// Best effort: the result is dropped, so a caller does not learn whether the mode was changed.
void restrict_permissions(const std::filesystem::path& path) {
  // Linux refuses to change a link's own mode, so a planted link only makes this a no-op.
  (void)::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
}

// Only the four values that come from the build are set here; the other members keep their own
// initial values.
AppConfig AppConfig::defaults() {
  AppConfig c;
  c.api_url = default_api_url();
  c.pos_url = default_pos_url();
  c.admin_url = default_admin_url();
  c.admin_key = default_admin_key();
  return c;
}

namespace {

using json::field;

// Keys left out take these values; they differ from defaults() only in posDomainMigrated, so
// that a file older than that key goes through the point-of-sale address migration once.
AppConfig reading_start() {
  AppConfig c = AppConfig::defaults();
  c.api_url.clear();
  c.pos_domain_migrated = false;
  return c;
}

constexpr auto kFields =
    json::fields<AppConfig>(
        {"AppConfig", 1, true}, field<&AppConfig::api_url>("apiUrl", json::Required),
        field<&AppConfig::api_key>("apiKey"), field<&AppConfig::printers>("printers"),
        field<&AppConfig::failover_to>("failoverTo"), field<&AppConfig::http>("http"),
        field<&AppConfig::pos_url>("posUrl"), field<&AppConfig::pos_cache_hours>("posCacheHours"),
        field<&AppConfig::auto_open_pos>("autoOpenPos"), field<&AppConfig::auto_start>("autoStart"),
        field<&AppConfig::admin_url>("adminUrl"), field<&AppConfig::admin_key>("adminKey"),
        field<&AppConfig::onboarded>("onboarded"),
        field<&AppConfig::pos_domain_migrated>("posDomainMigrated"),
        field<&AppConfig::kitchen_paused>("kitchenPaused"))
        .starting_from(reading_start);

}  // namespace

json::Result<void> read(json::Node n, AppConfig& out) { return kFields.read(n, out); }

void AppConfig::serialize(json::Writer& w) const { kFields.write(w, *this); }

std::string AppConfig::to_json(json::Style style) const {
  json::Writer w(style);
  serialize(w);
  return w.take();
}

std::expected<AppConfig, PrintError> AppConfig::load(const std::filesystem::path& path) {
  auto bytes = fsutil::read_all(path);
  if (!bytes) {
    // A missing file counts as a first start and returns the defaults without migration. Any other
    // read error is reported, so that an unreadable file is not taken for an absent one and
    // replaced by defaults.
    if (bytes.error().code == ENOENT) return defaults();
    return std::unexpected(
        PrintError::config(fmt::format("cannot read {}: {}", path.string(), bytes.error().message)));
  }
  auto config = deserialize(std::string_view(*bytes));
  if (!config) {
    return std::unexpected(PrintError::config(
        fmt::format("{} is not valid config: {}. Fix or delete it; it has not been overwritten.",
                    path.string(), config.error())));
  }
  migrate(*config);
  return std::move(*config);
}

std::expected<void, PrintError> AppConfig::save(const AppConfig& config, const std::filesystem::path& path) {
  auto fail = [](std::string_view what, const std::filesystem::path& p, const error::IoError& e) {
    return std::unexpected(PrintError::config(fmt::format("{} {}: {}", what, p.string(), e.message)));
  };
  // A bare file name has no parent path, and then there is no folder to create.
  if (const auto parent = path.parent_path(); !parent.empty()) {
    if (auto made = fsutil::create_private_dir(parent); !made)
      return fail("cannot create", made.error().path, made.error().source);
  }
  const std::string bytes = config.to_json(json::Style::Pretty);
  auto temp = path;
  // Turns config.json into config.json.tmp in the same folder, which keeps the rename within one
  // directory.
  temp.replace_extension("json.tmp");
  // The temporary file is created 0600, so the secrets in it are never readable by others.
  auto written = fsutil::write_atomic(path, bytes, temp);
  if (!written) {
    const auto& e = written.error();
    switch (e.step) {
      // A failed rename names the final file, the earlier steps name the temporary one, so the
      // message points at the path that caused trouble.
      case fsutil::Step::Rename:
        return fail("cannot save", path, e.source);
      case fsutil::Step::SyncFolder:
        // The new file is in place; only its durability across a power cut is in doubt.
        break;
      default:
        return fail("cannot write", temp, e.source);
    }
  }
  return {};
}

// Brings older settings up to date in place. A second run changes nothing more, so it can be
// applied at every load.
void AppConfig::migrate(AppConfig& c) {
  const bool any_active = std::ranges::any_of(c.printers, &models::PrinterConfig::active);
  // The flag is only ever turned on here; removing the key or the last active printer later does
  // not clear it.
  if (!is_blank(c.api_key) && any_active) c.onboarded = true;

  // The flag limits this step to one run, so an address entered afterwards is left alone, even the
  // retired one.
  if (!c.pos_domain_migrated) {
    std::string_view url = trim_white_space(c.pos_url);
    while (url.ends_with('/')) url.remove_suffix(1);
    // The trimmed view serves the comparison only: any other address keeps its spelling, trailing
    // slashes included. The view points into pos_url and must not be read after this assignment.
    if (url.empty() || url == build::retired_pos_url()) c.pos_url = default_pos_url();
    c.pos_domain_migrated = true;
  }

  // Fills the key only where an admin address is set; with both blank, nothing changes.
  if (is_blank(c.admin_key) && !is_blank(c.admin_url)) c.admin_key = default_admin_key();

  // An inactive printer marked for receipts does not count, since nothing would print there.
  const bool has_receipt_station =
      std::ranges::any_of(c.printers, [](const auto& p) { return p.active && p.receives_receipts; });
  if (!has_receipt_station) {
    // Prefers an active printer without collections and falls back to the first active one. With A
    // active and tied to a collection and B active with none, B is chosen even if A comes first;
    // with no active printer, none is marked.
    auto it =
        std::ranges::find_if(c.printers, [](const auto& p) { return p.active && p.collection_ids.empty(); });
    if (it == c.printers.end()) it = std::ranges::find_if(c.printers, &models::PrinterConfig::active);
    if (it != c.printers.end()) it->receives_receipts = true;
  }
}

// The same condition that sets onboarded in migrate, but worked out afresh, so it turns false
// again when the key is blanked or no printer is active.
bool AppConfig::is_configured(const AppConfig& c) {
  return !is_blank(c.api_key) && std::ranges::any_of(c.printers, &models::PrinterConfig::active);
}

}  // namespace zarvo_core::config
