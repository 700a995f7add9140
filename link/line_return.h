#pragma once

#include <cstdint>
#include <string>

#include "core/tick_clock.h"

namespace mevrak {

class SerialLine;

/// Tries to open a lost line again about once a second: the ticks from one
/// try to the next.
inline constexpr std::uint64_t kReopenTicks = 18;

/// Brings a lost line back, in steps that never wait: each `advance` does
/// what is due by now and returns, so that readings stay on their grid and a
/// stop is seen while the instrument is away. One try: the port opened again
/// as it is named now, DTR and RTS, the DSR wait, then "*IDN?"; the identity
/// the run began with gets ":HEADER 0", as at the start, and the line is back.
class LineReturn {
 public:
  enum class Progress {
    away,     ///< not back yet; tries go on
    back,     ///< the same instrument answered; the line is open and in step
    another,  ///< another instrument answered, or none did: `answered` says which
  };

  LineReturn(SerialLine& line, TickClock& clock) : line_(line), clock_(clock) {}

  /// The line was lost (its device already given back): the first try comes
  /// `kReopenTicks` from now. `identity` is what the instrument of the run
  /// answered to "*IDN?", as the run keeps it (control characters as '?').
  void begin(std::string identity);
  /// Does what is due by now, without waiting.
  Progress advance();
  /// The tick by which `advance` has something to do again.
  std::uint64_t nextTick() const { return nextTick_; }
  /// What answered "*IDN?" on the line that came back; empty when nothing did.
  const std::string& answered() const { return answered_; }

 private:
  enum class Phase {
    closed,          ///< waiting for the next try
    waitingForDsr,   ///< the port is taken again, DTR and RTS up
    awaitingAnswer,  ///< "*IDN?" sent
  };
  Progress tryToOpen(std::uint64_t now);
  Progress watchDsr(std::uint64_t now);
  Progress awaitAnswer(std::uint64_t now);
  /// Gives this try up with the port back, the next one on the grid of tries.
  Progress giveUpTry(std::uint64_t now);

  SerialLine& line_;
  TickClock& clock_;
  std::string identity_;
  std::string answered_;
  Phase phase_ = Phase::closed;
  std::uint64_t phaseStart_ = 0;
  std::uint64_t nextTry_ = 0;
  std::uint64_t nextTick_ = 0;
};

}  // namespace mevrak
