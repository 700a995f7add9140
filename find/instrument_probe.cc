/*
 * Opens one serial device, puts one query to it and sorts the outcome into a kind, with the reply
 * or the error number. The open and the exchange have separate handlers, because a failed open
 * returns at once and may mean that the port is held elsewhere.
 */
#include "find/instrument_probe.h"

#include <optional>

#include "core/numbered_error.h"
#include "link/instrument_dialogue.h"
#include "link/serial_line.h"
#include "link/serial_settings.h"

namespace mevrak {

ProbeResult probeInstrument(SerialDevice& device, TickClock& clock) {
  ProbeResult result;
  SerialLine line(device, clock);
  std::optional<SerialSettings> settings = parseSerialSettings(*serialSettingsText(1));
  try {
    line.openSerialLine(*settings);
  } catch (const NumberedError& failure) {
    result.kind = line.portHeldByAnother() ? ProbeResult::Kind::busy : ProbeResult::Kind::notOpened;
    result.error = failure.number();
    return result;
  }
  try {
    line.sendCommand("*IDN?", Reply::expected);
    result.reply = line.readReply();
    result.kind = namesThs7xx(result.reply) ? ProbeResult::Kind::instrument : ProbeResult::Kind::otherAnswer;
  } catch (const NumberedError& failure) {
    result.kind = ProbeResult::Kind::noAnswer;
    result.error = failure.number();
  }
  // Reached after an answer and after a failed exchange alike.
  line.closeSerialLine();
  return result;
}

}  // namespace mevrak
