#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "link/receive_queue.h"
#include "link/serial_settings.h"

namespace mevrak {

/// Bits of the modem-line masks: the inputs the port reads, the outputs it drives.
namespace modem_line {
inline constexpr unsigned dataSetReady = 1u << 0;
inline constexpr unsigned clearToSend = 1u << 1;
inline constexpr unsigned dataTerminalReady = 1u << 2;
inline constexpr unsigned requestToSend = 1u << 3;
}  // namespace modem_line

/// What became of one byte handed to the port.
enum class WriteOutcome {
  accepted,  ///< in the transmit queue, or on its way out
  full,      ///< the transmit queue has no room; try again later
  failed,    ///< the device hung up or failed
};

/// One serial port as the serial line needs it. One implementation per platform and an in-memory fake for
/// tests. All calls come from the program's thread; only the delivery into the receive queue runs on its own.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  /// Takes port `settings.portNumber` for the program alone with its line settings and discards whatever was
  /// waiting in it; from then on received bytes and line errors go into `queue` as they arrive, until
  /// `close`. Returns 0, or the error number of why the port could not be had (68 when there is no such
  /// port); a failed open leaves nothing taken.
  virtual int open(const SerialSettings& settings, ReceiveQueue& queue) = 0;
  /// Stops the delivery and gives the port back. Leaves the control lines as they are.
  virtual void close() = 0;
  /// The last `open` failed because another program holds the port.
  virtual bool heldByAnother() const { return false; }
  /// Whether a failed `open` is said on standard error (it is unless told otherwise): tries to open a port
  /// that went away fail once a second.
  virtual void reportOpenFailures(bool on) { (void)on; }
  /// The device the port names as the user gave it; empty when it has none.
  virtual std::string path() const { return {}; }
  /// The device port `portNumber` stands for and what named it, for messages ("/dev/ttyS0 (MEVRAK_COM1 not
  /// set)"); empty where no device stands behind the number.
  virtual std::string portName(int /*portNumber*/) const { return {}; }

  /// Asserts or drops DTR and RTS (`modem_line::dataTerminalReady`, `requestToSend`).
  virtual void raiseLines(unsigned controlLines) = 0;
  virtual void dropLines(unsigned controlLines) = 0;
  /// DSR and CTS as one mask of `modem_line::dataSetReady` and `clearToSend`.
  virtual unsigned modemLines() = 0;
  /// The open port has DSR and CTS to hold each byte by. A device without them (a pseudo-terminal) counts
  /// them as always high: nothing there ever holds a byte back.
  virtual bool hasModemLines() { return true; }

  /// Hands one byte to the port's transmit queue.
  virtual WriteOutcome write(std::uint8_t byte) = 0;
  /// Hands over as many of `bytes` as the transmit queue takes, from the first on, and counts them in
  /// `accepted`: `accepted` when it took some, `full` when it took none.
  virtual WriteOutcome writeSome(std::span<const std::uint8_t> bytes, std::size_t& accepted) {
    accepted = 0;
    if (bytes.empty()) return WriteOutcome::accepted;
    WriteOutcome outcome = write(bytes.front());
    if (outcome == WriteOutcome::accepted) accepted = 1;
    return outcome;
  }
  /// Blocks until every byte handed over has left the port, so that CTS and DSR are looked at again before
  /// the next one goes. False when the device has failed.
  virtual bool waitUntilSent() = 0;
  /// Bytes handed over that have not left yet.
  virtual std::size_t transmitPending() = 0;
  /// A short pause for the last byte to leave the port before the lines drop.
  virtual void pauseForLastByte() = 0;

  /// Blocks until something may have changed (bytes or a mark delivered, room in the transmit queue after a
  /// `full`) or until clock tick `deadlineTick` has begun. May return early; callers look again and wait
  /// again.
  virtual void wait(std::uint64_t deadlineTick) = 0;
  /// While on, `wait` also returns when a stop may have been asked for (a key, a stop signal), so that the
  /// line can look at its stop check.
  virtual void wakeForStopRequests(bool on) = 0;
};

}  // namespace mevrak
