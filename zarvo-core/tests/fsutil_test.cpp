#include "base/fsutil.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/disk_ops.hpp"
#include "support/sandbox.hpp"
#include "support/zero_writes.hpp"

namespace fs = std::filesystem;
using namespace zarvo_core::fsutil;
using zarvo_test::DiskOps;
using zarvo_test::read_file;
using zarvo_test::TempDir;
using zarvo_test::write_file;

namespace {

// lstat reports a symbolic link itself and not its target. The mask 07777 drops the file type and
// keeps the permission, setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// umask returns the old mask while setting the new one, so one call saves and replaces it. The
// destructor restores it even when an ASSERT leaves the test early.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace

TEST(PrivateDir, CreatesAncestorsAndAnOwnerOnlyLeafWhateverTheUmask) {
  TempDir tmp;
  // Under 0277 a plain mkdir with 0700 would give 0500, and an owner other than root could then
  // create nothing below it.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    ScopedUmask um(mask);
    auto dir = tmp / fmt::format("u{:o}", mask) / "a" / "zarvo";
    ASSERT_TRUE(create_private_dir(dir)) << mask;
    EXPECT_EQ(mode_of(dir), 0700u) << mask;
    EXPECT_TRUE(fs::is_directory(dir.parent_path()));
  }
}

TEST(PrivateDir, AcceptsItsOwnExistingFolderAndLeavesItsMode) {
  TempDir tmp;
  auto dir = tmp / "zarvo";
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0750);
  ASSERT_TRUE(create_private_dir(dir));
  // A trailing slash gives the path an empty last component, yet it must still count as the same
  // folder.
  ASSERT_TRUE(create_private_dir(dir.string() + "/"));
  EXPECT_EQ(mode_of(dir), 0750u);
}

TEST(PrivateDir, RefusesALeafThatIsNotAFolderOfOurs) {
  TempDir tmp;
  fs::create_directory(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "link");
  write_file(tmp / "file", "x");

  // The link leads to a real folder of our own, so following it would succeed; the refusal shows
  // that the leaf itself is examined.
  auto link = create_private_dir(tmp / "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().step, Step::CreateFolder);
  EXPECT_EQ(link.error().message(),
            fmt::format("cannot create {}: is a symbolic link", (tmp / "link").string()));

  auto file = create_private_dir(tmp / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(),
            fmt::format("cannot create {}: Not a directory (os error 20)", (tmp / "file").string()));

  // An ancestor that is a file stops the creation of the ancestors.
  auto below = create_private_dir(tmp / "file" / "a" / "b");
  ASSERT_FALSE(below);
  // The error names the first folder that could not be made, not the requested leaf.
  EXPECT_EQ(below.error().path, tmp / "file" / "a");
}

TEST(PrivateDir, RefusesAFolderOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  TempDir tmp;
  auto dir = tmp / "zarvo";
  fs::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto r = create_private_dir(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("cannot create {}: is owned by another user", dir.string()));
}

// Each folder made is flushed into its parent before the next is made inside it, so a power cut
// cannot leave a folder (and what is later written in it) unknown to the disk.
TEST(PrivateDir, FlushesEachFolderItMakesIntoItsParent) {
  TempDir tmp;
  const auto a = tmp / "a", b = a / "b", c = b / "c";
  {
    DiskOps disk;
    ASSERT_TRUE(create_private_dir(c));
    EXPECT_EQ(disk.ops(), (std::vector<DiskOps::Op>{{DiskOp::MakeFolder, a},
                                                    {DiskOp::SyncFolder, tmp.path()},
                                                    {DiskOp::MakeFolder, b},
                                                    {DiskOp::SyncFolder, a},
                                                    {DiskOp::MakeFolder, c},
                                                    {DiskOp::SyncFolder, b}}));
  }
  DiskOps disk;
  ASSERT_TRUE(create_private_dir(c));  // there already: nothing to flush
  EXPECT_TRUE(disk.ops().empty());
}

// A replacement is flushed before its rename: at the moment the rename is made the new content
// is whole on the disk beside the old, so a power cut leaves one or the other, never an empty
// or torn file; the folder is flushed after.
TEST(AtomicWrite, FlushesTheNewContentBeforeTheRename) {
  TempDir tmp;
  const auto target = tmp / "record.json";
  write_file(target, "old");
  std::string at_rename_target, at_rename_temp;
  DiskOps disk([&](const fs::path& p) {
    at_rename_target = read_file(p);
    at_rename_temp = read_file(temp_path_for(p));
  });
  ASSERT_TRUE(write_atomic(target, "new content"));
  EXPECT_EQ(disk.ops(), (std::vector<DiskOps::Op>{{DiskOp::SyncFile, temp_path_for(target)},
                                                  {DiskOp::Rename, target},
                                                  {DiskOp::SyncFolder, tmp.path()}}));
  EXPECT_EQ(at_rename_target, "old");
  EXPECT_EQ(at_rename_temp, "new content");
  EXPECT_EQ(read_file(target), "new content");
}

// Flushes handed to in_parallel all run, at the same time where threads can be had; the first
// failure in their order is the answer.
TEST(AtomicWrite, StagedFilesFlushTogetherAndCommitInTheCallersOrder) {
  TempDir tmp;
  std::vector<StagedFile> files;
  for (const char* name : {"a", "b", "c"}) files.push_back(*StagedFile::create(tmp / name, name));
  std::vector<std::function<FsResult<>()>> steps;
  for (auto& f : files) steps.emplace_back([&f] { return f.sync(); });
  steps.emplace_back([] {
    return FsResult<>(std::unexpected(FsError{Step::Sync, "x", {5, "Input/output error"}}));
  });
  auto r = in_parallel(steps);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, "x");
  for (auto& f : files) ASSERT_TRUE(f.commit());
  EXPECT_EQ(read_file(tmp / "b"), "b");
  // A staged file never committed leaves nothing behind.
  { auto dropped = StagedFile::create(tmp / "d", "d"); }
  EXPECT_FALSE(fs::exists(tmp / "d"));
  EXPECT_FALSE(fs::exists(tmp / "d.tmp"));
}

