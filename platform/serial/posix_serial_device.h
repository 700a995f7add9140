#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/receive_queue.h"
#include "link/serial_device.h"
#include "link/serial_settings.h"
#include "platform/clocks/posix_tick_clock.h"
#include "platform/ordinary_thread.h"
#include "platform/system_call.h"

struct pollfd;

namespace mevrak {

class Wakeup;

/// The device path of port 1 or 2: $MEVRAK_COM1 or $MEVRAK_COM2 when set, else /dev/ttyS0 or /dev/ttyS1.
/// Empty for any other port.
std::string serialPortPath(int portNumber);

/// A terminal device as the serial port. A receive thread moves bytes from the device into the receive queue
/// as they arrive and sets the marks; every wait of the program's thread blocks in poll() up to a tick of
/// `clock`.
class PosixSerialDevice : public SerialDevice {
 public:
  explicit PosixSerialDevice(const PosixTickClock& clock) : clock_(clock) {}
  ~PosixSerialDevice() override { close(); }
  PosixSerialDevice(const PosixSerialDevice&) = delete;
  PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

  /// Opens `path` instead of the port's own device (the finder looks at devices that no port names).
  void usePath(std::string path) { fixedPath_ = std::move(path); }
  /// Finds the device of a port whose variable says "auto" (MEVRAK_COM1=auto), given the variable's name: the
  /// path to open, or none. The path found is the one every later open of the port takes, so a replug reopens
  /// the same stable name.
  using AutoSearch = std::function<std::optional<std::string>(const std::string& variable)>;
  void setAutoSearch(AutoSearch search) { autoSearch_ = std::move(search); }

  /// A missing path, a file that is no terminal, or no hardware behind it (ENXIO, ENODEV, EIO) is 68; no
  /// access, or a port another program holds (its exclusive mode or its lock), is 70. Every failure writes
  /// one line on standard error naming the device and the reason.
  int open(const SerialSettings& settings, ReceiveQueue& queue) override;
  void close() override;
  bool heldByAnother() const override { return heldByAnother_; }
  void reportOpenFailures(bool on) override { reportOpenFailures_ = on; }
  std::string path() const override { return path_; }
  std::string portName(int portNumber) const override;
  /// Why the last `open` failed, as its line on standard error said; empty after one that worked.
  const std::string& failureReason() const { return failureReason_; }

  /// A device without modem lines (a pseudo-terminal) ignores these.
  void raiseLines(unsigned controlLines) override;
  void dropLines(unsigned controlLines) override;
  /// A device without modem lines counts as DSR and CTS high; once the device has said so, it is not asked
  /// again until the next open.
  unsigned modemLines() override;
  bool hasModemLines() override;

  WriteOutcome write(std::uint8_t byte) override;
  WriteOutcome writeSome(std::span<const std::uint8_t> bytes, std::size_t& accepted) override;
  /// tcdrain: with hardware flow control off, the kernel would otherwise send the rest of a command whatever
  /// CTS does.
  bool waitUntilSent() override;
  std::size_t transmitPending() override;
  void pauseForLastByte() override;
  void wait(std::uint64_t deadlineTick) override;
  void wakeForStopRequests(bool on) override { wakeForStops_ = on; }

  /// What else ends a wait while stop requests matter: the wake-up descriptor of the signals and the tick
  /// thread (emptied here), and the keyboard's descriptor as it is at the time (-1 for none). A hang-up also
  /// writes the wake-up, so that the program lets the device go at once.
  void setStopWakeSources(const Wakeup& wakeup, std::function<int()> keyDescriptor);

 private:
  // The parts of `open`: each gives 0, or refuses and gives the error number.
  /// Opens the path, which must be a terminal device, and takes it for the program alone.
  int takePort();
  /// Raw mode with the line settings; what was waiting in the port is dropped.
  int setLine(const SerialSettings& settings);
  /// The stop and delivery descriptors and the receive thread.
  int startReceiving(ReceiveQueue& queue);
  /// Gives the open up: one line on standard error naming the device and the reason, everything released;
  /// returns `number`.
  int refuse(std::string_view reason, int number);
  int refuse(const SystemError& failure);
  /// Appends the stop wake sources to `watched` from `count` on; the new count.
  std::size_t addStopWakeSources(pollfd* watched, std::size_t count) const;
  /// The receive thread's loop, until the stop descriptor is written or the device fails.
  void receive(ReceiveQueue& queue);
  void notifyReceived();
  /// Closes every descriptor and forgets the port; the receive thread has stopped.
  void release();

  const PosixTickClock& clock_;
  std::string path_;
  std::string fixedPath_;
  AutoSearch autoSearch_;
  /// The port whose device the search found.
  bool foundBySearch_ = false;
  int fd_ = -1;
  /// Written by `close` to stop the receive thread.
  int stopFd_ = -1;
  /// Written by the receive thread after each delivery; the program's waits poll it.
  int receivedFd_ = -1;
  /// The last write found the transmit queue full; waits then also watch for room.
  bool transmitFull_ = false;
  /// Whether the open device has modem lines; unknown until it is first asked.
  std::optional<bool> modemLinesThere_;
  bool heldByAnother_ = false;
  bool reportOpenFailures_ = true;
  std::string failureReason_;
  OrdinaryThread receiver_;
  bool wakeForStops_ = false;
  const Wakeup* wakeup_ = nullptr;
  std::function<int()> keyDescriptor_;
};

}  // namespace mevrak
