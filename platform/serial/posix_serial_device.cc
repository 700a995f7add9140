/*
 * Opens a terminal device as a serial port and moves bytes between it and the program on two
 * threads. An open takes the port, sets the line and then starts the receive thread; a step that
 * fails goes through `refuse`, which undoes the earlier ones. The receive thread polls the device,
 * puts what it reads into the queue and signals `receivedFd_`, on which `wait` blocks in the
 * program's thread. Writes do not block: a full transmit queue sets `transmitFull_`, and the next
 * `wait` then also watches for room. `close` must stop and join the receive thread before the
 * descriptors go.
 */
#include "platform/serial/posix_serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#if defined(TIOCGICOUNT)
#include <linux/serial.h>
#endif

#include "core/error_line.h"
#include "core/numbered_error.h"
#include "platform/clocks/wakeup.h"
#include "platform/ordinary_thread.h"
#include "platform/system_call.h"

namespace mevrak {

namespace {

/// The failure of a device that simply has no modem lines (a pseudo-terminal).
bool withoutModemLines(int error) { return error == ENOTTY || error == EINVAL; }

/// The error number nearest to why a port could not be had.
int errorNumberForOpen(int error) {
  // Errors that mean no usable device is there share one number, as do those that mean access is
  // refused. EBUSY belongs to the second group because the device exists but is taken. A code not
  // listed here becomes a general device error.
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EIO:
    case ENOTTY:
      return error::deviceUnavailable;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
      return error::permissionDenied;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return error::outOfMemory;
    case ENAMETOOLONG:
    case ELOOP:
      return error::badFileName;
    default:
      return error::deviceIoError;
  }
}

void reportOpenFailure(const std::string& path, std::string_view reason) {
  writeErrorLine(path + ": " + std::string(reason));
}

/// The variable that names port 1 or 2; null for any other number.
const char* portVariable(int portNumber) {
  return portNumber == 1 ? "MEVRAK_COM1" : portNumber == 2 ? "MEVRAK_COM2" : nullptr;
}

/// A port that another program has taken: its exclusive mode (EBUSY at the open) or its lock.
bool heldElsewhere(const SystemError& failure) {
  // The call's name is part of the test because the same code from another call would mean
  // something else. EWOULDBLOCK is what a non-blocking flock gives when the lock is already held.
  return (std::string_view(failure.call) == "open" && failure.code == EBUSY) ||
         (std::string_view(failure.call) == "flock" && failure.code == EWOULDBLOCK);
}

/// The system's reason, with the call's name when it is not the open itself and the group to join when access
/// is refused.
std::string reasonOf(const SystemError& failure) {
  std::string reason = std::strerror(failure.code);
  if (std::string_view(failure.call) != "open") reason = std::string(failure.call) + ": " + reason;
  if (failure.code == EACCES || failure.code == EPERM) {
    reason += " (the user needs to be in the dialout group)";
  }
  return reason;
}

// Only an exact match counts: 9600 gives B9600, while 14400 gives none and makes `makeRaw` refuse
// the settings.
std::optional<speed_t> speedFor(int bitRate) {
  struct Rate {
    int bitRate;
    speed_t speed;
  };
  static constexpr Rate kRates[] = {{300, B300},     {1200, B1200},   {2400, B2400},
                                    {4800, B4800},   {9600, B9600},   {19200, B19200},
                                    {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (const Rate& rate : kRates) {
    if (rate.bitRate == bitRate) return rate.speed;
  }
  return std::nullopt;
}

#if defined(CRTSCTS)
constexpr tcflag_t kHardwareFlowControl = CRTSCTS;
#else
// With zero here, clearing this bit in `makeRaw` does nothing and the code needs no second
// condition.
constexpr tcflag_t kHardwareFlowControl = 0;
#endif

/// Raw mode with the line settings: no echo, no line editing, no signal keys, no conversion of CR or LF
/// either way, no flow control, modem control lines not required to receive. False for settings the device
/// cannot take.
bool makeRaw(termios& mode, const SerialSettings& settings) {
  // The settings are checked before the mode is touched, so a false result leaves `mode` as it
  // was. The range check on the data bits also keeps the table index below within 0 to 3.
  std::optional<speed_t> speed = speedFor(settings.bitRate);
  if (!speed || settings.parity == Parity::mark || settings.parity == Parity::space) return false;
  static constexpr tcflag_t kCharacterSizes[] = {CS5, CS6, CS7, CS8};
  if (settings.dataBits < 5 || settings.dataBits > 8) return false;

  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                                         ICRNL | IXON | IXOFF | IXANY);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | kHardwareFlowControl);
  // Eight data bits give index 3, so CS8; five give index 0, so CS5. CSIZE was cleared just above,
  // because the size is a field of several bits and an old value would mix with the new one. HUPCL
  // lowers the modem control lines at the last close.
  mode.c_cflag |= kCharacterSizes[settings.dataBits - 5] | CREAD | CLOCAL | HUPCL;
  if (settings.parity != Parity::none) mode.c_cflag |= PARENB;
  if (settings.parity == Parity::odd) mode.c_cflag |= PARODD;
  if (settings.stopBits == 2) mode.c_cflag |= CSTOPB;
  // With a minimum of one byte, a read that finds nothing fails with EAGAIN. With a minimum of
  // zero it could return 0 instead, which `receive` takes for a hang-up.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  cfsetispeed(&mode, *speed);
  cfsetospeed(&mode, *speed);
  return true;
}

/// The driver's count of overruns, framing errors and breaks; none where the driver keeps no such count (a
/// pseudo-terminal).
#if defined(TIOCGICOUNT)
std::optional<std::uint64_t> lineErrorCount(int fd) {
  serial_icounter_struct counts{};
  if (!sys::ioctl("ioctl TIOCGICOUNT", fd, TIOCGICOUNT, &counts)) return std::nullopt;
  // Each count is widened before the sum so that the addition cannot overflow an int. Only a
  // change in the total matters to `receive`: 2 framing errors and 1 overrun give 3, and one more
  // break gives 4.
  return static_cast<std::uint64_t>(counts.frame) + static_cast<std::uint64_t>(counts.overrun) +
         static_cast<std::uint64_t>(counts.brk) + static_cast<std::uint64_t>(counts.buf_overrun);
}
#else
std::optional<std::uint64_t> lineErrorCount(int) { return std::nullopt; }
#endif

int controlBits(unsigned controlLines) {
  int bits = 0;
  if (controlLines & modem_line::dataTerminalReady) bits |= TIOCM_DTR;
  if (controlLines & modem_line::requestToSend) bits |= TIOCM_RTS;
  return bits;
}

void closeDescriptor(int& fd) {
  // A negative descriptor is one that is not open. This lets `release` run after an open that
  // failed halfway, and run twice without closing a number that has since been reused.
  if (fd < 0) return;
  sys::close(fd);
  fd = -1;
}

void signalEvent(int fd) {
  // An eventfd takes writes of exactly eight bytes and adds the value to its counter, which makes
  // it readable for poll.
  std::uint64_t one = 1;
  sys::write(fd, &one, sizeof one);
}

void drainEvent(int fd) {
  // The read sets the counter back to zero, so several signals since the last drain are taken as
  // one. On an empty counter the non-blocking descriptor returns at once.
  std::uint64_t count = 0;
  sys::read(fd, &count, sizeof count);
}

/// The port's variable asks for the instrument to be found.
constexpr std::string_view kAutoPort = "auto";

}  // namespace

