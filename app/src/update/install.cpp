/*
 * Unpacks an update package into a fresh folder beside the installed versions, checks it, moves it
 * into place and switches the links to it. install wraps install_unguarded so that exceptions
 * become error texts, and extract does the same for extract_entries. The order carries the design:
 * everything is checked in the temporary folder, the finished folder is renamed to its version
 * name, and only then does switch_to move the current link. Each rename stays within one parent
 * folder, so no half-copied state appears under the final name.
 */
#include "update/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <unistd.h>

#include <memory>
#include <random>

#include "base/fsutil.hpp"
#include "base/text.hpp"

namespace zarvo_pos::update {
namespace fs = std::filesystem;
namespace {

// Compares whole path segments: "a/../b" is refused, while "a..b" passes. A trailing slash, as in
// "bin/", leaves an empty rest that ends the loop and is accepted. An empty path counts as unsafe.
bool unsafe_path(std::string_view p) {
  if (p.empty() || p.front() == '/') return true;
  while (!p.empty()) {
    const auto slash = p.find('/');
    if (p.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return false;
}

std::string random_suffix() {
  std::random_device rd;
  // Eight hex digits, zero-padded: 255 gives "000000ff". random_device may throw, which
  // without_exceptions catches for both install and the links it switches.
  return fmt::format("{:08x}", rd());
}

// libarchive's own explanation, or ours where it gives none (it often gives none when it cannot
// even recognise the data).
std::string archive_problem(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text && *text ? std::string(text) : std::string(fallback);
}

std::expected<void, std::string> io_fail(std::string_view what, const fs::path& p,
                                         const std::error_code& ec) {
  return std::unexpected(fmt::format("{} {}: {} (os error {})", what, p.string(), ec.message(), ec.value()));
}

}  // namespace

std::optional<Installation> Installation::of_executable(const fs::path& exe) {
  std::error_code ec;
  // Resolves every link first, so a start through the launcher is traced to the real file under
  // versions/. An executable that does not exist gives an error here and so no installation.
  const fs::path real = fs::canonical(exe, ec);
  if (ec) return std::nullopt;
  // <root>/versions/<v>/bin/zarvo-pos
  const fs::path bin = real.parent_path();
  const fs::path ver = bin.parent_path();
  const fs::path versions = ver.parent_path();
  if (real.filename() != kExecutableName || bin.filename() != "bin" || versions.filename() != "versions")
    return std::nullopt;
  // The folder must also parse as a version. For /opt/z/versions/1.4.0/bin/zarvo-pos that folder
  // is 1.4.0 and the root becomes /opt/z.
  if (!Version::parse(ver.filename().string())) return std::nullopt;
  return Installation(versions.parent_path());
}

namespace {

// Reads the archive from memory entry by entry and writes each one to disk as it goes. It stops at
// the first problem and leaves what was already written in `dest`; removing that is up to the
// caller, as Cleanup does for install.
std::expected<void, std::string> extract_entries(std::string_view package, const fs::path& dest) {
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return std::unexpected(std::string("the archive library could not start"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Entries are written under `dest` by their absolute path (the process's working folder is
  // shared by every thread), so libarchive's absolute-path guard cannot apply: the names were
  // checked above to be relative and free of "..", and its ".." and symbolic-link guards stay on.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
    return std::unexpected(
        fmt::format("the update package cannot be read: {}",
                    archive_problem(in.get(), "it is damaged or not a gzip-compressed tar archive")));

  std::size_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings count as damage too, since any result other than OK or end of archive refuses the
    // package.
    if (r != ARCHIVE_OK)
      return std::unexpected(fmt::format("the update package is damaged: {}",
                                         archive_problem(in.get(), "an entry cannot be read")));
    // The name as stored, checked by us before libarchive sees a path under `dest`.
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    while (name.starts_with("./")) name.erase(0, 2);
    // The entry for the package's top folder, "./", is reduced to an empty name and skipped;
    // `dest` already exists. Stripping comes before the path check, so ".//etc" becomes "/etc" and
    // is refused as absolute.
    if (name.empty() || name == ".") continue;
    if (unsafe_path(name))
      return std::unexpected(fmt::format("the update package holds an unsafe path: {}", name));
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR)
      return std::unexpected(
          fmt::format("the update package holds a file that is not a plain file: {}", name));
    // A separate test from the one on the type, because a hard link in a tar can carry the type of
    // a regular file.
    if (archive_entry_hardlink(entry) != nullptr)
      return std::unexpected(fmt::format("the update package holds a link: {}", name));
    // Owner-only write; no set-id bits from a package.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    // Prefixed only now, after the checks on the stored name; an absolute name joined to `dest`
    // would replace it instead of landing under it.
    archive_entry_set_pathname(entry, (dest / name).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return std::unexpected(
          fmt::format("cannot unpack {}: {}", name, archive_problem(out.get(), "it cannot be created")));
    if (type == AE_IFREG) {
      const void* block;
      size_t size;
      la_int64_t offset;
      int rb;
      // Each block carries its offset, so gaps in a sparse file are kept. ARCHIVE_EOF here means
      // the end of this file's content, not of the archive.
      while ((rb = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
          return std::unexpected(
              fmt::format("cannot unpack {}: {}", name, archive_problem(out.get(), "it cannot be written")));
      }
      if (rb != ARCHIVE_EOF)
        return std::unexpected(fmt::format("the update package is damaged: {}",
                                           archive_problem(in.get(), "a file's content cannot be read")));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return std::unexpected(
          fmt::format("cannot unpack {}: {}", name, archive_problem(out.get(), "it cannot be completed")));
    ++entries;
  }
  // Closing also applies work libarchive holds back to the end, such as folder permissions and
  // times, so its result must be checked before the unpacking counts as done.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return std::unexpected(fmt::format("cannot unpack the update: {}",
                                       archive_problem(out.get(), "its files cannot be completed")));
  if (entries == 0) return std::unexpected(std::string("the update package is empty"));
  return {};
}

// Nothing thrown below (an allocation, a path, a text) may end the process mid-update: it becomes
// the update's error like any other failure, and the running version stays current.
template <class F>
std::expected<void, std::string> without_exceptions(std::string_view what, F&& step) {
  try {
    // An error returned by the step passes through unchanged; only a thrown one gets the `what`
    // text in front. Locals of the step are destroyed on the way out, so Cleanup has run before
    // the error is returned.
    return step();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("{}: {}", what, e.what()));
  } catch (...) {
    return std::unexpected(fmt::format("{}: an unexpected failure", what));
  }
}

}  // namespace

std::expected<void, std::string> extract(std::string_view package, const fs::path& dest) {
  return without_exceptions("the update package cannot be unpacked",
                            [&] { return extract_entries(package, dest); });
}

std::expected<void, std::string> Installation::install(std::string_view package,
                                                       const Version& expected) const {
  return without_exceptions("the update cannot be installed",
                            [&] { return install_unguarded(package, expected); });
}

std::expected<void, std::string> Installation::install_unguarded(std::string_view package,
                                                                 const Version& expected) const {
  const fs::path versions = root_ / "versions";
  std::error_code ec;
  fs::create_directories(versions, ec);
  if (ec) return io_fail("cannot create", versions, ec);
  // Placed inside versions/ so that the later rename stays on one file system; the random part
  // keeps attempts at the same version apart.
  const fs::path incoming = versions / (".incoming-" + expected.to_string() + "-" + random_suffix());
  // create_directory returns false without an error when the folder already exists, so both are
  // tested: extract needs a folder that is new and empty.
  if (!fs::create_directory(incoming, ec) || ec) return io_fail("cannot create", incoming, ec);
  // Removes the unpacked files on every early return and on an exception, until the path is
  // cleared. Its own error is dropped so that the original failure is the one reported.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code e;
      if (!p.empty()) fs::remove_all(p, e);
    }
  } cleanup{incoming};

  if (auto r = extract(package, incoming); !r) return r;
  auto version_text = zarvo_core::fsutil::read_all(incoming / "VERSION");
  if (!version_text) return std::unexpected(std::string("the update package has no VERSION file"));
  // White space around the text is ignored, so a VERSION file holding "1.4.0" and a line break
  // still matches. The parsed versions are compared, not the texts.
  const auto inside = Version::parse(zarvo_core::text::trim_white_space(*version_text));
  if (!inside || *inside != expected)
    return std::unexpected(fmt::format("the update package holds version {}, not {}",
                                       std::string(zarvo_core::text::trim_white_space(*version_text)),
                                       expected.to_string()));
  if (!fs::is_regular_file(incoming / "bin" / kExecutableName, ec))
    return std::unexpected(std::string("the update package has no bin/zarvo-pos"));

  const fs::path target = version_dir(expected);
  // The old folder has to go first because rename cannot replace a folder that is not empty. This
  // happens only after the new copy has passed its checks.
  if (fs::exists(target, ec)) {
    // A copy of this version left by an earlier attempt; the current one is never this version,
    // since only strictly newer versions are installed.
    fs::remove_all(target, ec);
    if (ec) return io_fail("cannot replace", target, ec);
  }
  fs::rename(incoming, target, ec);
  if (ec) return io_fail("cannot move the update into", target, ec);
  // The folder now lives under its version name, so the guard is disarmed; an empty path makes the
  // destructor do nothing.
  cleanup.p.clear();
  (void)zarvo_core::fsutil::sync_folder(versions);
  return switch_to(expected);
}

std::expected<void, std::string> Installation::switch_to(const Version& v) const {
  std::error_code ec;
  // Builds the new link under a temporary name in the same folder, then renames it over the old
  // one, so a reader finds either the old link or the new one and never a gap. A link "current"
  // passes through a name like ".current.new-0000002a".
  const auto relink = [&](const fs::path& link, const fs::path& to) -> std::expected<void, std::string> {
    const fs::path tmp = link.parent_path() / ("." + link.filename().string() + ".new-" + random_suffix());
    fs::create_symlink(to, tmp, ec);
    if (ec) return io_fail("cannot create", tmp, ec);
    fs::rename(tmp, link, ec);  // rename(2) replaces the old link in one step
    if (ec) {
      // A second error code, so that removing the temporary link does not overwrite the reason the
      // rename failed.
      std::error_code e2;
      fs::remove(tmp, e2);
      return io_fail("cannot switch", link, ec);
    }
    (void)zarvo_core::fsutil::sync_folder(link.parent_path());
    return {};
  };
  // Checked before any link is touched, so that current is not pointed at a version without a
  // folder.
  if (!fs::is_directory(version_dir(v), ec)) return io_fail("no such version", version_dir(v), ec);
  // The target is relative to the link's own folder, so the links still hold if the whole root is
  // moved.
  if (auto r = relink(root_ / "current", fs::path("versions") / v.to_string()); !r) return r;
  fs::create_directories(root_ / "bin", ec);
  if (ec) return io_fail("cannot create", root_ / "bin", ec);
  // The launcher goes through current, so once correct it needs no change for later versions. A
  // missing launcher makes read_symlink return an empty path, which differs from the wanted target
  // and leads to the link being created; the error code is deliberately not consulted.
  if (fs::read_symlink(launcher(), ec) != fs::path("../current/bin") / kExecutableName)
    return relink(launcher(), fs::path("../current/bin") / kExecutableName);
  return {};
}

}  // namespace zarvo_pos::update
