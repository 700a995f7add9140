#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/tick_clock.h"
#include "link/receive_queue.h"
#include "link/serial_device.h"
#include "link/serial_settings.h"

namespace mevrak {

/// Each tick a modem-line wait counts as this many milliseconds.
inline constexpr int kCountedMsPerTick = 55;
/// Counted time never goes beyond this.
inline constexpr int kLargestCountedMs = 65535;
/// A reply line not ended within 5 s fails, so a silent or unplugged instrument cannot hold the run: the
/// first tick at or past 5 s.
inline constexpr std::uint64_t kReplyLimitTicks = (5'000'000'000 + kTickNanoseconds - 1) / kTickNanoseconds;

/// After a read that found no reply, the line is back in step once nothing has arrived for 2.5 s (the first
/// tick at or past it): long enough for a reply that misses the bound by a second or two.
inline constexpr std::uint64_t kQuietTicks = (2'500'000'000 + kTickNanoseconds - 1) / kTickNanoseconds;

/// Before a query that follows a reply at once, the line has settled once nothing has arrived for this long
/// (the first tick at or past 250 ms): a line sent right behind the reply has come by then.
inline constexpr std::uint64_t kSettleTicks = (250'000'000 + kTickNanoseconds - 1) / kTickNanoseconds;

/// Whether a command is answered by a reply line.
enum class Reply { expected, none };

/// How the last reply read ended.
enum class ReadEnd {
  reply,       ///< a reply line was taken
  noReply,     ///< no reply line ended within `kReplyLimitTicks`
  lineError,   ///< the line-error or the overflow mark
  deviceLost,  ///< the device hung up or failed, for good
  notOpen,
  givenUp,  ///< a stop was asked for while it waited
};

/// The counted time of a modem-line wait that has lasted `ticks` ticks.
int countedMilliseconds(std::uint64_t ticks);

/// The byte channel to the instrument: open, send a command line, read a reply line, close. Failures are
/// raised as numbered errors for the caller's step to catch.
class SerialLine {
 public:
  /// `device` and `clock` outlive the line.
  SerialLine(SerialDevice& device, TickClock& clock) : device_(device), clock_(clock) {}
  /// The end of the program closes the line by any path.
  ~SerialLine() { closeSerialLine(); }
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  /// Opens port 1 or 2 with its fixed settings text. 68 when the port is not there (nothing else happens); 24
  /// when DSR is not high within the open wait, with DTR and RTS dropped and the port released. Opening a
  /// line that is already open is 5.
  void openSerialLine(int portNumber);
  /// As above with the settings given.
  void openSerialLine(const SerialSettings& settings);

  /// Writes the text, then 0x0D (and 0x0A with `lineFeedAfterCr`), each byte once CTS and DSR are high. 24
  /// when they stay low for their time-out, 57 when the device has failed, 52 when the line is not open;
  /// after a failure nothing more of the line is sent. A device without modem lines has nothing to hold a
  /// byte for: it is handed the whole line at once.
  ///
  /// A reply belongs to the command just sent: before a command that expects one, the line is brought back in
  /// step (57 when a stop gives that up) and whatever arrived since the last reply was taken is dropped.
  void sendCommand(std::string_view text, Reply reply);

  /// After a read that found no reply, or a damaged one, the instrument may still be answering (it answers in
  /// order): waits until nothing has arrived for `kQuietTicks`, at most `kReplyLimitTicks`, dropping what
  /// comes. Nothing when the line is in step. A stop gives it up, and the line stays out of step.
  void bringInStep();
  bool inStep() const { return inStep_; }
  /// Drops what has arrived and counts the line in step at once, without the wait of `bringInStep`: for a
  /// query asked again long after its answer was given up, to which a late answer is as good as the next.
  void dropUnreadNow();

  /// Waits until nothing has arrived for `kSettleTicks`, at most `kReplyLimitTicks`, dropping what comes:
  /// what follows the last reply without being asked for never reaches the next. A stop gives it up.
  void settle();

  /// One reply line without its ending 0x0D. 57 for a line error or a device failure, or when no ending 0x0D
  /// has come within `kReplyLimitTicks`; 69 after a receive overflow; 52 when the line is not open.
  std::string readReply();
  /// Why the last `readReply` ended as it did: the error number alone does not tell a silent instrument from
  /// a lost one.
  ReadEnd lastReadEnd() const { return lastReadEnd_; }

  /// What `readReply` takes of the reply to the command just sent, without waiting: the reply once its ending
  /// 0x0D is in, none before. Fails as `readReply` does, and with 57 once `deadline` has begun without it.
  std::optional<std::string> takeReply(std::uint64_t deadline);

  /// The device has hung up or failed since the line was opened.
  bool deviceLost() const { return open_ && queue_.deviceFailed(); }
  /// Gives a lost device back at once, with nothing drained and no pause: an open descriptor keeps the system
  /// from giving an adapter its name back. The line is closed after it.
  void releaseLostDevice();
  /// Takes the port again with the settings it was last open with and raises DTR and RTS, without the DSR
  /// wait, and without a line on standard error when it fails: 0, or the error number. The caller watches
  /// DSR.
  int reopenWithoutWaiting();
  bool dataSetReady() { return (device_.modemLines() & modem_line::dataSetReady) != 0; }
  /// Gives up a line taken again: DTR and RTS dropped, the port given back.
  void abandonReopen();

  /// Lets queued bytes leave (bounded), pauses, drops DTR and RTS and gives the port back. Nothing at all
  /// when the line is not open.
  void closeSerialLine();

  /// Asked each time a wait of the line wakes (a reply read, bringing the line in step, a send waiting for
  /// its modem lines or for room): once it says stop, the wait is given up with 57 and, for a read,
  /// `givenUp`. None: the waits run their course. Closing the line drops it.
  void setStopCheck(std::function<bool()> check);

  bool isOpen() const { return open_; }
  /// The last open failed because another program holds the port.
  bool portHeldByAnother() const { return device_.heldByAnother(); }
  /// The device of the port as the user named it; empty when unknown.
  std::string portPath() const { return device_.path(); }
  /// See SerialDevice::portName.
  std::string portName(int portNumber) const { return device_.portName(portNumber); }
  const SerialSettings& settings() const { return settings_; }

 private:
  enum class WaitOutcome { linesHigh, timedOut, givenUp };
  /// Waits until every line of `dataSetReady`/`clearToSend` in `lines` is high. A line times out once the
  /// counted time reaches its limit; a limit of 0 leaves that line unwatched.
  WaitOutcome waitForModemLines(unsigned lines, int dsrLimitMs, int ctsLimitMs);
  void sendByte(std::uint8_t byte);
  /// Hands `bytes` over as the transmit queue takes them, for a device without modem lines.
  void sendUnheld(std::span<const std::uint8_t> bytes);
  /// Drops what arrives until nothing has for `quietTicks`, at most `kReplyLimitTicks`; false when a stop
  /// gave it up.
  bool waitForQuiet(std::uint64_t quietTicks);
  void dropUnread();
  bool stopAsked() const { return stopCheck_ && stopCheck_(); }
  [[noreturn]] void failRead(ReadEnd end, int number);
  void drainTransmitQueue();

  SerialDevice& device_;
  TickClock& clock_;
  SerialSettings settings_;
  ReceiveQueue queue_;
  bool open_ = false;
  ReadEnd lastReadEnd_ = ReadEnd::reply;
  bool inStep_ = true;
  /// The last byte taken was the 0x0D that ended a reply.
  bool replyJustEnded_ = false;
  /// What has come of the reply being read, and whether its last byte was 0x0A.
  std::string partialReply_;
  bool afterLineFeed_ = false;
  std::function<bool()> stopCheck_;
  /// The bytes of the command being sent to a device without modem lines.
  std::vector<std::uint8_t> unheld_;
};

}  // namespace mevrak