std::string serialPortPath(int portNumber) {
  const char* variable = portVariable(portNumber);
  if (variable == nullptr) return "";
  // A variable that is set but empty gives an empty path, not the default device. `open` relies on
  // this to say that the variable is empty.
  if (const char* path = std::getenv(variable)) return path;
  return portNumber == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
}

std::string PosixSerialDevice::portName(int portNumber) const {
  const char* variable = portVariable(portNumber);
  if (variable == nullptr) return {};
  const char* named = std::getenv(variable);
  if (named == nullptr) return serialPortPath(portNumber) + " (" + variable + " not set)";
  if (*named == '\0') return std::string("no device (") + variable + " is empty)";
  if (std::string_view(named) == kAutoPort) {
    // `fixedPath_` holds the device found once a search has succeeded. Before that there is no
    // path to show, so only the setting is named.
    if (foundBySearch_) return fixedPath_ + " (found by " + variable + "=auto)";
    return std::string(variable) + "=auto";
  }
  return std::string(named) + " (" + variable + ")";
}

int PosixSerialDevice::open(const SerialSettings& settings, ReceiveQueue& queue) {
  // This check comes before any state changes, so a second open leaves the running port and its
  // last failure reason alone.
  if (fd_ >= 0) return error::illegalFunctionCall;
  heldByAnother_ = false;
  failureReason_.clear();
  // A fixed path wins over the environment variable. That is also how a path found by an earlier
  // search is used again without a new search.
  path_ = fixedPath_.empty() ? serialPortPath(settings.portNumber) : fixedPath_;
  // Without a search function, "auto" is treated as an ordinary path. The variable check covers a
  // fixed path of "auto" with a port number other than 1 or 2, for which there is no name to pass.
  if (path_ == kAutoPort && autoSearch_ && portVariable(settings.portNumber) != nullptr) {
    std::optional<std::string> found = autoSearch_(portVariable(settings.portNumber));
    if (!found) {
      failureReason_ = "no single THS 7xx found";
      return error::deviceUnavailable;
    }
    fixedPath_ = path_ = *found;
    foundBySearch_ = true;
  }
  if (path_.empty()) {
    const char* variable = portVariable(settings.portNumber);
    if (variable != nullptr) {
      failureReason_ = std::string(variable) + " is empty";
      if (reportOpenFailures_)
        writeErrorLine(failureReason_ + ": port " + std::to_string(settings.portNumber) + " names no device");
    }
    return error::deviceUnavailable;
  }
  // The order matters: the line can only be set on a port already held, and the receive thread
  // must not read before raw mode and the flush are done. A failed step has already released
  // everything, so its number is simply passed on.
  if (int failure = takePort(); failure != 0) return failure;
  if (int failure = setLine(settings); failure != 0) return failure;
  return startReceiving(queue);
}

