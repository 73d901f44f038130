// config.json has one owner: every read and every write of the file in the application goes
// through here, with one rule for a file that does not read: the read fails with the configuration
// error's text ("configuration error: … is not valid config: …"), nothing is written over it, and
// a caller that may go on without the file takes the defaults without a word (*_or_defaults).
//
// The store in the application state keeps the configuration it last read and reads the file
// again only when the file changed since (a save here, the operator's editor, another program), so
// every caller still sees config.json as it is at that moment without parsing it at every command.
// The static reads skip the kept copy and read the file itself: the control channel's keys, the
// device commands and the callers that run without the application state use them.
//
// Safe from any thread. Its lock is held only while the file is looked at or read, and no other
// lock is taken under it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "config/app_config.hpp"

namespace zarvo_pos {

class ConfigStore {
 public:
  // The configuration, or the text of why config.json does not read (a missing file reads as the
  // defaults, and nothing is written).
  using Loaded = std::expected<zarvo_core::config::AppConfig, std::string>;
  using Saved = std::expected<void, std::string>;

  ConfigStore() = default;
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // config.json as it is now: the kept copy while the file is as it was when read, else read again.
  Loaded current();
  zarvo_core::config::AppConfig current_or_defaults();
  // Reads the file now, whatever the kept copy says, and keeps what it read.
  Loaded reload();
  // Replaces the file atomically (owner-only), then reads the new file at the next use. A failed
  // save leaves the file as it was.
  Saved save(const zarvo_core::config::AppConfig& config);

  // The file itself, read or replaced now; the kept copy of a store notices at its next use.
  static Loaded read_file();
  static zarvo_core::config::AppConfig read_file_or_defaults();
  static Saved save_file(const zarvo_core::config::AppConfig& config);

 private:
  // What tells one version of config.json from another; an absent file is a version too.
  struct FileKey {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    friend bool operator==(const FileKey&, const FileKey&) = default;
  };
  struct Kept {
    std::filesystem::path path;
    FileKey key;
    Loaded loaded;
  };

  static std::optional<FileKey> key_of(const std::filesystem::path& path);
  static bool settled(const FileKey& key, std::int64_t now_ns);
  Loaded read_and_keep(const std::filesystem::path& path, bool use_kept);

  std::mutex mu_;
  std::optional<Kept> kept_;
};

}  // namespace zarvo_pos
