/*
 * Joins two source files into a results file in a real directory and checks the bytes, the error
 * number and the names left behind. The fixture builds a header and a long block of samples; the
 * tests plant them, arrange an odd target or a failing call through SystemCallFaults, join, then
 * read the directory back. The fault ordinals count system calls, so they follow the order of
 * steps in joinFiles: a step added, dropped or moved there changes which call a case hits.
 */
#include "results/file_join.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/numbered_error.h"
#include "core/test_kit.h"
#include "platform/fake_system_calls.h"
#include "platform/files/posix_file_system.h"

namespace mevrak {
namespace {

class FileJoinTest : public ::testing::Test {
 protected:
  // 9000 lines of 11 bytes make 99,000 bytes, so copyInto gets 65,536, then 33,464, then the 0
  // that ends its loop.
  FileJoinTest() {
    // More than one read of the copy's buffer.
    for (int line = 0; line < 9000; ++line) samples += "   " + std::to_string(line % 10) + ".0000\r\n";
  }

  /// The run's two files and an earlier results file.
  void plantFiles() {
    std::ofstream(directory / "dmm2.tmp", std::ios::binary) << header;
    std::ofstream(directory / "dmm1.tmp", std::ios::binary) << samples;
    std::ofstream(directory / "MEVRAK.TXT", std::ios::binary) << "earlier";
  }

  void join() {
    joinFiles(files, {directory / "dmm2.tmp", directory / "dmm1.tmp"}, directory / "MEVRAK.TXT");
  }

  /// Names in the directory other than the three planted ones.
  std::vector<std::string> strayNames() {
    // A join's temporary file would show up here under its .mevrak-join- name, so an empty result
    // proves that the rename or TemporaryName took it away.
    std::vector<std::string> stray;
    for (const std::string& name : files.list(directory.path().string())) {
      if (name != "dmm1.tmp" && name != "dmm2.tmp" && name != "MEVRAK.TXT") stray.push_back(name);
    }
    return stray;
  }

