#include "platform/posix_serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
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

#include "core/numbered_error.h"
#include "platform/wakeup.h"

namespace mevrak {

namespace {

/// What a system call gave: its result, and on failure its errno and its name
/// for the message.
struct CallResult {
  long value;
  int error;
  const char* call;
  bool failed() const { return value < 0; }
};

/// Every system call goes through here: retried while interrupted, errno kept.
template <class Call>
CallResult systemCall(const char* name, Call&& call) {
  for (;;) {
    long value = static_cast<long>(call());
    if (value >= 0) return {value, 0, name};
    if (errno != EINTR) return {value, errno, name};
  }
}

/// The failure of a device that simply has no modem lines (a pseudo-terminal).
bool withoutModemLines(int error) { return error == ENOTTY || error == EINVAL; }

/// The error number nearest to why a port could not be had.
int errorNumberForOpen(int error) {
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

/// One line on standard error, written at once so that it stays one line.
void reportOpenFailure(const std::string& path, std::string_view reason) {
  std::string line = "mevrak: " + path + ": " + std::string(reason) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    CallResult wrote = systemCall("write", [&] { return ::write(STDERR_FILENO, rest.data(), rest.size()); });
    if (wrote.failed() || wrote.value == 0) return;
    rest.remove_prefix(static_cast<std::size_t>(wrote.value));
  }
}

/// The system's reason, with the call's name when it is not the open itself
/// and the group to join when access is refused.
std::string reasonOf(const CallResult& failure) {
  std::string reason = std::strerror(failure.error);
  if (std::string_view(failure.call) != "open") reason = std::string(failure.call) + ": " + reason;
  if (failure.error == EACCES || failure.error == EPERM) {
    reason += " (the user needs to be in the dialout group)";
  }
  return reason;
}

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
constexpr tcflag_t kHardwareFlowControl = 0;
#endif

/// Raw mode with the line settings: no echo, no line editing, no signal
/// keys, no conversion of CR or LF either way, no flow control, modem
/// control lines not required to receive. False for settings the device cannot take.
bool makeRaw(termios& mode, const SerialSettings& settings) {
  std::optional<speed_t> speed = speedFor(settings.bitRate);
  if (!speed || settings.parity == Parity::mark || settings.parity == Parity::space) return false;
  static constexpr tcflag_t kCharacterSizes[] = {CS5, CS6, CS7, CS8};
  if (settings.dataBits < 5 || settings.dataBits > 8) return false;

  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                                         ICRNL | IXON | IXOFF | IXANY);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | kHardwareFlowControl);
  mode.c_cflag |= kCharacterSizes[settings.dataBits - 5] | CREAD | CLOCAL | HUPCL;
  if (settings.parity != Parity::none) mode.c_cflag |= PARENB;
  if (settings.parity == Parity::odd) mode.c_cflag |= PARODD;
  if (settings.stopBits == 2) mode.c_cflag |= CSTOPB;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  cfsetispeed(&mode, *speed);
  cfsetospeed(&mode, *speed);
  return true;
}

/// The driver's count of overruns, framing errors and breaks; none where the
/// driver keeps no such count (a pseudo-terminal).
#if defined(TIOCGICOUNT)
std::optional<std::uint64_t> lineErrorCount(int fd) {
  serial_icounter_struct counts{};
  CallResult got = systemCall("ioctl TIOCGICOUNT", [&] { return ::ioctl(fd, TIOCGICOUNT, &counts); });
  if (got.failed()) return std::nullopt;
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
  if (fd < 0) return;
  ::close(fd);  // not retried: the descriptor is gone even when interrupted
  fd = -1;
}

void signalEvent(int fd) {
  std::uint64_t one = 1;
  systemCall("write", [&] { return ::write(fd, &one, sizeof one); });
}

void drainEvent(int fd) {
  std::uint64_t count = 0;
  systemCall("read", [&] { return ::read(fd, &count, sizeof count); });
}

}  // namespace

std::string serialPortPath(int portNumber) {
  const char* variable = portNumber == 1 ? "MEVRAK_COM1" : portNumber == 2 ? "MEVRAK_COM2" : nullptr;
  if (variable == nullptr) return "";
  if (const char* path = std::getenv(variable)) return path;
  return portNumber == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
}

