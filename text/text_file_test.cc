/*
 * Exercises the text file against a real directory, comparing the bytes on disk at chosen moments
 * with what has been written so far. Reading the file while it is still open shows what the buffer
 * holds back. The first fixture runs on the plain POSIX file system; the second adds planned
 * failures of system calls and checks both the error number and the bytes left behind. errorOf
 * gives the number of the raised error, or 0 for none, so success and failure are checked the same
 * way.
 */
#include "text/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/numbered_error.h"
#include "core/test_kit.h"
#include "platform/fake_system_calls.h"
#include "platform/files/posix_file_system.h"

namespace mevrak {
namespace {

/// A fresh directory per test, removed with everything in it afterwards.
class TextFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return temporary / name; }

  /// The bytes on disk right now.
  std::string onDisk(const std::string& name) const { return fileBytes(path(name)); }

  // The stream is a temporary, so the file is written and closed by the end of the statement.
  void plant(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  TemporaryDirectory temporary{TemporaryDirectory::Enter::no};
  PosixFileSystem files;
};

TEST_F(TextFileTest, LinesEndCrLfWithoutWidthLimitAndNothingAddedAtClose) {
  TextFile file = TextFile::create(files, path("dmm2.tmp"), LinkPolicy::refuse, LineSync::whenBufferFull);
  // 3000 bytes overrun the 512-byte buffer several times, so a byte lost or added between blocks
  // would show.
  const std::string longLine(3000, 'x');
  file.write("\"0.96\"");
  file.endLine();
  file.write(longLine);
  file.endLine();
  file.write("open");
  file.close();
  EXPECT_EQ(onDisk("dmm2.tmp"), "\"0.96\"\r\n" + longLine + "\r\nopen");

  TextFile ended = TextFile::create(files, path("ended.tmp"), LinkPolicy::refuse, LineSync::whenBufferFull);
  ended.write("1");
  ended.endLine();
  ended.close();
  EXPECT_EQ(onDisk("ended.tmp"), "1\r\n");  // last byte the line feed, no byte 26
}

TEST_F(TextFileTest, CreatingNewRefusesAnythingAtTheName) {
  plant("victim", "precious");
  plant("dmm1.tmp", "readings of an earlier run\r\n");
  // Both links lead to victim, so emptying the file through either name would destroy its bytes;
  // the check on victim below would show it.
  ASSERT_EQ(::link(path("victim").c_str(), path("hard.tmp").c_str()), 0);
  // A relative target is resolved from the link's own directory, so this one points at the planted
  // victim.
  std::filesystem::create_symlink("victim", path("soft.tmp"));
  for (const char* name : {"dmm1.tmp", "hard.tmp", "soft.tmp"}) {
    EXPECT_EQ(errorOf([&] {
                TextFile::create(files, path(name), LinkPolicy::refuse, LineSync::everyLine,
                                 CreateMode::createNew);
              }),
              error::pathFileAccessError)
        << name;
  }
  EXPECT_EQ(onDisk("victim"), "precious");
  EXPECT_EQ(onDisk("dmm1.tmp"), "readings of an earlier run\r\n");
}

TEST_F(TextFileTest, CreatingEmptiesAnExistingFile) {
  plant("dmm1.tmp", "readings of an earlier run\r\n");
  TextFile file = TextFile::create(files, path("dmm1.tmp"), LinkPolicy::refuse, LineSync::whenBufferFull);
  // The old bytes go at creation, before anything is written.
  EXPECT_EQ(onDisk("dmm1.tmp"), "");
  file.write("new");
  file.close();
  EXPECT_EQ(onDisk("dmm1.tmp"), "new");
}

TEST_F(TextFileTest, BytesReachTheDiskInBlocksOf512) {
  TextFile file = TextFile::create(files, path("dmm2.tmp"), LinkPolicy::refuse, LineSync::whenBufferFull);
  file.write(std::string(500, 'a'));
  file.endLine();
  file.write(std::string(9, 'b'));
  EXPECT_EQ(onDisk("dmm2.tmp").size(), 0u);  // 511 bytes held
  // The 512th byte fills the buffer, and write passes a full buffer on before it returns.
  file.write("c");
  EXPECT_EQ(onDisk("dmm2.tmp").size(), 512u);
  // 1100 is two blocks of 512 and 76 over: the file grows from 512 to 1536 bytes, and the 76 wait
  // for close.
  file.write(std::string(1100, 'd'));
  EXPECT_EQ(onDisk("dmm2.tmp").size(), 1536u);
  file.write("e");
  file.close();
  EXPECT_EQ(onDisk("dmm2.tmp"),
            std::string(500, 'a') + "\r\n" + std::string(9, 'b') + "c" + std::string(1100, 'd') + "e");
}

TEST_F(TextFileTest, EveryLineIsOnDiskAtItsEnd) {
  TextFile file = TextFile::create(files, path("dmm1.tmp"), LinkPolicy::refuse, LineSync::everyLine);
  // Even with everyLine, part of a line stays in the buffer until endLine.
  file.write("   1.2340");
  EXPECT_EQ(onDisk("dmm1.tmp"), "");
  file.endLine();
  EXPECT_EQ(onDisk("dmm1.tmp"), "   1.2340\r\n");
  file.write("  -0.5000");
  file.endLine();
  EXPECT_EQ(onDisk("dmm1.tmp"), "   1.2340\r\n  -0.5000\r\n");
}

TEST_F(TextFileTest, DestructorAndMoveKeepTheBufferedBytes) {
  {
    TextFile file = TextFile::create(files, path("a.tmp"), LinkPolicy::refuse, LineSync::whenBufferFull);
    file.write("held");
    // moved is declared last and so destroyed first, which writes out both pieces. file has no
    // handle by then, and its destructor does nothing.
    TextFile moved = std::move(file);
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(moved.isOpen());
    moved.write(" and more");
  }
  EXPECT_EQ(onDisk("a.tmp"), "held and more");
}

TEST_F(TextFileTest, CloseTwiceIsHarmlessAndWritingAfterCloseIsBadFileNumber) {
  TextFile file = TextFile::create(files, path("a.tmp"), LinkPolicy::refuse, LineSync::whenBufferFull);
  file.write("x");
  file.close();
  file.close();
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(errorOf([&] { file.write("y"); }), error::badFileNumber);
  EXPECT_EQ(onDisk("a.tmp"), "x");
}

TEST_F(TextFileTest, RefusesAPlantedLinkButCanFollowOne) {
  plant("target", "precious");
  ASSERT_EQ(::symlink(path("target").c_str(), path("dmm1.tmp").c_str()), 0);
  EXPECT_EQ(
      errorOf([&] { TextFile::create(files, path("dmm1.tmp"), LinkPolicy::refuse, LineSync::everyLine); }),
      error::pathFileAccessError);
  EXPECT_EQ(onDisk("target"), "precious");

  // The same link is accepted under the other policy, and its target is emptied and rewritten.
  TextFile followed = TextFile::create(files, path("dmm1.tmp"), LinkPolicy::follow, LineSync::whenBufferFull);
  followed.write("through");
  followed.close();
  EXPECT_EQ(onDisk("target"), "through");
}

TEST_F(TextFileTest, CreateErrorNumbers) {
  auto createError = [&](const std::string& name) {
    return errorOf([&] { TextFile::create(files, name, LinkPolicy::refuse, LineSync::whenBufferFull); });
  };
  EXPECT_EQ(createError(path("no-such-dir/dmm1.tmp")), error::pathFileAccessError);
  EXPECT_EQ(createError(temporary.path().string()), error::pathFileAccessError);
  EXPECT_EQ(createError(path("a<b")), error::badFileName);
  EXPECT_EQ(createError(""), error::badFileName);
  // 300 letters pass isBadFileName; the number comes from the system's refusal of a name over its
  // length limit, 255 bytes on common Linux file systems.
  EXPECT_EQ(createError(path(std::string(300, 'n'))), error::badFileName);
  EXPECT_EQ(onDisk("a<b"), "");  // refused before the system saw it
}

TEST_F(TextFileTest, NoAccessIsPermissionDenied) {
  // Root passes every permission check, so the attempt runs in a child that has given up root.
  ASSERT_EQ(::mkdir(path("locked").c_str(), 0500), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which runs no destructors or exit handlers, so the temporary
  // directory is left for the parent to remove.
  if (child == 0) {
    // The group goes first, because a process that has given up root may no longer change it.
    // Status 1 marks a failure to give up root and differs from the expected 70.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
    ::_exit(errorOf(
        [&] { TextFile::create(files, path("locked/a.tmp"), LinkPolicy::refuse, LineSync::everyLine); }));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), error::permissionDenied);
}

TEST_F(TextFileTest, DeleteByExactName) {
  plant("MEVRAK.TXT", "old");
  // A longer name with the same beginning must survive the deletion.
  plant("MEVRAK.TXT.bak", "keep");
  deleteFile(files, path("MEVRAK.TXT"));
  EXPECT_FALSE(std::filesystem::exists(path("MEVRAK.TXT")));
  EXPECT_EQ(onDisk("MEVRAK.TXT.bak"), "keep");

  plant("target", "kept");
  ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
  deleteFile(files, path("link"));
  // is_symlink looks at the link itself, where exists would follow it to the target.
  EXPECT_FALSE(std::filesystem::is_symlink(path("link")));
  EXPECT_EQ(onDisk("target"), "kept");
}

TEST_F(TextFileTest, DeleteErrorNumbers) {
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
  EXPECT_EQ(errorOf([&] { deleteFile(files, path("MEVRAK.TXT")); }), error::fileNotFound);
  EXPECT_EQ(errorOf([&] { deleteFile(files, path("sub")); }), error::pathFileAccessError);
  // The bar gets this name refused; a star alone is allowed, as the test of names below shows.
  EXPECT_EQ(errorOf([&] { deleteFile(files, path("*.TXT|x")); }), error::badFileName);
  EXPECT_TRUE(std::filesystem::exists(path("sub")));
}

/// Failures put in the way of the system calls under the text file.
class TextFileFaultTest : public TextFileTest {
 protected:
  SystemCallFaults faults;
};

TEST_F(TextFileFaultTest, InterruptedAndShortWritesLoseAndDoubleNoByte) {
  TextFile file = TextFile::create(files, path("dmm2.tmp"), LinkPolicy::refuse, LineSync::whenBufferFull);
  // The first block of 512 goes out as 100 bytes, an interruption, 7 bytes and then the remaining
  // 405.
  faults.shortenWrite(100);
  faults.fail(Call::write, EINTR, 2);
  faults.shortenWrite(7, 3);
  std::string bytes;
  // Ten lines of 11 bytes and fifty of 12 make 710: one full block, and 198 bytes left for close.
  for (int line = 0; line < 60; ++line) bytes += "reading " + std::to_string(line) + "\r\n";
  file.write(bytes);
  file.close();
  EXPECT_EQ(onDisk("dmm2.tmp"), bytes);
  // Four calls for the first block and one for the rest make five.
  EXPECT_GT(faults.count(Call::write), 4);
}

TEST_F(TextFileFaultTest, AFullDiskIs57AndTheUnwrittenBytesWaitForTheNextTry) {
  TextFile file = TextFile::create(files, path("dmm2.tmp"), LinkPolicy::refuse, LineSync::whenBufferFull);
  const std::string block(TextFile::kBufferSize, 'a');
  // The first write takes 200 bytes and the second is refused, so the failure falls inside the
  // block.
  faults.shortenWrite(200);
  faults.fail(Call::write, ENOSPC, 2);
  EXPECT_EQ(errorOf([&] { file.write(block); }), error::deviceIoError);
  EXPECT_EQ(onDisk("dmm2.tmp"), std::string(200, 'a'));
  // 312 bytes of the block are still held; this one makes 313, and close sends them all.
  file.write("b");
  file.close();
  EXPECT_EQ(onDisk("dmm2.tmp"), block + "b");
}

TEST_F(TextFileFaultTest, ALineSyncRefusedByTheDiskIs57AndTheLineIsOnDiskOnce) {
  // An interrupted sync, or one the file does not support (EINVAL, EROFS), is expected to pass
  // without an error; EIO and ENOSPC are raised.
  const struct {
    int errnum;
    int number;
  } cases[] = {
      {EINTR, 0}, {EINVAL, 0}, {EROFS, 0}, {EIO, error::deviceIoError}, {ENOSPC, error::deviceIoError},
  };
  for (const auto& c : cases) {
    TextFile file = TextFile::create(files, path("dmm1.tmp"), LinkPolicy::refuse, LineSync::everyLine);
    file.write("   1.2340");
    faults.fail(Call::fdatasync, c.errnum);
    // The line has left the buffer before the sync is tried, so a failed sync leaves nothing to be
    // written a second time.
    EXPECT_EQ(errorOf([&] { file.endLine(); }), c.number) << c.errnum;
    file.write("   2.0000");
    file.endLine();
    file.close();
    EXPECT_EQ(onDisk("dmm1.tmp"), "   1.2340\r\n   2.0000\r\n") << c.errnum;
  }
}

TEST_F(TextFileFaultTest, AWholeLineIsOnDiskWholeOrNotAtAll) {
  const struct {
    const char* what;
    std::function<void(SystemCallFaults&)> plan;
  } cases[] = {
      {"disk full before the line", [](SystemCallFaults& f) { f.fail(Call::write, ENOSPC); }},
      {"disk full within the line",
       [](SystemCallFaults& f) {
         f.shortenWrite(4);
         f.fail(Call::write, ENOSPC, 2);
       }},
      {"the sync refused", [](SystemCallFaults& f) { f.fail(Call::fdatasync, EIO); }},
  };
  for (const auto& c : cases) {
    TextFile file = TextFile::create(files, path("dmm1.tmp"), LinkPolicy::refuse, LineSync::everyLine,
                                     CreateMode::createOrEmpty);
    // Nine characters and the line end make 11 bytes, so the next line starts at 11.
    file.writeWholeLine("   1.0000");
    // Planned only now, so that the first line goes through. The failure then finds 0, 4 or 11
    // bytes of the second line in the file; in the last two cases it is cut back to 11.
    c.plan(faults);
    EXPECT_EQ(errorOf([&] { file.writeWholeLine("   2.0000"); }), error::deviceIoError) << c.what;
    EXPECT_EQ(onDisk("dmm1.tmp"), "   1.0000\r\n") << c.what;
    // A further line shows that the counts were put back too: it must follow the first one
    // directly.
    file.writeWholeLine("   3.0000");
    file.close();
    EXPECT_EQ(onDisk("dmm1.tmp"), "   1.0000\r\n   3.0000\r\n") << c.what;
  }
}

TEST_F(TextFileFaultTest, AFailedCloseIs57AndStillReleasesTheFile) {
  TextFile file = TextFile::create(files, path("a.tmp"), LinkPolicy::refuse, LineSync::whenBufferFull);
  file.write("held");
  // The buffer is written before the handle is closed, so the text is on disk although the close
  // fails.
  faults.fail(Call::close, EIO);
  EXPECT_EQ(errorOf([&] { file.close(); }), error::deviceIoError);
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(onDisk("a.tmp"), "held");

  TextFile interrupted = TextFile::create(files, path("b.tmp"), LinkPolicy::refuse, LineSync::whenBufferFull);
  // On Linux the descriptor is already released when close is interrupted, so this counts as done.
  faults.fail(Call::close, EINTR);
  EXPECT_EQ(errorOf([&] { interrupted.close(); }), 0);
}

TEST_F(TextFileFaultTest, ADeleteRefusedByTheDiskIs57) {
  plant("dmm1.tmp", "x");
  faults.fail(Call::unlink, EIO);
  EXPECT_EQ(errorOf([&] { deleteFile(files, path("dmm1.tmp")); }), error::deviceIoError);
  // An interrupted unlink is not reported, and the file must be gone afterwards.
  faults.fail(Call::unlink, EINTR);
  EXPECT_EQ(errorOf([&] { deleteFile(files, path("dmm1.tmp")); }), 0);
  EXPECT_FALSE(std::filesystem::exists(path("dmm1.tmp")));
}

TEST(FileNameTest, RefusedCharacters) {
  // The literal is split after \x1f because b is a hex digit and would be read as part of the
  // escape.
  for (const char* bad :
       {"a\"b", "a+b", "a,b", "a:b", "a;b", "a<b", "a=b", "a>b", "a[b", "a]b", "a|b", "a\tb",
        "a\x1f"
        "b",
        ""}) {
    EXPECT_TRUE(isBadFileName(bad)) << bad;
  }
  for (const char* good : {"MEVRAK.TXT", "dmm1.tmp", "/tmp/run 1/OUT.TXT", "a\\b", "a*b", "~x"}) {
    EXPECT_FALSE(isBadFileName(good)) << good;
  }
  // With the length given, the string keeps its zero byte; a plain literal would end before it and
  // pass as a good name.
  EXPECT_TRUE(isBadFileName(std::string("a\0b", 3)));
}

TEST(FullDiskTest, FailingWritesRaiseDeviceIoError) {
  PosixFileSystem files;
  // /dev/full opens like a file and refuses writes with ENOSPC, which gives a full disk without
  // any planned fault.
  TextFile buffered = TextFile::create(files, "/dev/full", LinkPolicy::follow, LineSync::whenBufferFull);
  buffered.write(std::string(100, 'x'));  // still in the buffer
  // 100 and 412 bytes fill the buffer exactly, which forces the first write.
  EXPECT_EQ(errorOf([&] { buffered.write(std::string(412, 'x')); }), error::deviceIoError);
  EXPECT_EQ(errorOf([&] { buffered.close(); }), error::deviceIoError);  // the held bytes are tried again
  EXPECT_FALSE(buffered.isOpen());
  EXPECT_EQ(errorOf([&] { buffered.close(); }), 0);

  TextFile synced = TextFile::create(files, "/dev/full", LinkPolicy::follow, LineSync::everyLine);
  synced.write("   1.0000");
  EXPECT_EQ(errorOf([&] { synced.endLine(); }), error::deviceIoError);
}

}  // namespace
}  // namespace mevrak
