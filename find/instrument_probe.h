#pragma once

#include <string>

namespace mevrak {

class SerialDevice;
class TickClock;

/// What one serial device said to "*IDN?".
struct ProbeResult {
  enum class Kind {
    instrument,   ///< a THS 7xx: its identity names "THS 7"
    otherAnswer,  ///< something answered, but not as a THS 7xx
    noAnswer,     ///< nothing within the reply bound
    busy,         ///< another program holds it: skipped
    notOpened,    ///< the device could not be had (the open said why)
  };
  Kind kind = Kind::noAnswer;
  /// The reply line, when one came.
  std::string reply;
  /// The numbered error of a failed open or read.
  int error = 0;
};

/// Opens `device` as the program opens port 1 (line settings, hand-shake, lock), sends "*IDN?" and nothing
/// else, reads one reply line within the program's reply bound and closes the line again.
ProbeResult probeInstrument(SerialDevice& device, TickClock& clock);

}  // namespace mevrak
