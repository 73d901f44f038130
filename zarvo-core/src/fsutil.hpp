// Owner-only folders and crash-safe file replacement, shared by everything that keeps files in
// the data directory (configuration, spool queue, printed-orders record, logs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace zarvo_core::fsutil {

// The step of a file operation that failed. Callers turn it into their own message, e.g.
// "cannot write {path}: {reason}" for the steps that touch the temporary file.
enum class Step {
  CreateFolder,  // a folder could not be created, or the existing leaf is not ours to use
  CreateTemp,    // the temporary file beside the target could not be created
  Write,         // writing the bytes into the temporary file failed
  Sync,          // flushing the temporary file to disk failed
  Rename,        // moving the temporary file over the target failed
  SyncFolder,    // the rename is done, but flushing the folder that holds it failed
};

struct FsError {
  Step step;
  std::filesystem::path path;  // the folder, the temporary file or the target the step acted on
  error::IoError source;       // the system's error text ("No space left on device (os error 28)")

  // A generic text, "cannot write /x/config.json.tmp: No space left on device (os error 28)".
  std::string message() const;
};

template <class T = void>
using FsResult = std::expected<T, FsError>;

// Creates `dir` for files only its owner may read: missing ancestors are created with the
// default permissions, the leaf itself with mode 0700. An existing leaf is accepted only when it
// is a real folder (not a symbolic link) owned by the current user; its mode is left as it is.
FsResult<> create_private_dir(const std::filesystem::path& dir);

// The default temporary file of `write_atomic`: the target's name with ".tmp" appended.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Replaces `target` with `bytes` so that after a crash or power cut the target holds either its
// old or its new content, never a mix: the bytes go to `temp` (created afresh, owner-only 0600,
// never through a symbolic link), are flushed to disk, the file is renamed over the target and
// the folder is flushed. On failure before the rename the target is untouched and the temporary
// file removed. A SyncFolder error means the new content is in place but may not survive a
// power cut yet.
//
// `flush` lets a caller that writes several files sync their folder once itself (SkipFolder), or
// skip the disk entirely for a file whose loss in a power cut does no harm (None); the
// replacement stays atomic for crashes of the process either way.
enum class Flush { Full, SkipFolder, None };
FsResult<> write_atomic(const std::filesystem::path& target, std::string_view bytes, Flush flush = Flush::Full);
FsResult<> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                        const std::filesystem::path& temp, Flush flush = Flush::Full);

// An open file descriptor, closed with its owner (or at once by reset, or by close, which says
// whether closing failed: on some file systems the first sign of a lost write).
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();
  // 0, or the errno of a failed close.
  int close();

 private:
  int fd_ = -1;
};

// The whole content of a file, or the system's error (code ENOENT when it does not exist; EISDIR
// for a folder). The file is opened close-on-exec and read to its end; with Links::Refuse a
// symbolic link is not followed (ELOOP), for files that must be plain files. A file longer than
// `max_size` bytes is refused with EFBIG, having read no more than that, so a wrong path (a
// device, a huge file) costs a bounded amount of memory.
enum class Links : bool { Follow, Refuse };
inline constexpr std::size_t kNoSizeLimit = static_cast<std::size_t>(-1);
std::expected<std::string, error::IoError> read_all(const std::filesystem::path& file,
                                                    Links links = Links::Follow,
                                                    std::size_t max_size = kNoSizeLimit);
// The same as bytes, for binary files (fonts).
std::expected<std::vector<std::uint8_t>, error::IoError> read_all_bytes(const std::filesystem::path& file,
                                                                        Links links = Links::Follow,
                                                                        std::size_t max_size = kNoSizeLimit);

// Writes all of `bytes` to `fd`, repeating short and interrupted writes. A write that takes no
// bytes ends with the error "failed to write whole buffer"; any other failure with the system's
// error. `written`, when given, receives the number of bytes that did go out either way.
inline constexpr std::string_view kWriteZeroText = "failed to write whole buffer";
std::expected<void, error::IoError> write_all(int fd, std::string_view bytes, std::size_t* written = nullptr);

// Flushes a folder's entries (new, renamed or removed files) to disk.
FsResult<> sync_folder(const std::filesystem::path& dir);

}  // namespace zarvo_core::fsutil