TEST(AtomicWrite, ReplacesTheTargetWithAnOwnerOnlyFileAndLeavesNoTemporary) {
  TempDir tmp;
  // With nothing masked, the 0600 below has to come from write_atomic itself; the old file's 0644
  // is not carried over.
  ScopedUmask um(0);
  auto target = tmp / "config.json";
  write_file(target, "old");
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_atomic(target, "new content"));
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(temp_path_for(target)));
  EXPECT_EQ(temp_path_for(target), tmp / "config.json.tmp");

  ASSERT_TRUE(write_atomic(target, "", tmp / "other.tmp"));
  EXPECT_EQ(read_file(target), "");
}

TEST(AtomicWrite, NeverWritesThroughAPlantedOrStaleTemporary) {
  TempDir tmp;
  auto target = tmp / "printed.json";
  auto temp = temp_path_for(target);

  write_file(tmp / "victim", "keep me");
  // Opening the temporary through this link would overwrite victim.
  fs::create_symlink(tmp / "victim", temp);
  ASSERT_TRUE(write_atomic(target, "one"));
  EXPECT_EQ(read_file(tmp / "victim"), "keep me");
  EXPECT_EQ(read_file(target), "one");

  // A leftover of a crash, readable by everyone and longer than the new content.
  write_file(temp, "a much longer leftover of an earlier write");
  ::chmod(temp.c_str(), 0666);
  // Reusing the leftover would keep its mode 0666 and, without truncation, its tail behind "two".
  ASSERT_TRUE(write_atomic(target, "two"));
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicWrite, AFailureNamesItsStepAndKeepsTheOldFile) {
  TempDir tmp;

  auto missing = tmp / "nofolder" / "x.json";
  auto create = write_atomic(missing, "x");
  ASSERT_FALSE(create);
  // The folder is already missing when the temporary is opened, so the message names x.json.tmp
  // and not the target.
  EXPECT_EQ(create.error().step, Step::CreateTemp);
  EXPECT_EQ(create.error().message(),
            fmt::format("cannot write {}.tmp: No such file or directory (os error 2)", missing.string()));

  // A folder in the target's place cannot be replaced by a file.
  auto target = tmp / "busy";
  fs::create_directories(target / "inside");
  // The temporary is fully written before the rename fails, so this failure also has to remove it.
  auto rename = write_atomic(target, "x");
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error().step, Step::Rename);
  EXPECT_EQ(rename.error().path, target);
  EXPECT_EQ(rename.error().source.code, EISDIR);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_FALSE(fs::exists(temp_path_for(target)));
}

