#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/tick_clock.h"
#include "link/receive_queue.h"
#include "link/serial_device.h"
#include "link/serial_settings.h"

namespace mevrak {

/// Each tick a modem-line wait counts as this many milliseconds.
inline constexpr int kCountedMsPerTick = 55;
/// Counted time never goes beyond this.
inline constexpr int kLargestCountedMs = 65535;
/// A reply line not ended within 5 s fails, so a silent or unplugged
/// instrument cannot hold the run: the first tick at or past 5 s.
inline constexpr std::uint64_t kReplyLimitTicks = (5'000'000'000 + kTickNanoseconds - 1) / kTickNanoseconds;

/// The counted time of a modem-line wait that has lasted `ticks` ticks.
int countedMilliseconds(std::uint64_t ticks);

/// The byte channel to the instrument: open, send a command line, read a
/// reply line, close. Failures are raised as numbered errors for the caller's
/// step to catch.
class SerialLine {
 public:
  /// `device` and `clock` outlive the line.
  SerialLine(SerialDevice& device, TickClock& clock) : device_(device), clock_(clock) {}
  /// The end of the program closes the line by any path.
  ~SerialLine() { closeSerialLine(); }
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  /// Opens port 1 or 2 with its fixed settings text. 68 when the port is not
  /// there (nothing else happens); 24 when DSR is not high within the open
  /// wait, with DTR and RTS dropped and the port released. Opening a line
  /// that is already open is 5.
  void openSerialLine(int portNumber);
  /// As above with the settings given.
  void openSerialLine(const SerialSettings& settings);

  /// Writes the text, then 0x0D (and 0x0A with `lineFeedAfterCr`), each byte
  /// once CTS and DSR are high. 24 when they stay low for their time-out, 57
  /// when the device has failed, 52 when the line is not open; after a
  /// failure nothing more of the line is sent.
  void sendCommand(std::string_view text);

  /// One reply line without its ending 0x0D. 57 for a line error or a device
  /// failure, or when no ending 0x0D has come within `kReplyLimitTicks`; 69
  /// after a receive overflow; 52 when the line is not open.
  std::string readReply();

  /// Lets queued bytes leave (bounded), pauses, drops DTR and RTS and gives
  /// the port back. Nothing at all when the line is not open.
  void closeSerialLine();

  bool isOpen() const { return open_; }
  /// The last open failed because another program holds the port.
  bool portHeldByAnother() const { return device_.heldByAnother(); }
  const SerialSettings& settings() const { return settings_; }

 private:
  enum class WaitOutcome { linesHigh, timedOut };
  /// Waits until every line of `dataSetReady`/`clearToSend` in `lines` is high.
  /// A line times out once the counted time reaches its limit; a limit of 0
  /// leaves that line unwatched.
  WaitOutcome waitForModemLines(unsigned lines, int dsrLimitMs, int ctsLimitMs);
  void sendByte(std::uint8_t byte);
  void drainTransmitQueue();

  SerialDevice& device_;
  TickClock& clock_;
  SerialSettings settings_;
  ReceiveQueue queue_;
  bool open_ = false;
};

}  // namespace mevrak