int PosixSerialDevice::refuse(std::string_view reason, int number) {
  // The reason is stored and reported before the release. `path_` survives the release, so the
  // caller can still ask which device failed.
  failureReason_ = reason;
  if (reportOpenFailures_) reportOpenFailure(path_, reason);
  release();
  return number;
}

int PosixSerialDevice::refuse(const SystemError& failure) {
  // This test comes first because a held lock would otherwise reach `errorNumberForOpen` as
  // EWOULDBLOCK and come out as a device error.
  if (heldElsewhere(failure)) {
    heldByAnother_ = true;
    return refuse("in use by another program", error::permissionDenied);
  }
  return refuse(reasonOf(failure), errorNumberForOpen(failure.code));
}

int PosixSerialDevice::takePort() {
  // O_NONBLOCK keeps the open from waiting for a carrier and keeps later reads and writes from
  // blocking. O_NOCTTY stops the port from becoming the program's controlling terminal, and
  // O_CLOEXEC keeps it out of programs started later.
  constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  SystemResult<int> opened = sys::open(path_.c_str(), kOpenFlags);
  if (!opened) return refuse(opened.error());
  // The descriptor is stored before the next checks so that a refusal closes it.
  fd_ = opened.value();
  if (!sys::isTerminal(fd_)) return refuse("Not a terminal device", error::deviceUnavailable);
  // The port is the program's alone until it is closed. The exclusive mode does not keep out a program with
  // root's rights; the lock does.
  SystemResult<int> taken = sys::ioctl("ioctl TIOCEXCL", fd_, TIOCEXCL);
  if (!taken) return refuse(taken.error());
  // LOCK_NB makes a held lock fail at once instead of waiting for the other program to finish.
  if (SystemResult<void> locked = sys::flock(fd_, LOCK_EX | LOCK_NB); !locked) return refuse(locked.error());
  return 0;
}

