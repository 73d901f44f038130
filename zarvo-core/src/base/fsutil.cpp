#include "base/fsutil.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace zarvo_core::fsutil {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int Fd::close() {
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

namespace {

std::atomic<DiskObserver> g_observer{nullptr};

void observe(DiskOp op, const std::filesystem::path& path) {
  if (auto* o = g_observer.load(std::memory_order_acquire)) o(op, path);
}

int fsync_reported(int fd, DiskOp op, const std::filesystem::path& path) {
  observe(op, path);
  return ::fsync(fd) == 0 ? 0 : errno;
}

// mkdir, and the new folder's entry flushed into its parent.
int make_folder(const std::filesystem::path& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) != 0) return errno;
  observe(DiskOp::MakeFolder, dir);
  auto parent = dir.parent_path();
  if (parent.empty()) parent = ".";
  Fd pfd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (pfd.get() < 0) return errno;
  return fsync_reported(pfd.get(), DiskOp::SyncFolder, parent);
}

// Creates the missing ancestors of `dir`, outermost first, each flushed into its parent.
int make_ancestors(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  for (auto p = dir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      break;
    }
    if (errno != ENOENT) return errno;
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (int err = make_folder(*it, 0777); err && err != EEXIST) return err;
  return 0;
}

FsError fail(Step step, const std::filesystem::path& path, int err) {
  return FsError{step, path, error::IoError::from_errno(err)};
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
  auto parent = file.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

std::expected<void, error::IoError> write_all(int fd, std::string_view bytes, std::size_t* written) {
  std::size_t done = 0;
  const auto report = [&] {
    if (written) *written = done;
  };
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      report();
      // A write that takes nothing would take nothing again: the loop must end, not spin.
      return std::unexpected(n == 0 ? error::IoError::other(std::string(kWriteZeroText))
                                    : error::IoError::from_errno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  report();
  return {};
}

std::string FsError::message() const {
  const char* verb = "cannot write";
  switch (step) {
    case Step::CreateFolder:
      verb = "cannot create";
      break;
    case Step::CreateTemp:
    case Step::Write:
    case Step::Sync:
      verb = "cannot write";
      break;
    case Step::Rename:
      verb = "cannot save";
      break;
    case Step::SyncFolder:
      verb = "cannot sync";
      break;
  }
  return fmt::format("{} {}: {}", verb, path.string(), source.message);
}

FsResult<> create_private_dir(const std::filesystem::path& given) {
  // "a/b/" names the folder "a/b".
  const std::filesystem::path dir = given.has_filename() ? given : given.parent_path();
  if (dir.empty()) return {};

  const auto parent = dir.parent_path();
  if (!parent.empty())
    if (int err = make_ancestors(parent)) return std::unexpected(fail(Step::CreateFolder, parent, err));

  const int made = make_folder(dir, 0700);
  bool created = made == 0;
  if (!created && made != EEXIST) return std::unexpected(fail(Step::CreateFolder, dir, made));

  // Checked through a descriptor opened without following links, so what is checked is what
  // gets its mode set.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    int err = errno;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return std::unexpected(FsError{Step::CreateFolder, dir, error::IoError{ELOOP, "is a symbolic link"}});
    return std::unexpected(fail(Step::CreateFolder, dir, err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fail(Step::CreateFolder, dir, errno));
  if (st.st_uid != ::geteuid())
    return std::unexpected(
        FsError{Step::CreateFolder, dir, error::IoError{EPERM, "is owned by another user"}});
  // The umask may have taken bits the owner needs; a new leaf is exactly 0700.
  if (created && ::fchmod(fd.get(), 0700) != 0) return std::unexpected(fail(Step::CreateFolder, dir, errno));
  return {};
}

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  auto temp = target;
  temp += ".tmp";
  return temp;
}

FsResult<> write_atomic(const std::filesystem::path& target, std::string_view bytes, Flush flush) {
  return write_atomic(target, bytes, temp_path_for(target), flush);
}

FsResult<> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                        const std::filesystem::path& temp, Flush flush) {
  auto file = StagedFile::create(target, bytes, temp);
  if (!file) return std::unexpected(file.error());
  if (flush != Flush::None)
    if (auto r = file->sync(); !r) return r;
  if (auto r = file->commit(); !r) return r;
  if (flush != Flush::Full) return {};
  return sync_folder(folder_of(target));
}

FsResult<StagedFile> StagedFile::create(const std::filesystem::path& target, std::string_view bytes,
                                        const std::filesystem::path& temp) {
  // A leftover from an interrupted write (or anything planted under that name, a link included)
  // is removed rather than opened, so the new file is always ours and owner-only from the start.
  // Anything that cannot be removed (a folder of that name) makes the exclusive create fail below.
  // Tried first without the removal: there is rarely anything to remove, and a submit writes
  // several files while its order waits.
  auto create = [&] {
    return Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  };
  Fd fd = create();
  if (fd.get() < 0 && errno == EEXIST) {
    ::unlink(temp.c_str());
    fd = create();
  }
  if (fd.get() < 0) return std::unexpected(fail(Step::CreateTemp, temp, errno));
  StagedFile file(target, temp, std::move(fd));
  // The mode given to open passes through the umask; the file must be readable by its owner.
  if (::fchmod(file.fd_.get(), 0600) != 0)
    return std::unexpected(file.abandon(Step::CreateTemp, errno).error());
  if (auto w = write_all(file.fd_.get(), bytes); !w)
    return std::unexpected(file.abandon(Step::Write, std::move(w.error())).error());
  // The disk starts on the bytes now, so the flush that follows (often one of several made at
  // the same time) finds them on their way and its journal commit takes every file along. A hint
  // only: the flush is what makes them durable.
  (void)::sync_file_range(file.fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return file;
}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
  if (this != &o) {
    drop();
    target_ = std::move(o.target_);
    temp_ = std::move(o.temp_);
    fd_ = std::move(o.fd_);
    done_ = std::exchange(o.done_, true);
  }
  return *this;
}

void StagedFile::drop() {
  fd_.reset();
  if (!done_) ::unlink(temp_.c_str());
  done_ = true;
}

FsResult<> StagedFile::abandon(Step step, error::IoError source) {
  drop();
  return std::unexpected(FsError{step, step == Step::Rename ? target_ : temp_, std::move(source)});
}

FsResult<> StagedFile::abandon(Step step, int err) { return abandon(step, error::IoError::from_errno(err)); }

FsResult<> StagedFile::sync() {
  if (int err = fsync_reported(fd_.get(), DiskOp::SyncFile, temp_)) return abandon(Step::Sync, err);
  return {};
}

FsResult<> StagedFile::commit() {
  if (int err = fd_.close()) return abandon(Step::Write, err);
  observe(DiskOp::Rename, target_);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return abandon(Step::Rename, errno);
  done_ = true;
  return {};
}

namespace {

// Threads that flush files for in_parallel, kept between calls: an order's flushes would
// otherwise start and end several threads each time. Never destroyed (its threads wait for work
// until the process ends), so no flush can meet a pool that static destruction took away.
class FlushPool {
 public:
  static FlushPool& get() {
    static FlushPool* pool = new FlushPool;
    return *pool;
  }
  // Runs the task on a waiting thread, or on a new one; false when no thread can be had.
  bool post(std::function<void()> task) {
    std::unique_lock lock(mu_);
    if (idle_ <= tasks_.size()) {
      if (threads_ >= kMaxThreads) return false;
      try {
        std::thread([this] { work(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      ++threads_;
    }
    tasks_.push_back(std::move(task));
    cv_.notify_one();
    return true;
  }

 private:
  static constexpr std::size_t kMaxThreads = 32;
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return !tasks_.empty(); });
      --idle_;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0, threads_ = 0;
};

}  // namespace

FsResult<> in_parallel(std::span<const std::function<FsResult<>()>> steps) {
  if (steps.empty()) return {};
  std::vector<FsResult<>> results(steps.size());
  std::mutex mu;
  std::condition_variable done_cv;
  std::size_t outstanding = 0;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    {
      std::lock_guard lock(mu);
      ++outstanding;
    }
    const bool posted = FlushPool::get().post([&, i] {
      results[i] = steps[i]();
      std::lock_guard lock(mu);
      if (--outstanding == 0) done_cv.notify_all();
    });
    if (!posted) {
      results[i] = steps[i]();
      std::lock_guard lock(mu);
      --outstanding;
    }
  }
  results.back() = steps.back()();
  {
    std::unique_lock lock(mu);
    done_cv.wait(lock, [&] { return outstanding == 0; });
  }
  for (auto& r : results)
    if (!r) return r;
  return {};
}

void set_disk_observer(DiskObserver observer) { g_observer.store(observer, std::memory_order_release); }

namespace {

// Reads straight into the result: one buffer of the file's size (plus the byte that shows the end
// came), grown only for files whose size fstat does not tell (/proc) or that grow meanwhile.
template <class Buffer>
std::expected<Buffer, error::IoError> read_into(const std::filesystem::path& file, Links links,
                                                std::size_t max_size, struct stat* opened = nullptr) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0)));
  if (fd.get() < 0) return std::unexpected(error::IoError::from_errno(errno));
  std::size_t expect = 4096;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) st = {};
  if (S_ISREG(st.st_mode) && st.st_size > 0) expect = static_cast<std::size_t>(st.st_size);
  if (opened) *opened = st;
  const std::size_t cap = max_size == kNoSizeLimit ? max_size : max_size + 1;
  Buffer out;
  out.resize(std::min(expect, max_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > max_size) return std::unexpected(error::IoError::from_errno(EFBIG));
      out.resize(got > cap / 2 ? cap : got * 2);
    }
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error::IoError::from_errno(errno));
    }
    if (n == 0) {
      out.resize(got);
      return out;
    }
    got += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::expected<std::string, error::IoError> read_all(const std::filesystem::path& file, Links links,
                                                    std::size_t max_size) {
  return read_into<std::string>(file, links, max_size);
}

std::expected<std::string, error::IoError> read_all(const std::filesystem::path& file, Links links,
                                                    std::size_t max_size, struct stat& opened) {
  return read_into<std::string>(file, links, max_size, &opened);
}

std::expected<std::vector<std::uint8_t>, error::IoError> read_all_bytes(const std::filesystem::path& file,
                                                                        Links links, std::size_t max_size) {
  return read_into<std::vector<std::uint8_t>>(file, links, max_size);
}

FsResult<> sync_folder(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(fail(Step::SyncFolder, dir, errno));
  if (int err = fsync_reported(fd.get(), DiskOp::SyncFolder, dir))
    return std::unexpected(fail(Step::SyncFolder, dir, err));
  return {};
}

}  // namespace zarvo_core::fsutil
