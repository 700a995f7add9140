#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fake_tick_clock.h"
#include "link/serial_device.h"

namespace mevrak {

/// A serial port in memory for tests. What the far end does is scripted by clock tick; what the program does
/// is recorded. `wait` moves the fake clock on to the next scripted event or the deadline, whichever comes
/// first, so nothing ever sleeps. While the port is open, scripted bytes reach the receive queue at their
/// tick, however the clock is moved.
class FakeSerialDevice : public SerialDevice {
 public:
  explicit FakeSerialDevice(FakeTickClock& clock)
      : clock_(clock), listener_(clock.listen([this] {
          if (queue_ != nullptr) catchUp();
        })) {}
  ~FakeSerialDevice() override { clock_.stopListening(listener_); }
  FakeSerialDevice(const FakeSerialDevice&) = delete;
  FakeSerialDevice& operator=(const FakeSerialDevice&) = delete;

  // The script. Events due at a tick take effect once the clock has reached it; those due by the time of
  // `open` happen just after it.

  /// DSR and CTS from `tick` on (a mask of `modem_line::dataSetReady`, `clearToSend`).
  void modemLinesAt(std::uint64_t tick, unsigned lines) { events_[tick].modemLines = lines; }
  /// Bytes the far end sends at `tick`; they reach the receive queue only while the port is open.
  void bytesAt(std::uint64_t tick, std::string_view bytes) { events_[tick].bytes += bytes; }
  void lineErrorAt(std::uint64_t tick) { events_[tick].lineError = true; }
  /// The device hangs up at `tick`: writes fail and the receive queue learns of it.
  void hangUpAt(std::uint64_t tick) { events_[tick].hangUp = true; }
  /// The device hangs up at `tick` and is gone: opening it fails with 68 until it is plugged in again.
  void unplugAt(std::uint64_t tick) {
    events_[tick].hangUp = true;
    events_[tick].unplug = true;
  }
  /// A fresh device is there from `tick` on; it opens again and works.
  void plugInAt(std::uint64_t tick) { events_[tick].plugIn = true; }
  /// A reply of the far end and how long after its command it comes.
  struct Answer {
    std::string bytes;
    std::uint64_t afterTicks = 0;
  };
  /// The far end answers each `command` line it receives (text ended by 0x0D) with the next of `answers`,
  /// counted from the moment the line end left the port; once they are used up it answers nothing.
  void answer(const std::string& command, std::vector<Answer> answers);
  /// A wait in progress at `tick` returns then, as a key or a signal ends the real one.
  void wakeAt(std::uint64_t tick) { events_[tick]; }
  /// DSR and CTS change once `count` bytes have left the port (`waitUntilSent`): the far end answers what it
  /// received.
  void modemLinesAfterWritten(std::size_t count, unsigned lines) { afterWritten_[count] = lines; }

  /// What `open` returns; 68 stands for a port that is not present.
  int openFailure = 0;
  /// DSR and CTS until a scripted change; both high by default.
  unsigned modemLinesNow = modem_line::dataSetReady | modem_line::clearToSend;
  /// What `transmitPending` reports: a transmit queue that never drains.
  std::size_t stuckTransmitBytes = 0;
  /// A device without modem lines, as a pseudo-terminal: DSR and CTS count as high, and what `writeSome`
  /// takes leaves the port at once.
  bool withoutModemLines = false;
  /// The bytes one `writeSome` takes at most; the next takes none until a `wait` has passed, as a transmit
  /// queue that is full until it makes room.
  std::size_t transmitRoom = SIZE_MAX;

  // The record.

  struct Written {
    std::uint64_t tick;
    std::uint8_t byte;
  };
  std::vector<Written> written;
  /// The calls that handed bytes over: one a byte by `write`, one a run by `writeSome`.
  int handOvers = 0;
  /// Every change of DTR and RTS: the tick and the control mask after it.
  struct ControlChange {
    std::uint64_t tick;
    unsigned lines;
  };
  std::vector<ControlChange> controlChanges;
  unsigned controlLines = 0;
  bool isOpen = false;
  int openCalls = 0;
  int closeCalls = 0;
  int pauses = 0;
  bool wakesForStopRequests = false;
  SerialSettings openedWith;
  /// Opens tried while failures were not to be said, and the ticks of every open tried.
  int quietOpenCalls = 0;
  std::vector<std::uint64_t> openTicks;

  /// The written bytes as one string.
  std::string writtenBytes() const;

  int open(const SerialSettings& settings, ReceiveQueue& queue) override;
  void close() override;
  void raiseLines(unsigned lines) override;
  void dropLines(unsigned lines) override;
  unsigned modemLines() override;
  bool hasModemLines() override { return !withoutModemLines; }
  WriteOutcome write(std::uint8_t byte) override;
  WriteOutcome writeSome(std::span<const std::uint8_t> bytes, std::size_t& accepted) override;
  bool waitUntilSent() override;
  std::size_t transmitPending() override;
  void pauseForLastByte() override { ++pauses; }
  void wait(std::uint64_t deadlineTick) override;
  void wakeForStopRequests(bool on) override { wakesForStopRequests = on; }
  void reportOpenFailures(bool on) override { reportsOpenFailures_ = on; }
  std::string path() const override { return "/dev/fake0"; }

 private:
  struct Event {
    std::optional<unsigned> modemLines;
    std::string bytes;
    bool lineError = false;
    bool hangUp = false;
    bool unplug = false;
    bool plugIn = false;
  };
  /// Applies every event due by now, in tick order.
  void catchUp();
  /// The far end takes one byte that left the port.
  void farEndReceives(std::uint8_t byte);

  FakeTickClock& clock_;
  FakeTickClock::Listener listener_;
  std::map<std::uint64_t, Event> events_;
  std::map<std::size_t, unsigned> afterWritten_;
  std::map<std::string, std::deque<Answer>> answers_;
  std::string farEndLine_;
  ReceiveQueue* queue_ = nullptr;
  bool hungUp_ = false;
  bool unplugged_ = false;
  bool reportsOpenFailures_ = true;
  /// Bytes of `written` that have left the port.
  std::size_t sent_ = 0;
  /// The transmit queue took its `transmitRoom` and no wait has passed since.
  bool transmitFull_ = false;
};

}  // namespace mevrak
