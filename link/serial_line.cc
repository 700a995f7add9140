/*
 * Carries command lines to an instrument and reply lines back, with its waits measured in clock
 * ticks. The device fills `queue_` on its own with bytes and error marks, and reads build
 * `partialReply_` from it. `inStep_` and `replyJustEnded_` remember how the last read ended, so
 * that the next command expecting a reply knows what to wait out and what to drop. The waits are
 * loops that look at the state, then at the limit and the stop check, and only then block, because
 * the device may wake them early.
 */
#include "link/serial_line.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/numbered_error.h"

namespace mevrak {

namespace {

constexpr unsigned kControlLines = modem_line::dataTerminalReady | modem_line::requestToSend;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kNul = 0x00;

/// Closing gives up waiting for the transmit queue once it has not moved for this long, so a port that never
/// drains cannot hold the end of the program.
constexpr int kDrainStallMs = 1000;

}  // namespace

int countedMilliseconds(std::uint64_t ticks) {
  // At 55 ms a tick, 1191 ticks count as 65505 and 1192 would pass 65535. Returning the cap from
  // 1192 on also keeps a huge 64-bit tick count away from the cast to int.
  constexpr std::uint64_t kTicksBeyondTheCap = kLargestCountedMs / kCountedMsPerTick + 1;
  if (ticks >= kTicksBeyondTheCap) return kLargestCountedMs;
  int counted = static_cast<int>(ticks) * kCountedMsPerTick;
  return counted > kLargestCountedMs ? kLargestCountedMs : counted;
}

void SerialLine::openSerialLine(int portNumber) {
  if (open_) raiseError(error::illegalFunctionCall);
  std::optional<std::string_view> text = serialSettingsText(portNumber);
  if (!text) raiseError(error::deviceUnavailable);
  std::optional<SerialSettings> settings = parseSerialSettings(*text);
  if (!settings) raiseError(error::internalFault);
  openSerialLine(*settings);
}

void SerialLine::openSerialLine(const SerialSettings& settings) {
  if (open_) raiseError(error::illegalFunctionCall);
  // Done before the open, because delivery into the queue starts with it: a later reset would
  // throw away bytes already received.
  queue_.reset(static_cast<std::size_t>(settings.receiveQueueBytes));
  if (int failure = device_.open(settings, queue_); failure != 0) raiseError(failure);
  settings_ = settings;
  device_.raiseLines(kControlLines);
  // Only DSR is watched here, and any end but `linesHigh`, a stop included, gives the port back.
  // `close` leaves the control lines as they are, so they are dropped first.
  if (waitForModemLines(modem_line::dataSetReady, settings.openWaitMs, 0) != WaitOutcome::linesHigh) {
    device_.dropLines(kControlLines);
    device_.close();
    raiseError(error::deviceTimeout);
  }
  open_ = true;
  inStep_ = true;
  replyJustEnded_ = false;
}

// Both lines are timed from the same start, not one after the other, and a line found high passes
// even when its limit has gone by. A limit of 1000 ms is reached after 19 ticks (1045), not 18
// (990).
SerialLine::WaitOutcome SerialLine::waitForModemLines(unsigned lines, int dsrLimitMs, int ctsLimitMs) {
  struct Watched {
    unsigned line;
    int limitMs;
  };
  const Watched watched[] = {{modem_line::dataSetReady, dsrLimitMs}, {modem_line::clearToSend, ctsLimitMs}};
  std::uint64_t start = clock_.now();
  for (;;) {
    unsigned high = device_.modemLines();
    std::uint64_t now = clock_.now();
    int counted = countedMilliseconds(now - start);
    bool waiting = false;
    for (const Watched& each : watched) {
      if ((lines & each.line) == 0 || each.limitMs == 0 || (high & each.line) != 0) continue;
      if (counted >= each.limitMs) return WaitOutcome::timedOut;
      waiting = true;
    }
    if (!waiting) return WaitOutcome::linesHigh;
    if (stopAsked()) return WaitOutcome::givenUp;
    // `wait` does not promise to wake for a change of DSR or CTS, so the lines are read again
    // after a tick at the latest.
    device_.wait(now + 1);
  }
}

void SerialLine::sendCommand(std::string_view text, Reply reply) {
  if (!open_) raiseError(error::badFileNumber);
  // A late reply is waited out first, then what is unread goes. `partialReply_` is emptied here
  // because `takeReply` carries it on from call to call. With `Reply::none`, received bytes stay
  // in the queue.
  if (reply == Reply::expected) {
    bringInStep();
    if (!inStep_) raiseError(error::deviceIoError);
    dropUnread();
    partialReply_.clear();
    afterLineFeed_ = false;
  }
  if (!device_.hasModemLines()) {
    // The same bytes as below, in one hand-over.
    unheld_.clear();
    auto add = [this](std::uint8_t byte) {
      unheld_.push_back(byte);
      if (byte == kCarriageReturn && settings_.lineFeedAfterCr) unheld_.push_back(kLineFeed);
    };
    for (char each : text) add(static_cast<std::uint8_t>(each));
    add(kCarriageReturn);
    sendUnheld(unheld_);
    return;
  }
  auto sendWithLineFeed = [this](std::uint8_t byte) {
    sendByte(byte);
    if (byte == kCarriageReturn && settings_.lineFeedAfterCr) sendByte(kLineFeed);
  };
  for (char each : text) sendWithLineFeed(static_cast<std::uint8_t>(each));
  sendWithLineFeed(kCarriageReturn);
}

void SerialLine::sendUnheld(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (queue_.deviceFailed()) raiseError(error::deviceIoError);
    std::size_t accepted = 0;
    switch (device_.writeSome(bytes, accepted)) {
      case WriteOutcome::accepted:
        // `accepted` with a count of 0 is handled like `full`; going round at once would spin
        // without progress.
        if (accepted > 0) {
          bytes = bytes.subspan(std::min(accepted, bytes.size()));
          break;
        }
        [[fallthrough]];
      case WriteOutcome::full:
        if (stopAsked()) raiseError(error::deviceIoError);
        device_.wait(clock_.now() + 1);
        break;
      case WriteOutcome::failed:
        raiseError(error::deviceIoError);
    }
  }
}

