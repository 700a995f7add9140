#include "link/line_return.h"

#include <optional>
#include <utility>

#include "core/numbered_error.h"
#include "core/printable_text.h"
#include "link/serial_line.h"

namespace mevrak {

void LineReturn::begin(std::string identity) {
  identity_ = std::move(identity);
  answered_.clear();
  phase_ = Phase::closed;
  nextTry_ = clock_.now() + kReopenTicks;
  nextTick_ = nextTry_;
}

LineReturn::Progress LineReturn::advance() {
  std::uint64_t now = clock_.now();
  switch (phase_) {
    case Phase::closed:
      return tryToOpen(now);
    case Phase::waitingForDsr:
      return watchDsr(now);
    case Phase::awaitingAnswer:
      return awaitAnswer(now);
  }
  return Progress::away;
}

LineReturn::Progress LineReturn::tryToOpen(std::uint64_t now) {
  if (now < nextTry_) return Progress::away;
  // Tries keep their grid; one missed by a busy moment is not made up.
  while (nextTry_ <= now) nextTry_ += kReopenTicks;
  nextTick_ = nextTry_;
  if (line_.reopenWithoutWaiting() != 0) return Progress::away;
  phase_ = Phase::waitingForDsr;
  phaseStart_ = now;
  return watchDsr(now);
}

LineReturn::Progress LineReturn::watchDsr(std::uint64_t now) {
  if (line_.deviceLost()) return giveUpTry(now);
  if (!line_.dataSetReady()) {
    // DSR low: nothing is there to answer yet, so this is no answer of "none".
    if (countedMilliseconds(now - phaseStart_) >= line_.settings().openWaitMs) return giveUpTry(now);
    nextTick_ = now + 1;
    return Progress::away;
  }
  try {
    line_.sendCommand("*IDN?", Reply::expected);
  } catch (const NumberedError&) {
    return giveUpTry(now);
  }
  phase_ = Phase::awaitingAnswer;
  phaseStart_ = clock_.now();
  return awaitAnswer(clock_.now());
}

LineReturn::Progress LineReturn::awaitAnswer(std::uint64_t now) {
  std::optional<std::string> reply;
  try {
    reply = line_.takeReply(phaseStart_ + kReplyLimitTicks);
  } catch (const NumberedError&) {
    // Lost again, or bytes damaged as a plug goes in: the next try asks again.
    if (line_.lastReadEnd() != ReadEnd::noReply) return giveUpTry(now);
    answered_.clear();
    return Progress::another;
  }
  if (!reply) {
    nextTick_ = now + 1;
    return Progress::away;
  }
  answered_ = *reply;
  // The run keeps the identity as it is shown: an answer is compared in that form.
  if (printableText(answered_) != identity_) return Progress::another;
  try {
    line_.sendCommand(":HEADER 0", Reply::none);
  } catch (const NumberedError&) {
    return giveUpTry(now);
  }
  phase_ = Phase::closed;
  return Progress::back;
}

LineReturn::Progress LineReturn::giveUpTry(std::uint64_t now) {
  if (line_.deviceLost()) {
    line_.releaseLostDevice();
  } else {
    line_.abandonReopen();
  }
  phase_ = Phase::closed;
  while (nextTry_ <= now) nextTry_ += kReopenTicks;
  nextTick_ = nextTry_;
  return Progress::away;
}

}  // namespace mevrak
