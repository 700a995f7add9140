/*
 * Checks the file operations against a real temporary directory, so the numbers, calls and errnos
 * compared are mostly those the system itself gives. Failures that are hard to bring about, such
 * as a full disk or a failing sync, are planned through SystemCallFaults, which acts on the same
 * `sys` layer the file system uses. `failureOf` turns a raised FileSystemError into a value, so
 * that one table can hold many refusals and a loop can compare them.
 */
#include "platform/files/posix_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/numbered_error.h"
#include "core/test_kit.h"
#include "platform/fake_system_calls.h"

namespace mevrak {
namespace {

class PosixFileSystemTest : public ::testing::Test {
 protected:
  void plant(const std::string& name, const std::string& bytes) {
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the file
    // is complete when `plant` returns.
    std::ofstream(directory / name, std::ios::binary) << bytes;
  }

  TemporaryDirectory directory{TemporaryDirectory::Enter::no};
  PosixFileSystem files;
};

/// The failure an action raised: number, call and errno.
template <class Action>
FileSystemError failureOf(Action&& action) {
  // Number 0 means that nothing was raised, which lets a table expect success and failure in the
  // same column. An exception of an unrelated type passes through and fails the test.
  try {
    action();
  } catch (const FileSystemError& failure) {
    return failure;
  }
  return FileSystemError(0, "none", 0);
}

TEST_F(PosixFileSystemTest, RefusalsCarryTheNumberTheCallAndTheErrno) {
  plant("there", "x");
  ASSERT_EQ(::mkdir((directory / "sub").c_str(), 0700), 0);
  // The target is relative, so it is looked up in the link's own directory, wherever the test
  // runs.
  std::filesystem::create_symlink("there", directory / "link");
  // EISDIR for removing a directory is Linux's answer. POSIX names EPERM, which `errorForErrno`
  // would turn into permissionDenied. Creating in a missing directory and reading a missing file
  // share ENOENT but differ in number, because `openForWriting` changes it.
  const struct {
    const char* what;
    std::function<void()> action;
    int number;
    const char* call;
    int errnum;
  } cases[] = {
      {"remove a missing file", [&] { files.remove(directory / "missing"); }, error::fileNotFound, "unlink",
       ENOENT},
      {"remove a directory", [&] { files.remove(directory / "sub"); }, error::pathFileAccessError, "unlink",
       EISDIR},
      {"create in a missing directory",
       [&] { files.openForWriting(directory / "no/a.tmp", LinkPolicy::follow, CreateMode::createOrEmpty); },
       error::pathFileAccessError, "open", ENOENT},
      {"create new over a file",
       [&] { files.openForWriting(directory / "there", LinkPolicy::follow, CreateMode::createNew); },
       error::pathFileAccessError, "open", EEXIST},
      {"read through a refused link", [&] { files.openForReading(directory / "link", LinkPolicy::refuse); },
       error::pathFileAccessError, "open", ELOOP},
      {"read a missing file", [&] { files.openForReading(directory / "missing", LinkPolicy::follow); },
       error::fileNotFound, "open", ENOENT},
      {"open a file as a directory", [&] { files.openDirectory(directory / "there"); },
       error::pathFileAccessError, "open", ENOTDIR},
      {"rename a missing file", [&] { files.rename(directory / "missing", directory / "b"); },
       error::fileNotFound, "rename", ENOENT},
      {"list a missing directory", [&] { files.list(directory / "missing"); }, error::fileNotFound, "opendir",
       ENOENT},
  };
  for (const auto& c : cases) {
    FileSystemError failure = failureOf(c.action);
    EXPECT_EQ(failure.number(), c.number) << c.what;
    EXPECT_EQ(std::string_view(failure.call()), c.call) << c.what;
    EXPECT_EQ(failure.systemError(), c.errnum) << c.what;
  }
  // Neither the refused creation nor the other attempts may have emptied or replaced the file.
  EXPECT_EQ(fileBytes(directory / "there"), "x");
}

TEST_F(PosixFileSystemTest, WrittenBytesAreReadBack) {
  std::unique_ptr<FileHandle> out =
      files.openForWriting(directory / "a.tmp", LinkPolicy::refuse, CreateMode::createNew);
  std::size_t written = 0;
  out->writeAll("line\r\n", 6, written);
  EXPECT_EQ(written, 6u);
  out->syncData();
  out->sync();
  out->close();
  // The second close finds `fd_` at -1 and returns without an exception.
  out->close();

  std::unique_ptr<FileHandle> in = files.openForReading(directory / "a.tmp", LinkPolicy::refuse);
  char bytes[16];
  std::size_t count = in->readSome(bytes, sizeof bytes);
  EXPECT_EQ(std::string_view(bytes, count), "line\r\n");
  // Zero bytes tell the end of the file; the first read had room for all six at once.
  EXPECT_EQ(in->readSome(bytes, sizeof bytes), 0u);
}

TEST_F(PosixFileSystemTest, AUniqueFileIsNewAndHasTheUsualMode) {
  std::string first, second;
  std::unique_ptr<FileHandle> a = files.createUnique(directory.path().string(), ".mevrak-join-", first);
  std::unique_ptr<FileHandle> b = files.createUnique(directory.path().string(), ".mevrak-join-", second);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with((directory / ".mevrak-join-"))) << first;
  // Six more characters than the prefix: the ones mkostemp chose.
  EXPECT_EQ(first.size(), (directory / ".mevrak-join-").size() + 6);
  // umask can only be read by setting it, so it is set to 0 for a moment and put back by the next
  // call.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat status {};
  ASSERT_EQ(::stat(first.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);

  std::string untouched = "kept";
  EXPECT_EQ(failureOf([&] { files.createUnique(directory / "missing", "x", untouched); }).number(),
            error::fileNotFound);
  // `path` is assigned after the file has been made, so a refusal must not touch it.
  EXPECT_EQ(untouched, "kept");
}

TEST_F(PosixFileSystemTest, StatusTellsWhatStandsAtANameWithoutFollowingLinks) {
  plant("readings", "   1.0000\r\n");
  plant("empty", "");
  ASSERT_EQ(::mkdir((directory / "sub").c_str(), 0700), 0);
  std::filesystem::create_symlink("readings", directory / "link");
  // Nothing called "missing" exists, so following this link would report `none` instead of a link.
  std::filesystem::create_symlink("missing", directory / "dangling");
  ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
  // "readings" has 3 blanks, 6 characters of number and 2 of line end: 11 bytes. The link to it
  // must give 0, although lstat reports 8 for it, the length of its target's name.
  const struct {
    const char* name;
    FileKind kind;
    std::uint64_t size;
  } cases[] = {
      {"readings", FileKind::regularFile, 11}, {"empty", FileKind::regularFile, 0},
      {"sub", FileKind::directory, 0},         {"link", FileKind::symbolicLink, 0},
      {"dangling", FileKind::symbolicLink, 0}, {"fifo", FileKind::fifo, 0},
      {"missing", FileKind::none, 0},
  };
  for (const auto& c : cases) {
    FileStatus status = files.status(directory / c.name);
    EXPECT_EQ(status.kind, c.kind) << c.name;
    EXPECT_EQ(status.size, c.size) << c.name;
  }
  // Here "readings" is a file, not a directory, so lstat fails with ENOTDIR. Only ENOENT counts as
  // a missing name, so this one is raised.
  FileSystemError failure = failureOf([&] { files.status(directory / "readings/x"); });
  EXPECT_EQ(failure.number(), error::pathFileAccessError);
  EXPECT_EQ(std::string_view(failure.call()), "lstat");
}

// A FIFO without a writer would hold a blocking open for ever, and a device such as /dev/zero never ends:
// reading takes regular files alone, at once.
TEST_F(PosixFileSystemTest, ReadingOpensOnlyARegularFileAndNeverWaits) {
  plant("readings", "   1.0000\r\n");
  std::filesystem::create_symlink("readings", directory / "link");
  ASSERT_EQ(::mkdir((directory / "sub").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
  // Making a device node needs privileges that an ordinary user lacks, so the outcome is kept and
  // decides below whether that case runs.
  bool device = ::mknod((directory / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  char byte = 0;
  // The link is followed and its target is a regular file, so the open succeeds. The handle is a
  // temporary and closes at the end of the statement.
  EXPECT_EQ(files.openForReading(directory / "link", LinkPolicy::follow)->readSome(&byte, 1), 1u);
  const struct {
    const char* name;
    FileKind kind;
  } refused[] = {{"sub", FileKind::directory}, {"fifo", FileKind::fifo}, {"zero", FileKind::device}};
  for (const auto& c : refused) {
    if (!device && c.kind == FileKind::device) continue;
    SCOPED_TRACE(c.name);
    // Caught by its own type rather than through `failureOf`, since `found` is needed to compare
    // the kind. Without O_NONBLOCK the FIFO case would hang here instead of failing.
    try {
      files.openForReading(directory / c.name, LinkPolicy::follow);
      ADD_FAILURE() << "opened";
    } catch (const NotRegularFileError& failure) {
      EXPECT_EQ(failure.found(), c.kind);
      EXPECT_EQ(failure.number(), error::pathFileAccessError);
    }
  }
  // Skipping comes last, so the directory and FIFO cases have been checked by then and the test
  // still shows that one was left out.
  if (!device) GTEST_SKIP() << "mknod refused: no device node case";
}

TEST_F(PosixFileSystemTest, ADirectoryLockIsHeldUntilItsHandleCloses) {
  std::unique_ptr<FileHandle> first = files.lockDirectory(directory.path().string());
  // The same program asks twice. flock ties the lock to one opening of the directory, so the
  // second opening meets the first as if it came from another program.
  FileSystemError refused = failureOf([&] { files.lockDirectory(directory.path().string()); });
  EXPECT_EQ(refused.number(), error::permissionDenied);
  EXPECT_EQ(std::string_view(refused.call()), "flock");
  EXPECT_EQ(refused.systemError(), EWOULDBLOCK);
  EXPECT_TRUE(files.list(directory.path().string()).empty()) << "the lock makes no file";
  first->close();
  // Closing the first handle has freed the lock. This new one is a temporary, so it lets go again
  // at once.
  EXPECT_NE(files.lockDirectory(directory.path().string()), nullptr);
  EXPECT_EQ(failureOf([&] { files.lockDirectory(directory / "missing"); }).number(), error::fileNotFound);
}

TEST_F(PosixFileSystemTest, TruncatingCutsTheFileAndWritingGoesOnFromThere) {
  std::unique_ptr<FileHandle> file =
      files.openForWriting(directory / "a.tmp", LinkPolicy::refuse, CreateMode::createNew);
  std::size_t written = 0;
  file->writeAll("0123456789", 10, written);
  file->truncate(4);
  // The write must land at byte 4, right behind the cut. Had the position stayed at 10, the file
  // would be "0123", six zero bytes and then "xy".
  file->writeAll("xy", 2, written);
  file->close();
  EXPECT_EQ(fileBytes(directory / "a.tmp"), "0123xy");
}

TEST_F(PosixFileSystemTest, ListGivesTheNamesWithoutDots) {
  plant("MEVRAK.TXT", "");
  // The two names differ in case only, so the directory must be on a file system that tells them
  // apart, and the list must hold both.
  plant("mevrak.txt", "");
  ASSERT_EQ(::mkdir((directory / "sub").c_str(), 0700), 0);
  std::vector<std::string> names = files.list(directory.path().string());
  // readdir promises no order. Sorted by bytes, capitals come before small letters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"MEVRAK.TXT", "mevrak.txt", "sub"}));
  EXPECT_EQ(files.list(directory / "sub"), std::vector<std::string>{});
}

TEST_F(PosixFileSystemTest, SyncsThatTheFileSystemCannotGiveCountAsSynced) {
  const struct {
    int errnum;
    int number;
  } cases[] = {
      {EINTR, 0}, {EINVAL, 0}, {EROFS, 0}, {EIO, error::deviceIoError}, {ENOSPC, error::deviceIoError},
  };
  std::unique_ptr<FileHandle> file =
      files.openForWriting(directory / "a.tmp", LinkPolicy::refuse, CreateMode::createNew);
  // Made after the file is open. Only fsync and fdatasync get plans, so other calls go through
  // unchanged.
  SystemCallFaults faults;
  for (const auto& c : cases) {
    // Planned from the calls made so far: the EINTR case uses up two calls, the planned one and
    // its repeat, so the EINVAL plan then falls on the third.
    faults.fail(Call::fsync, c.errnum);
    faults.fail(Call::fdatasync, c.errnum);
    FileSystemError synced = failureOf([&] { file->sync(); });
    EXPECT_EQ(synced.number(), c.number) << c.errnum;
    EXPECT_EQ(failureOf([&] { file->syncData(); }).number(), c.number) << c.errnum;
    if (c.number != 0) {
      EXPECT_EQ(std::string_view(synced.call()), "fsync");
      EXPECT_EQ(synced.systemError(), c.errnum);
    }
  }
}

TEST_F(PosixFileSystemTest, AFullDiskStopsAWholeWriteAndCountsWhatWentOut) {
  std::unique_ptr<FileHandle> file =
      files.openForWriting(directory / "a.tmp", LinkPolicy::refuse, CreateMode::createNew);
  SystemCallFaults faults;
  // The three plans fall on three writes in a row: the first passes on 3 of the 10 bytes, the
  // second is interrupted and repeated, and the third finds the disk full.
  faults.shortenWrite(3);
  faults.fail(Call::write, EINTR, 2);
  faults.fail(Call::write, ENOSPC, 3);
  std::size_t written = 0;
  FileSystemError failure = failureOf([&] { file->writeAll("0123456789", 10, written); });
  EXPECT_EQ(failure.number(), error::deviceIoError);
  EXPECT_EQ(std::string_view(failure.call()), "write");
  EXPECT_EQ(failure.systemError(), ENOSPC);
  // Only the first write put bytes into the file; the two that failed add nothing to the count.
  EXPECT_EQ(written, 3u);
  // The plans are used up, so this write reaches the disk. It starts with the byte at index 3,
  // where the count says the first attempt ended, and the whole text must come out without a gap
  // or a repeat.
  file->writeAll("3456789", 7, written);
  file->close();
  EXPECT_EQ(fileBytes(directory / "a.tmp"), "0123456789");
}

TEST(PosixCurrentDirectoryTest, IsTheAbsolutePath) {
  TemporaryDirectory directory;
  PosixFileSystem files;
  // Compared with what the standard library reports, since a failure in `currentDirectory` would
  // show only as an empty string.
  EXPECT_EQ(files.currentDirectory(), std::filesystem::current_path().string());
  EXPECT_EQ(files.currentDirectory().front(), '/');
}

TEST(FileErrorTest, ErrnoToErrorNumber) {
  // ENOSPC, EIO and EDQUOT have no case of their own in `errorForErrno`, so they check its
  // default.
  const struct {
    int errnum;
    int number;
  } cases[] = {
      {ENOENT, error::fileNotFound},         {EACCES, error::permissionDenied},
      {EPERM, error::permissionDenied},      {EROFS, error::permissionDenied},
      {ELOOP, error::pathFileAccessError},   {EISDIR, error::pathFileAccessError},
      {ENOTDIR, error::pathFileAccessError}, {EBUSY, error::pathFileAccessError},
      {ENAMETOOLONG, error::badFileName},    {ENOSPC, error::deviceIoError},
      {EIO, error::deviceIoError},           {EDQUOT, error::deviceIoError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorForErrno(c.errnum), c.number) << c.errnum;
  }
}

}  // namespace
}  // namespace mevrak
