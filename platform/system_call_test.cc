/*
 * Drives the `sys::` wrappers on real pipes, files and signals while `faults` makes chosen calls
 * fail or write short. A test plans its faults, makes the wrapped call, then checks the result,
 * often along with `faults.count`, which tells a repeated call from a single one. Files, links and
 * the pipe are set up with plain `::` functions, apart from the wrappers being tested.
 */
#include "platform/system_call.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/test_kit.h"
#include "platform/fake_system_calls.h"

namespace mevrak {
namespace {

class SystemCallTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(pipeEnds), 0); }
  void TearDown() override {
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
  }

  int file(const std::string& name) {
    int fd = ::open((directory / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // EXPECT rather than ASSERT, whose bare `return` does not compile in a function that returns a
    // value. The caller closes the descriptor.
    EXPECT_GE(fd, 0);
    return fd;
  }

  TemporaryDirectory directory{TemporaryDirectory::Enter::no};
  int pipeEnds[2] = {-1, -1};
  SystemCallFaults faults;
};

TEST_F(SystemCallTest, AnInterruptedCallIsMadeAgain) {
  // With bytes already waiting, the repeated poll finds its one ready descriptor even with a
  // timeout of zero.
  ASSERT_EQ(::write(pipeEnds[1], "key", 3), 3);
  faults.fail(Call::poll, EINTR);
  pollfd ready{pipeEnds[0], POLLIN, 0};
  SystemResult<int> polled = sys::poll(&ready, 1, 0);
  ASSERT_TRUE(polled);
  EXPECT_EQ(polled.value(), 1);
  EXPECT_EQ(faults.count(Call::poll), 2);

  faults.fail(Call::read, EINTR);
  // The last argument picks which call fails: the first and second reads are interrupted and the
  // third gets "key", hence the count of 3.
  faults.fail(Call::read, EINTR, 2);
  char bytes[8];
  SystemResult<std::size_t> got = sys::read(pipeEnds[0], bytes, sizeof bytes);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string_view(bytes, got.value()), "key");
  EXPECT_EQ(faults.count(Call::read), 3);
}

TEST_F(SystemCallTest, AFailureKeepsTheCallsNameAndErrno) {
  const std::string path = directory / "a.tmp";
  ::close(file("a.tmp"));
  struct Case {
    Call call;
    int errorCode;
    const char* name;
    // A function pointer, so that the loop can plan the fault first and only then make the call
    // meant to meet it.
    SystemError (*make)(const std::string& path);
  } cases[] = {
      {Call::open, EACCES, "open",
       [](const std::string& at) { return sys::open(at.c_str(), O_RDONLY).error(); }},
      {Call::unlink, EIO, "unlink", [](const std::string& at) { return sys::unlink(at.c_str()).error(); }},
      {Call::rename, ENOSPC, "rename",
       [](const std::string& at) { return sys::rename(at.c_str(), (at + ".new").c_str()).error(); }},
  };
  for (const Case& c : cases) {
    faults.fail(c.call, c.errorCode);
    SystemError failure = c.make(path);
    ASSERT_NE(failure.call, nullptr) << c.name;
    EXPECT_EQ(std::string_view(failure.call), c.name);
    EXPECT_EQ(failure.code, c.errorCode) << c.name;
  }
  EXPECT_TRUE(std::filesystem::exists(path)) << "the failed calls did nothing";

  int fd = file("b.tmp");
  faults.fail(Call::fsync, EIO);
  EXPECT_EQ(sys::fsync(fd).errorCode(), EIO);
  EXPECT_TRUE(sys::fsync(fd)) << "only the planned call fails";
  ::close(fd);
}

TEST_F(SystemCallTest, WriteAllGoesOnAfterShortAndInterruptedWritesAndWritesEachByteOnce) {
  int fd = file("whole.tmp");
  faults.shortenWrite(3);
  faults.fail(Call::write, EINTR, 2);
  // Four writes carry the ten bytes: the first takes 3, the second is interrupted and takes none,
  // the third takes 1 and the fourth the remaining 6. Going on from a wrong offset would show in
  // the file's bytes.
  faults.shortenWrite(1, 3);
  std::size_t written = 0;
  SystemResult<void> wrote = sys::writeAll(fd, "0123456789", 10, &written);
  ::close(fd);
  EXPECT_TRUE(wrote);
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(faults.count(Call::write), 4);
  EXPECT_EQ(fileBytes(directory / "whole.tmp"), "0123456789");
}