  TemporaryDirectory directory{TemporaryDirectory::Enter::no};
  PosixFileSystem files;
  const std::string header = "\"0.96\",\"TEKTRONIX,THS720P\"\r\nReserved3\r\n";
  std::string samples;
};

TEST_F(FileJoinTest, TheTargetHoldsTheSourcesInOrderAndNothingElseIsLeft) {
  plantFiles();
  join();
  EXPECT_EQ(fileBytes(directory / "MEVRAK.TXT"), header + samples);
  EXPECT_EQ(fileBytes(directory / "dmm1.tmp"), samples);
  EXPECT_EQ(strayNames(), std::vector<std::string>{});
}

TEST_F(FileJoinTest, WhatIsNoRegularFileAtTheTargetIsNeverReplaced) {
  // Planted after the run checked the name: a FIFO, or a link to a file elsewhere.
  std::ofstream(directory / "victim") << "precious";
  std::ofstream(directory / "dmm2.tmp", std::ios::binary) << header;
  std::ofstream(directory / "dmm1.tmp", std::ios::binary) << samples;
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a symbolic link");
    // On the first pass nothing is there, which remove accepts; on the second it clears the FIFO
    // away so that the link can be made.
    std::filesystem::remove(directory / "MEVRAK.TXT");
    if (fifo) {
      ASSERT_EQ(::mkfifo((directory / "MEVRAK.TXT").c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("victim", directory / "MEVRAK.TXT");
    }
    EXPECT_THROW(join(), NotRegularFileError);
    EXPECT_EQ(fifo, std::filesystem::is_fifo(directory / "MEVRAK.TXT"));
    EXPECT_EQ(!fifo, std::filesystem::is_symlink(directory / "MEVRAK.TXT"));
    EXPECT_EQ(fileBytes(directory / "victim"), "precious");
    std::vector<std::string> stray = strayNames();
    EXPECT_EQ(stray, std::vector<std::string>{"victim"});
  }
}

// The names are refused before a temporary file is made. The empty one has to be caught by
// isBadFileName, which runs first, since back() on an empty string is undefined.
TEST_F(FileJoinTest, BadTargetNamesAre64) {
  plantFiles();
  for (const std::string& target : {directory / "A<B.TXT", directory / "", std::string()}) {
    EXPECT_EQ(errorOf([&] { joinFiles(files, {directory / "dmm1.tmp"}, target); }), error::badFileName)
        << target;
  }
  EXPECT_EQ(strayNames(), std::vector<std::string>{});
}

TEST_F(FileJoinTest, InterruptionsAndShortWritesLoseAndDoubleNoByte) {
  plantFiles();
  SystemCallFaults faults;
  faults.fail(Call::open, EINTR, 2);
  faults.fail(Call::read, EINTR);
  // The first write takes 1 byte of the 39-byte header and the next is interrupted: the copy has
  // to go on at the second byte, neither repeating the first nor skipping one.
  faults.shortenWrite(1);
  faults.fail(Call::write, EINTR, 2);
  faults.shortenWrite(4000, 3);
  faults.fail(Call::fsync, EINTR);
  faults.fail(Call::rename, EINTR);
  join();
  EXPECT_EQ(fileBytes(directory / "MEVRAK.TXT"), header + samples);
  EXPECT_EQ(strayNames(), std::vector<std::string>{});
}

// Reads count across both sources: dmm2.tmp takes one for its bytes and one for its end, so read 3
// is the first of dmm1.tmp. Sync 1 is the temporary file's, sync 2 the directory's before the
// rename. EISDIR has to be injected, because a directory already at the target is stopped by the
// kind check before the rename.
TEST_F(FileJoinTest, ARefusalBeforeTheRenameLeavesTheEarlierFileAndNoTemporary) {
  const struct {
    const char* what;
    std::function<void(SystemCallFaults&)> plan;
    int number;
  } cases[] = {
      {"no room to make the file", [](SystemCallFaults& f) { f.fail(Call::mkostemp, ENOSPC); },
       error::deviceIoError},
      {"a source without access", [](SystemCallFaults& f) { f.fail(Call::open, EACCES, 2); },
       error::permissionDenied},
      {"disk full in the copy", [](SystemCallFaults& f) { f.fail(Call::write, ENOSPC); },
       error::deviceIoError},
      {"disk full after a short write",
       [](SystemCallFaults& f) {
         f.shortenWrite(10);
         f.fail(Call::write, ENOSPC, 2);
       },
       error::deviceIoError},
      {"a read error in the second source", [](SystemCallFaults& f) { f.fail(Call::read, EIO, 3); },
       error::deviceIoError},
      {"the file's sync refused", [](SystemCallFaults& f) { f.fail(Call::fsync, ENOSPC); },
       error::deviceIoError},
      {"the directory's sync refused", [](SystemCallFaults& f) { f.fail(Call::fsync, EIO, 2); },
       error::deviceIoError},
      {"the rename refused", [](SystemCallFaults& f) { f.fail(Call::rename, ENOSPC); }, error::deviceIoError},
      {"the rename onto a directory", [](SystemCallFaults& f) { f.fail(Call::rename, EISDIR); },
       error::pathFileAccessError},
  };
  for (const auto& c : cases) {
    plantFiles();
    SystemCallFaults faults;
    c.plan(faults);
    EXPECT_EQ(errorOf([&] { join(); }), c.number) << c.what;
    EXPECT_EQ(fileBytes(directory / "MEVRAK.TXT"), "earlier") << c.what;
    EXPECT_EQ(fileBytes(directory / "dmm2.tmp"), header) << c.what;
    EXPECT_EQ(fileBytes(directory / "dmm1.tmp"), samples) << c.what;
    EXPECT_EQ(strayNames(), std::vector<std::string>{}) << c.what;
  }
}

// The third sync is the directory's after the rename, too late to go back: the caller gets an
// error although the target already holds the new bytes.
TEST_F(FileJoinTest, ASyncRefusedAfterTheRenameIs57WithTheTargetWhole) {
  plantFiles();
  SystemCallFaults faults;
  faults.fail(Call::fsync, EIO, 3);
  EXPECT_EQ(errorOf([&] { join(); }), error::deviceIoError);
  EXPECT_EQ(fileBytes(directory / "MEVRAK.TXT"), header + samples);
  EXPECT_EQ(strayNames(), std::vector<std::string>{});
}

}  // namespace
}  // namespace mevrak
