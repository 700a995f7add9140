#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/tick_clock.h"

namespace mevrak {

class SerialLine;

/// Tries to open a lost line again about once a second: the ticks from one try to the next.
inline constexpr std::uint64_t kReopenTicks = 18;

/// One try waits this long for the answer to "*IDN?", so that the next try keeps its second.
inline constexpr std::uint64_t kIdentityAnswerTicks = kReopenTicks - 1;

/// Once the port is back, a missing or garbled answer is asked again for 10 s (the first tick at or past it)
/// before the instrument counts as gone.
inline constexpr std::uint64_t kIdentityCheckTicks =
    (10'000'000'000 + kTickNanoseconds - 1) / kTickNanoseconds;

/// Brings a lost line back, in steps that never wait: each `advance` does what is due by now and returns, so
/// that readings stay on their grid and a stop is seen while the instrument is away. One try: the port opened
/// again as it is named now, DTR and RTS, the DSR wait, then "*IDN?"; the identity the run began with is back
/// (and gets ":HEADER 0", as at the start, when asked for). An answer that is missing or garbled as a plug
/// goes in is asked again; the port counts as holding another instrument only when one other identity answers
/// twice, and as holding none when no identity has answered for `kIdentityCheckTicks`.
class LineReturn {
 public:
  enum class Progress {
    away,               ///< not back yet; tries go on
    back,               ///< the same instrument answered; the line is open and in step
    anotherInstrument,  ///< another identity answered twice: `answered` holds it
    noAnswer,           ///< the port came back, but no identity answered in time
  };
  /// What the instrument is sent once its identity has answered.
  enum class AfterIdentity {
    headersOff,  ///< ":HEADER 0", ready for readings
    nothing,     ///< the caller goes on with the dialogue itself
  };

  LineReturn(SerialLine& line, TickClock& clock) : line_(line), clock_(clock) {}

  /// The line was lost (its device already given back): the first try comes `kReopenTicks` from now.
  /// `identity` is what the instrument of the run answered to "*IDN?", as the run keeps it (control
  /// characters as '?').
  void begin(std::string identity, AfterIdentity after = AfterIdentity::headersOff);
  /// Does what is due by now, without waiting.
  Progress advance();
  /// The tick by which `advance` has something to do again.
  std::uint64_t nextTick() const { return nextTick_; }
  /// The other identity that answered "*IDN?" twice; empty otherwise.
  const std::string& answered() const { return answered_; }
  /// What standard error says of a port that came back without the instrument (`anotherInstrument` or
  /// `noAnswer`), without the prefix.
  std::string notBackText(Progress progress) const;

 private:
  enum class Phase {
    closed,          ///< waiting for the next try
    waitingForDsr,   ///< the port is taken again, DTR and RTS up
    awaitingAnswer,  ///< "*IDN?" sent
    askingAgain,     ///< the port is there, the last answer failed: asked again on the grid
  };
  Progress tryToOpen(std::uint64_t now);
  Progress watchDsr(std::uint64_t now);
  Progress awaitAnswer(std::uint64_t now);
  Progress askAgain(std::uint64_t now);
  /// Gives this try up with the port back, the next one on the grid of tries.
  Progress giveUpTry(std::uint64_t now);
  /// The port was there but no identity answered this try: asked again on the port as it is, while the check
  /// lasts.
  Progress answerFailed(std::uint64_t now);
  /// The port is not there (yet): a later return is checked afresh.
  void forgetCheck();

  SerialLine& line_;
  TickClock& clock_;
  std::string identity_;
  AfterIdentity after_ = AfterIdentity::headersOff;
  std::string answered_;
  /// Answers are asked for on a port that is back, since `checkStart_`.
  bool checking_ = false;
  std::uint64_t checkStart_ = 0;
  /// The other identities that answered once during the check.
  std::vector<std::string> otherAnswers_;
  Phase phase_ = Phase::closed;
  std::uint64_t phaseStart_ = 0;
  std::uint64_t nextTry_ = 0;
  std::uint64_t nextTick_ = 0;
};

}  // namespace mevrak
