// Owner-only folders and crash-safe file replacement, shared by everything that keeps files in
// the data directory (configuration, spool queue, printed-orders record, logs).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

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
// default permissions, the leaf itself with mode 0700. Each folder it makes is flushed into its
// parent, so a power cut cannot drop a folder (and the files later written into it). An existing leaf is
// accepted only when it is a real folder (not a symbolic link) owned by the current user; its mode is left as
// it is.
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
// `flush` None skips the disk entirely, for a file whose loss or tearing in a power cut does no
// harm (a copy of a built-in resource); the replacement stays atomic for crashes of the process.
// Callers that write several files together use StagedFile.
enum class Flush { Full, None };
FsResult<> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                        Flush flush = Flush::Full);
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
// The same, and what fstat said of the file that was read (zeroed when it could not tell), so
// that a caller can recognise that very file later without reading it again.
std::expected<std::string, error::IoError> read_all(const std::filesystem::path& file, Links links,
                                                    std::size_t max_size, struct stat& opened);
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

// A replacement in steps, for a caller that makes several files durable together and orders
// their renames itself: `create` writes the bytes to the temporary file (as write_atomic does),
// `sync` flushes it to disk, `commit` renames it over the target. Flushing the folder is the
// caller's (once for all its files). Dropped before its commit, the temporary file is removed.
class StagedFile {
 public:
  static FsResult<StagedFile> create(const std::filesystem::path& target, std::string_view bytes,
                                     const std::filesystem::path& temp);
  static FsResult<StagedFile> create(const std::filesystem::path& target, std::string_view bytes) {
    return create(target, bytes, temp_path_for(target));
  }
  StagedFile(StagedFile&& o) noexcept
      : target_(std::move(o.target_)),
        temp_(std::move(o.temp_)),
        fd_(std::move(o.fd_)),
        done_(std::exchange(o.done_, true)) {}
  StagedFile& operator=(StagedFile&& o) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() { drop(); }

  const std::filesystem::path& target() const { return target_; }
  FsResult<> sync();
  FsResult<> commit();

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path temp, Fd fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}
  FsResult<> abandon(Step step, int err);
  FsResult<> abandon(Step step, error::IoError source);
  void drop();

  std::filesystem::path target_, temp_;
  Fd fd_;
  bool done_ = false;  // renamed, or its temporary file already removed
};

// Runs the steps at the same time and waits for all of them: each but the last on a thread of a
// pool kept for this (or at once on the calling thread when no thread can be had), the last on
// the calling thread. Flushes of several files then overlap, and the journal commits them
// together. Steps start in their order; a step may wait for an earlier one, never for a later
// one, and only the last may wait for a lock. The first failure in the steps' order.
FsResult<> in_parallel(std::span<const std::function<FsResult<>()>> steps);

// What the file helpers ask of the disk, reported in order to an observer that tests install to
// check that a power cut can leave a file neither empty nor unknown to its folder: a file or
// folder flushed, a rename, a folder made.
enum class DiskOp { SyncFile, SyncFolder, Rename, MakeFolder };
using DiskObserver = void (*)(DiskOp op, const std::filesystem::path& path);
// Installs the observer (none: nullptr); it may be called from several threads at once.
void set_disk_observer(DiskObserver observer);

}  // namespace zarvo_core::fsutil