TEST_F(SystemCallTest, WriteAllStopsAtAFullDiskAndCountsWhatWentOut) {
  int fd = file("full.tmp");
  faults.shortenWrite(4);
  faults.fail(Call::write, ENOSPC, 2);
  std::size_t written = 0;
  SystemResult<void> wrote = sys::writeAll(fd, "0123456789", 10, &written);
  ::close(fd);
  ASSERT_FALSE(wrote);
  EXPECT_EQ(std::string_view(wrote.error().call), "write");
  EXPECT_EQ(wrote.errorCode(), ENOSPC);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(fileBytes(directory / "full.tmp"), "0123");
}

TEST_F(SystemCallTest, CloseIsNotMadeAgainWhenInterrupted) {
  int fd = file("c.tmp");
  // Linux frees the descriptor even when close reports EINTR, so a second close could hit one that
  // another thread has just opened under the same number.
  faults.fail(Call::close, EINTR);
  EXPECT_TRUE(sys::close(fd));
  EXPECT_EQ(faults.count(Call::close), 1);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is gone";
}

TEST_F(SystemCallTest, ACanonicalPathFollowsLinksAndAMissingOneIsAFailure) {
  ::close(file("port"));
  const std::string link = directory / "by-id";
  ASSERT_EQ(::symlink((directory / "port").c_str(), link.c_str()), 0);
  // The link leads to a regular file, so `..` after it has no directory to start from. Merely
  // shortening the text would turn this path into the link itself and succeed.
  SystemResult<std::string> resolved = sys::canonicalPath((link + "/../by-id").c_str());
  EXPECT_FALSE(resolved) << "a file is no folder to go through";
  resolved = sys::canonicalPath(link.c_str());
  ASSERT_TRUE(resolved) << resolved.errorCode();
  EXPECT_EQ(resolved.value(), std::filesystem::canonical(directory / "port").string());
  SystemResult<std::string> missing = sys::canonicalPath((directory / "gone").c_str());
  ASSERT_FALSE(missing);
  EXPECT_STREQ(missing.error().call, "realpath");
  EXPECT_EQ(missing.errorCode(), ENOENT);
}

TEST_F(SystemCallTest, SignalAndThreadCallsKeepTheirOwnFailureConvention) {
  // sigaction, raise and sigaltstack say theirs in errno, pthread_join returns it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  stack_t tooSmall{};
  tooSmall.ss_sp = pipeEnds;
  tooSmall.ss_size = 1;
  // These calls run while the table is built, and each is refused for its argument: SIGKILL's
  // action cannot be changed, the signal number is past the last one, one byte is too small for a
  // signal stack, and a thread cannot join itself.
  struct Case {
    const char* name;
    int errorCode;
    SystemError failure;
  } cases[] = {
      {"sigaction", EINVAL, sys::setSignalAction(SIGKILL, ignore).error()},
      {"raise", EINVAL, sys::raiseSignal(SIGRTMAX + 1).error()},
      {"sigaltstack", ENOMEM, sys::setSignalStack(tooSmall).error()},
      {"pthread_join", EDEADLK, sys::joinThread(pthread_self()).error()},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.failure.call, nullptr) << c.name;
    EXPECT_STREQ(c.failure.call, c.name);
    EXPECT_EQ(c.failure.code, c.errorCode) << c.name;
  }
}

TEST_F(SystemCallTest, TheCreationMaskIsLeftAsItWasAndAPipeIsNoTerminal) {
  mode_t before = ::umask(027);
  EXPECT_EQ(sys::creationMask(), 027u);
  // umask can only be read by setting it, so this call both shows the mask that `creationMask`
  // left and puts the process's own back.
  EXPECT_EQ(::umask(before), 027u);
  EXPECT_FALSE(sys::isTerminal(pipeEnds[0]));
  EXPECT_FALSE(sys::isTerminal(-1));
}

}  // namespace
}  // namespace mevrak
