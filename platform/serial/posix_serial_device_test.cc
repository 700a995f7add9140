/*
 * Runs the serial device and the line above it against real pseudo-terminals. The fixture names
 * the slave in the variable of port 1 and plays the instrument at the master, so opening, raw
 * mode, replies, hang-ups and waits go through the kernel. Tests that need no instrument point the
 * port variables at unusable paths or check how paths are chosen. Environment variables and
 * standard error are shared by the process, so helpers change them and put them back.
 */
#include "platform/serial/posix_serial_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "core/numbered_error.h"
#include "core/test_kit.h"
#include "link/serial_line.h"
#include "platform/clocks/posix_tick_clock.h"
#include "platform/clocks/wakeup.h"

namespace mevrak {
namespace {

/// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The old value is copied because the text getenv returns may be overwritten by the setenv
    // that follows.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    // A variable that did not exist before is removed, not set to empty, since the code under test
    // treats the two differently.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

/// What the action wrote on standard error.
template <class Action>
std::string standardErrorOf(Action&& action) {
  int pipeEnds[2];
  EXPECT_EQ(::pipe(pipeEnds), 0);
  int saved = ::dup(STDERR_FILENO);
  ::dup2(pipeEnds[1], STDERR_FILENO);
  ::close(pipeEnds[1]);
  // The pipe is read only after the action has ended, so what it writes must fit in the pipe's
  // buffer.
  action();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  char buffer[256];
  // Restoring standard error closed the last write end, so the read returns 0 after the text
  // instead of blocking.
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);
  return text;
}

/// A pseudo-terminal whose slave stands as port 1; the test is the instrument at the master.
class PseudoTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    port_.emplace("MEVRAK_COM1", name);
  }
  void TearDown() override {
    // The line is closed while the master is still open, so the receive thread stops on request
    // and not through a hang-up.
    line.closeSerialLine();
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }

  /// Up to `count` bytes from the master, waiting at most two seconds for them.
  std::string readMaster(std::size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
      pollfd watched{master_, POLLIN, 0};
      // When nothing comes in time, the bytes so far are returned and the caller's comparison
      // shows what is missing.
      if (::poll(&watched, 1, 2000) <= 0) break;
      char buffer[64];
      // The read is limited to what is still wanted, so bytes beyond `count` stay for the next
      // call.
      ssize_t got = ::read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  void writeMaster(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void hangUp() {
    ::close(master_);
    // The value -1 tells `TearDown` that the master is already closed.
    master_ = -1;
  }

  int master_ = -1;
  int slave_ = -1;
  std::optional<ScopedVariable> port_;
  PosixTickClock clock;
  // The clock, the device and the line are declared in this order because each is built on the
  // ones before it; they are destroyed in reverse.
  PosixSerialDevice device{clock};
  SerialLine line{device, clock};
};

TEST_F(PseudoTerminalTest, OpensRawAt9600WithLinesHighAndSendsTheCommandBytes) {
  ASSERT_EQ(errorOf([&] { line.openSerialLine(1); }), 0);
  EXPECT_EQ(device.modemLines(), modem_line::dataSetReady | modem_line::clearToSend);

  termios mode{};
  // The mode belongs to the terminal and not to one descriptor, so the test's own slave descriptor
  // shows what the device set.
  ASSERT_EQ(::tcgetattr(slave_, &mode), 0);
  EXPECT_EQ(cfgetospeed(&mode), B9600);
  EXPECT_EQ(mode.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(mode.c_iflag & (ICRNL | IXON | INPCK), 0u);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);

  line.sendCommand("*IDN?", Reply::none);
  // Five characters and the closing CR LF make seven bytes. They are spelled out in hexadecimal to
  // show that the LF arrives without any conversion.
  EXPECT_EQ(readMaster(7), "\x2A\x49\x44\x4E\x3F\x0D\x0A");
}

TEST_F(PseudoTerminalTest, APseudoTerminalHasNoModemLinesAndTakesTheWholeCommandAtOnce) {
  ASSERT_EQ(errorOf([&] { line.openSerialLine(1); }), 0);
  EXPECT_FALSE(device.hasModemLines());
  std::size_t accepted = 0;
  const std::uint8_t bytes[] = {'D', 'M', 'M', ':', 'V', 'A', 'L', '?', '\r', '\n'};
  EXPECT_EQ(device.writeSome(bytes, accepted), WriteOutcome::accepted);
  EXPECT_EQ(accepted, sizeof bytes);
  EXPECT_EQ(readMaster(10), "DMM:VAL?\r\n");
  line.sendCommand("*IDN?", Reply::none);
  EXPECT_EQ(readMaster(7), "*IDN?\r\n");
}

TEST_F(PseudoTerminalTest, ReplyWrittenBeforeTheReadIsQueuedAndRead) {
  line.openSerialLine(1);
  writeMaster("TEKTRONIX,THS 720P\r\n");
  std::string reply;
  EXPECT_EQ(errorOf([&] { reply = line.readReply(); }), 0);
  EXPECT_EQ(reply, "TEKTRONIX,THS 720P");
  writeMaster("1.25E0\r");
  EXPECT_EQ(errorOf([&] { reply = line.readReply(); }), 0);
  // The first reply ends at its CR, so the LF after it stays in the queue and becomes the first
  // character of the second reply.
  EXPECT_EQ(reply, "\n1.25E0");
}

TEST_F(PseudoTerminalTest, HangUpFailsTheNextReadAndSendWith57) {
  line.openSerialLine(1);
  hangUp();
  EXPECT_EQ(errorOf([&] { line.readReply(); }), error::deviceIoError);
  EXPECT_EQ(errorOf([&] { line.sendCommand("DMM:VAL?", Reply::none); }), error::deviceIoError);
  // A close after a hang-up must still work without an error.
  EXPECT_EQ(errorOf([&] { line.closeSerialLine(); }), 0);
}

TEST_F(PseudoTerminalTest, WhileStopsMatterAKeyOrTheWakeUpEndsAWaitAndTheWakeUpIsTaken) {
  line.openSerialLine(1);
  Wakeup wakeup;
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  device.setStopWakeSources(wakeup, [&] { return keys[0]; });
  device.wakeForStopRequests(true);
  // Ending before `farAway - 900` means the wait took less than about 100 of its 1000 ticks, so
  // the deadline cannot be what ended it.
  std::uint64_t farAway = clock.now() + 1000;  // about 55 s

  ASSERT_EQ(::write(keys[1], "k", 1), 1);
  device.wait(farAway);
  EXPECT_LT(clock.now(), farAway - 900) << "the key ended the wait";
  char key;
  // The key has to be taken out here. The device leaves it unread, and it would end the second
  // wait before the wake-up was tested.
  ASSERT_EQ(::read(keys[0], &key, 1), 1);

  wakeup.notify();
  device.wait(farAway);
  EXPECT_LT(clock.now(), farAway - 900) << "the wake-up ended the wait";
  pollfd taken{wakeup.descriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&taken, 1, 0), 0) << "and was emptied, so the next wait blocks";
  ::close(keys[0]);
  ::close(keys[1]);
}