int PosixSerialDevice::setLine(const SerialSettings& settings) {
  termios mode{};
  // `makeRaw` changes only some flags and fields, so it has to start from the device's present
  // mode; the rest stays as the driver had it.
  if (SystemResult<void> got = sys::tcgetattr(fd_, mode); !got) return refuse(got.error());
  if (!makeRaw(mode, settings)) return refuse("line settings not supported", error::illegalFunctionCall);
  if (SystemResult<void> set = sys::tcsetattr(fd_, mode); !set) return refuse(set.error());
  // Whatever was waiting in the port before is not part of this conversation.
  if (SystemResult<void> flushed = sys::tcflush(fd_, TCIOFLUSH); !flushed) return refuse(flushed.error());
  return 0;
}

int PosixSerialDevice::startReceiving(ReceiveQueue& queue) {
  SystemResult<int> stop = sys::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!stop) return refuse(stop.error());
  // Stored at once, so that if the second eventfd fails, the release closes this one.
  stopFd_ = stop.value();
  SystemResult<int> received = sys::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!received) return refuse(received.error());
  receivedFd_ = received.value();
  transmitFull_ = false;
  // Outside input drives this thread: it never runs at the real-time priority of its maker.
  receiver_ = startOrdinaryThread("serial-receive", [this, &queue] { receive(queue); });
  // A thread that did not start is reported like a failed system call, so the reason reads
  // "thread: " and the system's text. The thread is started last because it uses the descriptors
  // made above. It holds `queue` by reference, so the queue must live until `close` has joined the
  // thread.
  if (!receiver_.joinable()) return refuse(SystemError{"thread", receiver_.failure().code});
  return 0;
}

void PosixSerialDevice::close() {
  // Nothing happens on a port that is not open, so the destructor can follow an explicit `close`.
  if (fd_ < 0) return;
  if (receiver_.joinable()) {
    // The receive thread polls without a time limit, so it must be signalled before the join or
    // the join could wait for ever. The join comes before the release because the thread still
    // uses the descriptors.
    signalEvent(stopFd_);
    receiver_.join();
  }
  // Exclusive mode belongs to the terminal, not to this descriptor. If another process has the
  // terminal open, closing alone would leave the mode on and keep later opens out.
  sys::ioctl("ioctl TIOCNXCL", fd_, TIOCNXCL);
  release();
}

void PosixSerialDevice::release() {
  // The next open may find another device, so it has to be asked afresh about its modem lines.
  modemLinesThere_.reset();
  closeDescriptor(fd_);
  closeDescriptor(stopFd_);
  closeDescriptor(receivedFd_);
  transmitFull_ = false;
}

