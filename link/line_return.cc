#include "link/line_return.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/numbered_error.h"
#include "core/printable_text.h"
#include "link/serial_line.h"

namespace mevrak {

void LineReturn::begin(std::string identity, AfterIdentity after) {
  identity_ = std::move(identity);
  after_ = after;
  answered_.clear();
  forgetCheck();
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
    case Phase::askingAgain:
      return askAgain(now);
  }
  return Progress::away;
}

LineReturn::Progress LineReturn::tryToOpen(std::uint64_t now) {
  if (now < nextTry_) return Progress::away;
  // Tries keep their grid; one missed by a busy moment is not made up.
  while (nextTry_ <= now) nextTry_ += kReopenTicks;
  nextTick_ = nextTry_;
  if (line_.reopenWithoutWaiting() != 0) {
    forgetCheck();
    return Progress::away;
  }
  phase_ = Phase::waitingForDsr;
  phaseStart_ = now;
  return watchDsr(now);
}

LineReturn::Progress LineReturn::watchDsr(std::uint64_t now) {
  if (line_.deviceLost()) return giveUpTry(now);
  if (!line_.dataSetReady()) {
    // DSR low: nothing is there to answer yet, so this is no answer of "none".
    if (countedMilliseconds(now - phaseStart_) >= line_.settings().openWaitMs) {
      forgetCheck();
      return giveUpTry(now);
    }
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
  if (!checking_) {
    checking_ = true;
    checkStart_ = phaseStart_;
  }
  return awaitAnswer(clock_.now());
}

LineReturn::Progress LineReturn::awaitAnswer(std::uint64_t now) {
  std::optional<std::string> reply;
  try {
    reply = line_.takeReply(phaseStart_ + kIdentityAnswerTicks);
  } catch (const NumberedError&) {
    // Lost again: the next try finds out whether the port is there.
    if (line_.lastReadEnd() == ReadEnd::deviceLost || line_.deviceLost()) return giveUpTry(now);
    // No answer in time, or bytes damaged as a plug goes in.
    return answerFailed(now);
  }
  if (!reply) {
    nextTick_ = now + 1;
    return Progress::away;
  }
  // The run keeps the identity as it is shown: an answer is compared in that form.
  std::string answer = printableText(*reply);
  if (answer != identity_) {
    if (std::find(otherAnswers_.begin(), otherAnswers_.end(), answer) != otherAnswers_.end()) {
      answered_ = std::move(answer);
      return Progress::anotherInstrument;
    }
    otherAnswers_.push_back(std::move(answer));
    return answerFailed(now);
  }
  if (after_ == AfterIdentity::headersOff) {
    try {
      line_.sendCommand(":HEADER 0", Reply::none);
    } catch (const NumberedError&) {
      return giveUpTry(now);
    }
  }
  phase_ = Phase::closed;
  forgetCheck();
  return Progress::back;
}

LineReturn::Progress LineReturn::answerFailed(std::uint64_t now) {
  if (now - checkStart_ >= kIdentityCheckTicks) {
    giveUpTry(now);
    answered_.clear();
    return Progress::noAnswer;
  }
  phase_ = Phase::askingAgain;
  while (nextTry_ <= now) nextTry_ += kReopenTicks;
  nextTick_ = nextTry_;
  return Progress::away;
}

LineReturn::Progress LineReturn::askAgain(std::uint64_t now) {
  if (line_.deviceLost()) return giveUpTry(now);
  if (now < nextTry_) return Progress::away;
  while (nextTry_ <= now) nextTry_ += kReopenTicks;
  nextTick_ = nextTry_;
  // A second on, what is left of the last answer has come.
  line_.dropUnreadNow();
  phase_ = Phase::waitingForDsr;
  phaseStart_ = now;
  return watchDsr(now);
}

void LineReturn::forgetCheck() {
  checking_ = false;
  otherAnswers_.clear();
}

std::string LineReturn::notBackText(Progress progress) const {
  std::string port = line_.portPath();
  std::string where = port.empty() ? "the port" : port;
  if (progress == Progress::noAnswer) return where + " came back, but no instrument answered *IDN?";
  return where + " came back with another instrument: " + answered_ + " (the run began with " + identity_ +
         ")";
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