TEST_F(PseudoTerminalTest, AHangUpWakesTheProgramAndTheLineOpensAgainQuietlyAtThePathAsNamedNow) {
  line.openSerialLine(1);
  Wakeup wakeup;
  // Watching for stop requests is not switched on here: the receive thread notifies the wake-up at
  // a hang-up in either case.
  device.setStopWakeSources(wakeup, [] { return -1; });
  hangUp();
  pollfd woken{wakeup.descriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&woken, 1, 2000), 1) << "the hang-up wakes the program, between readings too";
  EXPECT_TRUE(line.deviceLost());
  line.releaseLostDevice();
  EXPECT_FALSE(line.isOpen());

  // The old device is gone for good: a try fails without a word.
  int number = -1;
  EXPECT_EQ(standardErrorOf([&] { number = line.reopenWithoutWaiting(); }), "");
  EXPECT_EQ(number, error::deviceUnavailable);

  // The adapter back under another name, which the port's variable now gives.
  int newMaster = -1;
  int newSlave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&newMaster, &newSlave, name, nullptr, nullptr), 0);
  port_.reset();
  port_.emplace("MEVRAK_COM1", name);
  EXPECT_EQ(line.reopenWithoutWaiting(), 0);
  EXPECT_EQ(line.portPath(), name);
  EXPECT_TRUE(line.dataSetReady());
  line.sendCommand("*IDN?", Reply::expected);
  // From here the fixture's master is the new one, so `readMaster` listens there and `TearDown`
  // closes it. The old one was closed by `hangUp`.
  master_ = newMaster;
  EXPECT_EQ(readMaster(7), "*IDN?\r\n");
  line.closeSerialLine();
  ::close(newSlave);
}