void PosixSerialDevice::receive(ReceiveQueue& queue) {
  // Errors counted before the thread began form the baseline and are not marked.
  std::optional<std::uint64_t> errorsSeen = lineErrorCount(fd_);
  std::uint8_t buffer[ReceiveQueue::kDefaultCapacity];
  for (;;) {
    pollfd watched[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    SystemResult<int> polled = sys::poll(watched, 2, -1);
    // A stop wins over waiting input: bytes that arrive together with it stay unread.
    if (polled && (watched[1].revents & POLLIN) != 0) return;
    bool hungUp = !polled || (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    bool delivered = false;
    // A hang-up also leads to a read, because bytes may still be waiting. With 10 bytes left, this
    // pass delivers them and clears `hungUp`; the next poll returns at once, the read finds no
    // more, and only then is the failure marked.
    if (polled && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      SystemResult<std::size_t> got = sys::read(fd_, buffer, sizeof buffer);
      if (got && got.value() > 0) {
        queue.put(std::span<const std::uint8_t>(buffer, got.value()));
        delivered = true;
        // Bytes still waiting behind a hang-up are taken first.
        hungUp = false;
      } else if (got || (got.errorCode() != EAGAIN && got.errorCode() != EWOULDBLOCK)) {
        // A read of 0 or a real error ends the port. EAGAIN only means there was nothing to read,
        // and leaves `hungUp` as poll set it.
        hungUp = true;
      }
      // The count is compared after the bytes are queued, so the mark follows them. A rise from 3
      // to 5 gives one mark, and 5 becomes the new baseline. Setting `delivered` wakes the waiting
      // program even when no byte came.
      if (errorsSeen) {
        std::optional<std::uint64_t> errorsNow = lineErrorCount(fd_);
        if (errorsNow && *errorsNow != *errorsSeen) {
          queue.markLineError();
          delivered = true;
          errorsSeen = errorsNow;
        }
      }
    }
    if (hungUp) {
      // The mark is set before either signal, so a program woken by them finds it. The thread then
      // ends, but the descriptors stay open until `close`.
      queue.markDeviceFailure();
      notifyReceived();
      if (wakeup_ != nullptr) wakeup_->notify();
      return;
    }
    if (delivered) notifyReceived();
  }
}

void PosixSerialDevice::notifyReceived() { signalEvent(receivedFd_); }

void PosixSerialDevice::raiseLines(unsigned controlLines) {
  // TIOCMBIS sets just the bits given and TIOCMBIC clears them, so the other line keeps its state.
  int bits = controlBits(controlLines);
  sys::ioctl("ioctl TIOCMBIS", fd_, TIOCMBIS, &bits);
}

void PosixSerialDevice::dropLines(unsigned controlLines) {
  int bits = controlBits(controlLines);
  sys::ioctl("ioctl TIOCMBIC", fd_, TIOCMBIC, &bits);
}

unsigned PosixSerialDevice::modemLines() {
  constexpr unsigned kBothHigh = modem_line::dataSetReady | modem_line::clearToSend;
  // An empty optional does not equal false, so this returns early only after the device has been
  // found to have no lines.
  if (modemLinesThere_ == false) return kBothHigh;
  int bits = 0;
  if (SystemResult<int> got = sys::ioctl("ioctl TIOCMGET", fd_, TIOCMGET, &bits); !got) {
    // Another failure reads as both lines low and is not remembered, so the next call asks the
    // device again.
    if (!withoutModemLines(got.errorCode())) return 0;
    modemLinesThere_ = false;
    return kBothHigh;
  }
  modemLinesThere_ = true;
  unsigned lines = 0;
  if (bits & TIOCM_DSR) lines |= modem_line::dataSetReady;
  if (bits & TIOCM_CTS) lines |= modem_line::clearToSend;
  return lines;
}

WriteOutcome PosixSerialDevice::write(std::uint8_t byte) {
  SystemResult<std::size_t> wrote = sys::write(fd_, &byte, 1);
  if (wrote && wrote.value() == 1) return WriteOutcome::accepted;
  if (!wrote && (wrote.errorCode() == EAGAIN || wrote.errorCode() == EWOULDBLOCK)) {
    transmitFull_ = true;
    return WriteOutcome::full;
  }
  return WriteOutcome::failed;
}

bool PosixSerialDevice::hasModemLines() {
  // This tests whether the answer is known, not what it is. If asking fails for some other reason,
  // the answer stays unknown and the lines are taken to exist.
  if (!modemLinesThere_) modemLines();
  return modemLinesThere_.value_or(true);
}

WriteOutcome PosixSerialDevice::writeSome(std::span<const std::uint8_t> bytes, std::size_t& accepted) {
  accepted = 0;
  SystemResult<std::size_t> wrote = sys::write(fd_, bytes.data(), bytes.size());
  // The device may take part of the bytes: of 10 offered, 6 can be accepted, and the caller has to
  // send the other 4 itself.
  if (wrote && wrote.value() > 0) {
    accepted = wrote.value();
    return WriteOutcome::accepted;
  }
  if (!wrote && (wrote.errorCode() == EAGAIN || wrote.errorCode() == EWOULDBLOCK)) {
    transmitFull_ = true;
    return WriteOutcome::full;
  }
  // Writing nothing counts as accepted; no progress on a span with bytes in it is a failure.
  return bytes.empty() ? WriteOutcome::accepted : WriteOutcome::failed;
}

bool PosixSerialDevice::waitUntilSent() { return static_cast<bool>(sys::tcdrain(fd_)); }

std::size_t PosixSerialDevice::transmitPending() {
  int pending = 0;
  SystemResult<int> got = sys::ioctl("ioctl TIOCOUTQ", fd_, TIOCOUTQ, &pending);
  // A device that cannot tell its count is taken to have nothing pending.
  return !got || pending < 0 ? 0 : static_cast<std::size_t>(pending);
}

// Sixteen bytes of 1.04 ms take about 16.6 ms, so 20 ms covers a full hardware queue at that rate.
void PosixSerialDevice::pauseForLastByte() {
  // The port's hardware queue may still hold up to 16 bytes of about 1.04 ms each when the driver's queue is
  // empty.
  sys::sleepFor(timespec{0, 20'000'000});
}

void PosixSerialDevice::wait(std::uint64_t deadlineTick) {
  // Two slots are filled here and two are left for the stop sources. When the transmit queue is
  // not full, slot 1 is overwritten or left out of the count. Otherwise a port with room to write
  // would end each wait at once.
  pollfd watched[4] = {{receivedFd_, POLLIN, 0}, {fd_, POLLOUT, 0}};
  std::size_t wakeupAt = transmitFull_ ? 2 : 1;
  nfds_t count = addStopWakeSources(watched, wakeupAt);
  // An interruption does not move the deadline: the bounded poll keeps it.
  SystemResult<int> polled = sys::poll(watched, count, clock_.pollTimeoutUntil(deadlineTick));
  if (!polled || polled.value() == 0) return;
  // Emptied so that the next wait blocks again; the bytes themselves are in the receive queue.
  if (watched[0].revents & POLLIN) drainEvent(receivedFd_);
  // An error or hang-up on the device clears the flag as well as room does, so the next write is
  // tried and shows the outcome.
  if (transmitFull_ && watched[1].revents != 0) transmitFull_ = false;
  // The wake-up only says "look again": what it stands for (a due reading, a stop signal) is kept in flags
  // that the program reads after the wait.
  if (count > wakeupAt && watched[wakeupAt].revents != 0) wakeup_->drain();
}

// The wake-up is kept by address and must outlive its use here. The receive thread also notifies
// it at a hang-up, whether or not stop requests are being watched.
void PosixSerialDevice::setStopWakeSources(const Wakeup& wakeup, std::function<int()> keyDescriptor) {
  wakeup_ = &wakeup;
  keyDescriptor_ = std::move(keyDescriptor);
}

// Up to two entries are added, so the caller's array needs that much room after `count`. The key
// descriptor is asked for at each wait because it may change between waits.
std::size_t PosixSerialDevice::addStopWakeSources(pollfd* watched, std::size_t count) const {
  if (!wakeForStops_ || wakeup_ == nullptr) return count;
  watched[count++] = {wakeup_->descriptor(), POLLIN, 0};
  int keys = keyDescriptor_ ? keyDescriptor_() : -1;
  if (keys >= 0) watched[count++] = {keys, POLLIN, 0};
  return count;
}

}  // namespace mevrak