TEST(AtomicWrite, AShortWriteLeavesTheOldContent) {
  TempDir tmp;
  auto target = tmp / "spool.json";
  write_file(target, "the old ticket");

  // A file size limit makes write() fail part-way with EFBIG, as a full disk would with ENOSPC.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // SIGXFSZ ends the process by default; once it is ignored, write() returns the error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again without privileges. It covers every
  // file the process writes, which is why it is restored before the assertions.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = write_atomic(target, "a ticket that does not fit");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, Step::Write);
  EXPECT_EQ(r.error().path, temp_path_for(target));
  EXPECT_EQ(r.error().source.message, "File too large (os error 27)");
  EXPECT_EQ(read_file(target), "the old ticket");
  EXPECT_FALSE(fs::exists(temp_path_for(target)));
}

TEST(AtomicWrite, AWriteThatTakesNothingFailsInsteadOfSpinning) {
  TempDir tmp;
  auto target = tmp / "printed.json";
  write_file(target, "the old record");
  Fd raw(::open((tmp / "raw").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(raw);
  // The temporary file will be the next descriptor, and writes to it take nothing as well.
  Fd probe(::dup(0));
  const int next = probe.get();
  probe.reset();

  std::expected<void, zarvo_core::error::IoError> direct;
  std::size_t written = 99;
  FsResult<> atomic;
  ASSERT_TRUE(
      zarvo_test::run_with_zero_writes(raw.get(), [&] { direct = write_all(raw.get(), "abc", &written); }));
  ASSERT_TRUE(
      zarvo_test::run_with_zero_writes(next, [&] { atomic = write_atomic(target, "the new record"); }));

  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message, "failed to write whole buffer");
  EXPECT_EQ(written, 0u);
  ASSERT_FALSE(atomic);
  EXPECT_EQ(atomic.error().step, Step::Write);
  EXPECT_EQ(atomic.error().message(),
            "cannot write " + temp_path_for(target).string() + ": failed to write whole buffer");
  EXPECT_EQ(read_file(target), "the old record");
  EXPECT_FALSE(fs::exists(temp_path_for(target)));

  // Outside the filter the same descriptor takes the bytes, and says how many went out.
  ASSERT_TRUE(write_all(raw.get(), "abc", &written));
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(read_file(tmp / "raw"), "abc");
}

TEST(ReadAll, ReadsWholeFilesUpToTheCap) {
  TempDir t;
  std::string big;
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>(i * 7));
  write_file(t / "big", big);
  write_file(t / "empty", "");
  EXPECT_EQ(read_all(t / "big").value(), big);
  EXPECT_EQ(read_all(t / "big", Links::Follow, big.size()).value(), big);  // exactly the cap
  const auto bytes = read_all_bytes(t / "big", Links::Follow, big.size()).value();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), big);
  EXPECT_EQ(read_all(t / "empty", Links::Follow, 0).value(), "");
  // One byte over the cap is refused, the text and the byte form alike.
  EXPECT_EQ(read_all(t / "big", Links::Follow, big.size() - 1).error().message,
            "File too large (os error 27)");
  EXPECT_EQ(read_all_bytes(t / "big", Links::Follow, 10).error().message, "File too large (os error 27)");
  // A file whose size the system does not tell is read to its end, and capped as it grows.
  const auto maps = read_all("/proc/self/maps");
  ASSERT_TRUE(maps);
  EXPECT_GT(maps->size(), 4096u);
  EXPECT_EQ(maps->back(), '\n');
  EXPECT_FALSE(read_all("/proc/self/maps", Links::Follow, 4096));
  EXPECT_FALSE(read_all_bytes("/dev/zero", Links::Follow, 100000));
  EXPECT_EQ(read_all(t.path()).error().message, "Is a directory (os error 21)");
}