TEST_F(PseudoTerminalTest, APortAnotherProgramHoldsIsRefusedWithOneLine) {
  line.openSerialLine(1);
  ASSERT_TRUE(line.isOpen());
  // A second device in the same process is enough for this test, because a flock belongs to each
  // separate open of the file. Whether exclusive mode or the lock turns it away, the number and
  // the message are the same.
  PosixSerialDevice second{clock};
  SerialLine secondLine{second, clock};
  int number = 0;
  std::string message = standardErrorOf([&] { number = errorOf([&] { secondLine.openSerialLine(1); }); });
  EXPECT_EQ(number, error::permissionDenied);
  EXPECT_TRUE(secondLine.portHeldByAnother());
  EXPECT_EQ(message, "mevrak: " + std::string(std::getenv("MEVRAK_COM1")) + ": in use by another program\n");
  line.closeSerialLine();
  // The fixture's slave descriptor keeps the terminal open throughout, so this open also depends
  // on the first device having switched exclusive mode off.
  EXPECT_EQ(errorOf([&] { secondLine.openSerialLine(1); }), 0);
  EXPECT_FALSE(secondLine.portHeldByAnother());
}

TEST(PosixSerialDeviceTest, PortThatIsNoTerminalIsNotPresentWithOneLineOnStandardError) {
  TemporaryDirectory directory(TemporaryDirectory::Enter::no);
  const std::string regularFile = directory / "not-a-tty";
  // A regular file opens without trouble and is refused only by the terminal check, while the
  // missing path in the other case already fails at the open.
  std::ofstream(regularFile) << "";
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"/nonexistent/mevrak-tty", "mevrak: /nonexistent/mevrak-tty: No such file or directory\n"},
      {regularFile, "mevrak: " + regularFile + ": Not a terminal device\n"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.path);
    ScopedVariable port("MEVRAK_COM2", each.path);
    PosixTickClock clock;
    PosixSerialDevice device{clock};
    SerialLine line{device, clock};
    int number = 0;
    std::string message = standardErrorOf([&] { number = errorOf([&] { line.openSerialLine(2); }); });
    EXPECT_EQ(number, error::deviceUnavailable);
    EXPECT_EQ(message, each.message);
    EXPECT_FALSE(line.isOpen());
  }
}

TEST(PosixSerialDeviceTest, PortPathsComeFromTheEnvironmentElseTheFirstTwoSerialPorts) {
  {
    ScopedVariable first("MEVRAK_COM1", "/dev/ttyUSB0");
    EXPECT_EQ(serialPortPath(1), "/dev/ttyUSB0");
  }
  // The object is here to restore the variable at the end; its empty value is removed at once.
  // Left empty, the variable would give an empty path and not the default device.
  ScopedVariable first("MEVRAK_COM1", "");
  ::unsetenv("MEVRAK_COM1");
  ScopedVariable second("MEVRAK_COM2", "");
  ::unsetenv("MEVRAK_COM2");
  EXPECT_EQ(serialPortPath(1), "/dev/ttyS0");
  EXPECT_EQ(serialPortPath(2), "/dev/ttyS1");
  EXPECT_EQ(serialPortPath(3), "");
}

}  // namespace
}  // namespace mevrak