// After a `full` the loop starts at the modem lines again, as they may have dropped while it
// waited for room.
void SerialLine::sendByte(std::uint8_t byte) {
  for (;;) {
    if (queue_.deviceFailed()) raiseError(error::deviceIoError);
    switch (waitForModemLines(modem_line::dataSetReady | modem_line::clearToSend, settings_.dsrTimeoutMs,
                              settings_.ctsTimeoutMs)) {
      case WaitOutcome::linesHigh:
        break;
      case WaitOutcome::timedOut:
        raiseError(error::deviceTimeout);
      case WaitOutcome::givenUp:
        raiseError(error::deviceIoError);
    }
    switch (device_.write(byte)) {
      case WriteOutcome::accepted:
        // The port pauses after the current byte when CTS or DSR drops: the kernel must not send the rest of
        // the line on its own.
        if (!device_.waitUntilSent()) raiseError(error::deviceIoError);
        return;
      case WriteOutcome::failed:
        raiseError(error::deviceIoError);
      case WriteOutcome::full:
        if (stopAsked()) raiseError(error::deviceIoError);
        device_.wait(clock_.now() + 1);
        break;
    }
  }
}

void SerialLine::dropUnread() {
  // An instrument that ends its replies with CR LF: the line feed behind the reply just taken stays, so the
  // next reply begins with it whether it had come by now or not.
  auto keep = replyJustEnded_ ? ReceiveQueue::Keep::leadingLineFeed : ReceiveQueue::Keep::nothing;
  // A line feed that was kept does not count as dropped, so the flag survives and a further
  // command sent before the next read keeps it too.
  if (queue_.discard(keep) > 0) replyJustEnded_ = false;
}

void SerialLine::bringInStep() {
  if (!open_ || inStep_) return;
  // Quiet, the overall limit and a failed device all count as done; only a stop leaves the line
  // out of step.
  if (!waitForQuiet(kQuietTicks)) return;
  inStep_ = true;
}

void SerialLine::dropUnreadNow() {
  if (!open_) return;
  queue_.discard(ReceiveQueue::Keep::nothing);
  replyJustEnded_ = false;
  partialReply_.clear();
  afterLineFeed_ = false;
  inStep_ = true;
}

void SerialLine::settle() {
  if (!open_) return;
  waitForQuiet(kSettleTicks);
}

// `discard` counts marks as well as bytes, so a line error also restarts the quiet time. With
// `quietTicks` 5, a start at tick 100 and a byte seen at 103, it ends at 108, unless the overall
// limit comes first.
bool SerialLine::waitForQuiet(std::uint64_t quietTicks) {
  std::uint64_t start = clock_.now();
  std::uint64_t quietSince = start;
  for (;;) {
    if (queue_.discard(ReceiveQueue::Keep::nothing) > 0) {
      quietSince = clock_.now();
      replyJustEnded_ = false;
    }
    std::uint64_t now = clock_.now();
    if (queue_.deviceFailed() || now - quietSince >= quietTicks || now - start >= kReplyLimitTicks) break;
    if (stopAsked()) return false;
    device_.wait(std::min(quietSince + quietTicks, start + kReplyLimitTicks));
  }
  replyJustEnded_ = false;
  return true;
}

std::string SerialLine::readReply() {
  if (!open_) failRead(ReadEnd::notOpen, error::badFileNumber);
  partialReply_.clear();
  afterLineFeed_ = false;
  // One deadline covers the whole reply: bytes that trickle in do not extend it.
  std::uint64_t deadline = clock_.now() + kReplyLimitTicks;
  for (;;) {
    if (std::optional<std::string> reply = takeReply(deadline)) return std::move(*reply);
    if (stopAsked()) failRead(ReadEnd::givenUp, error::deviceIoError);
    device_.wait(deadline);
  }
}

