// A user-writable installation of the application, with versions side by side:
//
//   <root>/versions/<version>/VERSION            the version text of that copy
//   <root>/versions/<version>/bin/zarvo-pos      the executable (and lib/, share/ beside it)
//   <root>/current -> versions/<version>         switched by an atomic rename of a new link
//   <root>/bin/zarvo-pos -> ../current/bin/zarvo-pos   what menus, autostart and relaunch start
//
// An update package is a gzip-compressed tar of one version's folder contents (VERSION at the
// top). It is unpacked into a hidden sibling folder with libarchive's secure flags (no "..", no
// absolute paths, nothing through a symbolic link) and only folders and regular files, then
// renamed into versions/ and made current.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/version.hpp"

namespace zarvo_pos::update {

inline constexpr std::string_view kExecutableName = "zarvo-pos";

class Installation {
 public:
  explicit Installation(std::filesystem::path root) : root_(std::move(root)) {}

  // The installation an executable belongs to: <root>/versions/<v>/bin/zarvo-pos (symbolic links
  // resolved). None for a copy that runs from a build tree.
  static std::optional<Installation> of_executable(const std::filesystem::path& exe);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path launcher() const { return root_ / "bin" / kExecutableName; }
  std::filesystem::path version_dir(const Version& v) const { return root_ / "versions" / v.to_string(); }

  // Unpacks `package` (already verified) and checks that its VERSION says `expected`; then makes
  // it the current version. On failure nothing current changes and the unpacked files are removed.
  std::expected<void, std::string> install(std::string_view package, const Version& expected) const;

  // Makes versions/<v> current and the launcher point through `current` (both atomic renames).
  std::expected<void, std::string> switch_to(const Version& v) const;

 private:
  std::expected<void, std::string> install_unguarded(std::string_view package, const Version& expected) const;

  std::filesystem::path root_;
};

// Unpacks a .tar.gz held in memory into `dest` (which must exist and be empty). Entries that are
// not folders or regular files, or whose path is absolute or holds "..", refuse the whole package.
std::expected<void, std::string> extract(std::string_view package, const std::filesystem::path& dest);

}  // namespace zarvo_pos::update