int PosixSerialDevice::open(const SerialSettings& settings, ReceiveQueue& queue) {
  if (fd_ >= 0) return error::illegalFunctionCall;
  path_ = serialPortPath(settings.portNumber);
  if (path_.empty()) return error::deviceUnavailable;

  auto fail = [this](const CallResult& failure) {
    reportOpenFailure(path_, reasonOf(failure));
    release();
    return errorNumberForOpen(failure.error);
  };
  constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  CallResult opened = systemCall("open", [&] { return ::open(path_.c_str(), kOpenFlags); });
  if (opened.failed()) return fail(opened);
  fd_ = static_cast<int>(opened.value);
  if (!::isatty(fd_)) {
    reportOpenFailure(path_, "Not a terminal device");
    release();
    return error::deviceUnavailable;
  }
  // The port is the program's alone until it is closed.
  CallResult taken = systemCall("ioctl TIOCEXCL", [&] { return ::ioctl(fd_, TIOCEXCL); });
  if (taken.failed()) return fail(taken);
  termios mode{};
  if (CallResult got = systemCall("tcgetattr", [&] { return ::tcgetattr(fd_, &mode); }); got.failed()) {
    return fail(got);
  }
  if (!makeRaw(mode, settings)) {
    reportOpenFailure(path_, "line settings not supported");
    release();
    return error::illegalFunctionCall;
  }
  if (CallResult set = systemCall("tcsetattr", [&] { return ::tcsetattr(fd_, TCSANOW, &mode); });
      set.failed()) {
    return fail(set);
  }
  // Whatever was waiting in the port before is not part of this conversation.
  if (CallResult flushed = systemCall("tcflush", [&] { return ::tcflush(fd_, TCIOFLUSH); });
      flushed.failed()) {
    return fail(flushed);
  }
  CallResult stop = systemCall("eventfd", [] { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
  if (stop.failed()) return fail(stop);
  stopFd_ = static_cast<int>(stop.value);
  CallResult received = systemCall("eventfd", [] { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
  if (received.failed()) return fail(received);
  receivedFd_ = static_cast<int>(received.value);

  transmitFull_ = false;
  try {
    receiver_ = std::thread([this, &queue] { receive(queue); });
  } catch (const std::system_error& failure) {
    return fail({-1, failure.code().value(), "thread"});
  }
  return 0;
}

void PosixSerialDevice::close() {
  if (fd_ < 0) return;
  if (receiver_.joinable()) {
    signalEvent(stopFd_);
    receiver_.join();
  }
  systemCall("ioctl TIOCNXCL", [&] { return ::ioctl(fd_, TIOCNXCL); });
  release();
}

void PosixSerialDevice::release() {
  closeDescriptor(fd_);
  closeDescriptor(stopFd_);
  closeDescriptor(receivedFd_);
  transmitFull_ = false;
}

void PosixSerialDevice::receive(ReceiveQueue& queue) {
  std::optional<std::uint64_t> errorsSeen = lineErrorCount(fd_);
  std::uint8_t buffer[ReceiveQueue::kDefaultCapacity];
  for (;;) {
    pollfd watched[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    CallResult polled = systemCall("poll", [&] { return ::poll(watched, 2, -1); });
    if (!polled.failed() && (watched[1].revents & POLLIN) != 0) return;
    bool hungUp = polled.failed() || (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    bool delivered = false;
    if (!polled.failed() && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      CallResult got = systemCall("read", [&] { return ::read(fd_, buffer, sizeof buffer); });
      if (got.value > 0) {
        queue.put(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got.value)));
        delivered = true;
        // Bytes still waiting behind a hang-up are taken first.
        hungUp = false;
      } else if (got.value == 0 || (got.error != EAGAIN && got.error != EWOULDBLOCK)) {
        hungUp = true;
      }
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
      queue.markDeviceFailure();
      notifyReceived();
      return;
    }
    if (delivered) notifyReceived();
  }
}

void PosixSerialDevice::notifyReceived() { signalEvent(receivedFd_); }

void PosixSerialDevice::raiseLines(unsigned controlLines) {
  int bits = controlBits(controlLines);
  systemCall("ioctl TIOCMBIS", [&] { return ::ioctl(fd_, TIOCMBIS, &bits); });
}

void PosixSerialDevice::dropLines(unsigned controlLines) {
  int bits = controlBits(controlLines);
  systemCall("ioctl TIOCMBIC", [&] { return ::ioctl(fd_, TIOCMBIC, &bits); });
}

unsigned PosixSerialDevice::modemLines() {
  int bits = 0;
  CallResult got = systemCall("ioctl TIOCMGET", [&] { return ::ioctl(fd_, TIOCMGET, &bits); });
  if (got.failed()) {
    return withoutModemLines(got.error) ? modem_line::dataSetReady | modem_line::clearToSend : 0;
  }
  unsigned lines = 0;
  if (bits & TIOCM_DSR) lines |= modem_line::dataSetReady;
  if (bits & TIOCM_CTS) lines |= modem_line::clearToSend;
  return lines;
}

WriteOutcome PosixSerialDevice::write(std::uint8_t byte) {
  CallResult wrote = systemCall("write", [&] { return ::write(fd_, &byte, 1); });
  if (wrote.value == 1) return WriteOutcome::accepted;
  if (wrote.failed() && (wrote.error == EAGAIN || wrote.error == EWOULDBLOCK)) {
    transmitFull_ = true;
    return WriteOutcome::full;
  }
  return WriteOutcome::failed;
}

bool PosixSerialDevice::waitUntilSent() {
  return !systemCall("tcdrain", [&] { return ::tcdrain(fd_); }).failed();
}

std::size_t PosixSerialDevice::transmitPending() {
  int pending = 0;
  CallResult got = systemCall("ioctl TIOCOUTQ", [&] { return ::ioctl(fd_, TIOCOUTQ, &pending); });
  return got.failed() || pending < 0 ? 0 : static_cast<std::size_t>(pending);
}

void PosixSerialDevice::pauseForLastByte() {
  // The port's hardware queue may still hold up to 16 bytes of about 1.04 ms
  // each when the driver's queue is empty.
  timespec pause{0, 20'000'000};
  systemCall("clock_nanosleep", [&] {
    int result = ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause);
    errno = result;
    return result == 0 ? 0 : -1;
  });
}

void PosixSerialDevice::wait(std::uint64_t deadlineTick) {
  pollfd watched[4] = {{receivedFd_, POLLIN, 0}, {fd_, POLLOUT, 0}};
  std::size_t wakeupAt = transmitFull_ ? 2 : 1;
  nfds_t count = addStopWakeSources(watched, wakeupAt);
  // The timeout is taken afresh on each try, so an interruption does not move the deadline.
  CallResult polled =
      systemCall("poll", [&] { return ::poll(watched, count, clock_.pollTimeoutUntil(deadlineTick)); });
  if (polled.failed() || polled.value == 0) return;
  if (watched[0].revents & POLLIN) drainEvent(receivedFd_);
  if (transmitFull_ && watched[1].revents != 0) transmitFull_ = false;
  // The wake-up only says "look again": what it stands for (a due reading, a
  // stop signal) is kept in flags that the program reads after the wait.
  if (count > wakeupAt && watched[wakeupAt].revents != 0) wakeup_->drain();
}

void PosixSerialDevice::setStopWakeSources(const Wakeup& wakeup, std::function<int()> keyDescriptor) {
  wakeup_ = &wakeup;
  keyDescriptor_ = std::move(keyDescriptor);
}

std::size_t PosixSerialDevice::addStopWakeSources(pollfd* watched, std::size_t count) const {
  if (!wakeForStops_ || wakeup_ == nullptr) return count;
  watched[count++] = {wakeup_->descriptor(), POLLIN, 0};
  int keys = keyDescriptor_ ? keyDescriptor_() : -1;
  if (keys >= 0) watched[count++] = {keys, POLLIN, 0};
  return count;
}

}  // namespace mevrak