std::optional<std::string> SerialLine::takeReply(std::uint64_t deadline) {
  if (!open_) failRead(ReadEnd::notOpen, error::badFileNumber);
  for (;;) {
    ReceiveQueue::Taken taken = queue_.take();
    switch (taken.outcome) {
      case ReceiveQueue::Outcome::lineError:
        failRead(ReadEnd::lineError, error::deviceIoError);
      case ReceiveQueue::Outcome::deviceFailure:
        failRead(ReadEnd::deviceLost, error::deviceIoError);
      case ReceiveQueue::Outcome::overflow:
        failRead(ReadEnd::lineError, error::commBufferOverflow);
      case ReceiveQueue::Outcome::empty:
        // Looked at only when nothing is waiting, so a reply that lies complete in the queue is
        // taken even after the deadline.
        if (clock_.now() >= deadline) failRead(ReadEnd::noReply, error::deviceIoError);
        return std::nullopt;
      case ReceiveQueue::Outcome::byte:
        break;
    }
    // A 0x0D ends the line unless a 0x0A came directly before it; 0x00 is dropped without taking part in that
    // test.
    replyJustEnded_ = taken.byte == kCarriageReturn && !afterLineFeed_;
    // The bytes 31 0A 0D 32 0D make one reply, "1\n\r2": the first 0x0D directly follows a 0x0A
    // and is kept as text.
    if (replyJustEnded_) {
      lastReadEnd_ = ReadEnd::reply;
      afterLineFeed_ = false;
      return std::exchange(partialReply_, std::string());
    }
    if (taken.byte == kNul) continue;
    partialReply_.push_back(static_cast<char>(taken.byte));
    afterLineFeed_ = taken.byte == kLineFeed;
  }
}

// The state is put in order before `raiseError`, since control does not come back. An overflow
// arrives here as `lineError` too, told apart only by its number.
void SerialLine::failRead(ReadEnd end, int number) {
  lastReadEnd_ = end;
  replyJustEnded_ = false;
  partialReply_.clear();
  afterLineFeed_ = false;
  // The rest of a reply, or a late one, may still be on its way.
  if (end == ReadEnd::noReply || end == ReadEnd::lineError || end == ReadEnd::givenUp) inStep_ = false;
  raiseError(number);
}

void SerialLine::setStopCheck(std::function<bool()> check) {
  stopCheck_ = std::move(check);
  device_.wakeForStopRequests(static_cast<bool>(stopCheck_));
}

void SerialLine::closeSerialLine() {
  if (!open_) return;
  // Cleared first, so that a second close, such as the destructor's, does nothing.
  open_ = false;
  // Closing is bounded by itself and may run at the end of the program.
  setStopCheck(nullptr);
  drainTransmitQueue();
  device_.pauseForLastByte();
  device_.dropLines(kControlLines);
  device_.close();
}

void SerialLine::releaseLostDevice() {
  if (!open_) return;
  open_ = false;
  device_.close();
}

int SerialLine::reopenWithoutWaiting() {
  if (open_) return error::illegalFunctionCall;
  // This also clears the failure mark left by the loss; otherwise `deviceLost` would be true as
  // soon as the line is open again.
  queue_.reset(static_cast<std::size_t>(settings_.receiveQueueBytes));
  device_.reportOpenFailures(false);
  int failure = device_.open(settings_, queue_);
  // Switched on again before the result is looked at, so a failed try does not leave later opens
  // silent.
  device_.reportOpenFailures(true);
  if (failure != 0) return failure;
  device_.raiseLines(kControlLines);
  open_ = true;
  inStep_ = true;
  replyJustEnded_ = false;
  return 0;
}

void SerialLine::abandonReopen() {
  if (!open_) return;
  open_ = false;
  device_.dropLines(kControlLines);
  device_.close();
}

// Ends early when the modem lines stay low for their time-out, or when the queue has not shrunk
// for 1000 counted ms, which is 19 ticks. Any shrinking restarts that second count, so a slow port
// may take longer in all.
void SerialLine::drainTransmitQueue() {
  std::size_t pending = device_.transmitPending();
  std::uint64_t lastProgress = clock_.now();
  while (pending > 0 && !queue_.deviceFailed()) {
    if (waitForModemLines(modem_line::dataSetReady | modem_line::clearToSend, settings_.dsrTimeoutMs,
                          settings_.ctsTimeoutMs) != WaitOutcome::linesHigh) {
      return;
    }
    std::uint64_t now = clock_.now();
    if (countedMilliseconds(now - lastProgress) >= kDrainStallMs) return;
    device_.wait(now + 1);
    std::size_t left = device_.transmitPending();
    if (left < pending) lastProgress = clock_.now();
    pending = left;
  }
}

}  // namespace mevrak
