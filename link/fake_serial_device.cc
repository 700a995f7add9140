/*
 * Simulates a serial line on a test clock. Events keyed by tick bring received bytes, errors,
 * modem line changes, hang-ups and plug changes, and catchUp applies those due. Written bytes are
 * recorded, and waitUntilSent passes them to a far end whose answers become later events. Calling
 * wait moves the clock.
 */
#include "link/fake_serial_device.h"

#include <algorithm>
#include <iterator>

#include "core/numbered_error.h"

namespace mevrak {

std::string FakeSerialDevice::writtenBytes() const {
  std::string bytes;
  for (const Written& each : written) bytes.push_back(static_cast<char>(each.byte));
  return bytes;
}

// Applies due events in tick order, removing each one first so it takes effect once. While closed
// there is no queue: bytes and line errors are lost, but modem lines, hang-ups and plug state are
// kept.
void FakeSerialDevice::catchUp() {
  while (!events_.empty() && events_.begin()->first <= clock_.now()) {
    Event event = std::move(events_.begin()->second);
    events_.erase(events_.begin());
    if (event.modemLines) modemLinesNow = *event.modemLines;
    if (event.plugIn) {
      hungUp_ = false;
      unplugged_ = false;
    }
    if (event.unplug) unplugged_ = true;
    if (queue_ != nullptr) {
      if (!event.bytes.empty()) {
        queue_->put({reinterpret_cast<const std::uint8_t*>(event.bytes.data()), event.bytes.size()});
      }
      if (event.lineError) queue_->markLineError();
      if (event.hangUp) queue_->markDeviceFailure();
    }
    if (event.hangUp) hungUp_ = true;
  }
}

int FakeSerialDevice::open(const SerialSettings& settings, ReceiveQueue& queue) {
  ++openCalls;
  if (!reportsOpenFailures_) ++quietOpenCalls;
  openTicks.push_back(clock_.now());
  // A device plugged in by now is a fresh one: what the old one had left goes with it.
  auto plugIn = events_.end();
  // Finds the last due plug-in. At tick 10, with bytes at 2, a plug-in at 5 and bytes at 8, the
  // first two events are erased and catchUp delivers the bytes at 8.
  for (auto at = events_.begin(); at != events_.end() && at->first <= clock_.now(); ++at) {
    if (at->second.plugIn) plugIn = at;
  }
  if (plugIn != events_.end()) {
    for (auto at = events_.begin(); at != std::next(plugIn); ++at) {
      if (at->second.modemLines) modemLinesNow = *at->second.modemLines;
    }
    events_.erase(events_.begin(), std::next(plugIn));
    hungUp_ = false;
    unplugged_ = false;
  }
  // Only looks at the remaining events, so a failed open leaves them for later.
  for (auto at = events_.begin(); at != events_.end() && at->first <= clock_.now(); ++at) {
    if (at->second.unplug) unplugged_ = true;
  }
  if (openFailure != 0) return openFailure;
  if (unplugged_) return error::deviceUnavailable;
  isOpen = true;
  openedWith = settings;
  queue_ = &queue;
  if (hungUp_) queue_->markDeviceFailure();
  catchUp();
  return 0;
}

void FakeSerialDevice::close() {
  ++closeCalls;
  isOpen = false;
  queue_ = nullptr;
}

void FakeSerialDevice::raiseLines(unsigned lines) {
  controlLines |= lines;
  controlChanges.push_back({clock_.now(), controlLines});
}

void FakeSerialDevice::dropLines(unsigned lines) {
  controlLines &= ~lines;
  controlChanges.push_back({clock_.now(), controlLines});
}

unsigned FakeSerialDevice::modemLines() {
  catchUp();
  if (withoutModemLines) return modem_line::dataSetReady | modem_line::clearToSend;
  return modemLinesNow;
}

WriteOutcome FakeSerialDevice::write(std::uint8_t byte) {
  catchUp();
  if (hungUp_) return WriteOutcome::failed;
  written.push_back({clock_.now(), byte});
  ++handOvers;
  return WriteOutcome::accepted;
}

WriteOutcome FakeSerialDevice::writeSome(std::span<const std::uint8_t> bytes, std::size_t& accepted) {
  if (!withoutModemLines) return SerialDevice::writeSome(bytes, accepted);
  catchUp();
  accepted = 0;
  if (hungUp_) return WriteOutcome::failed;
  if (transmitFull_) return WriteOutcome::full;
  accepted = std::min(bytes.size(), transmitRoom);
  for (std::uint8_t byte : bytes.first(accepted)) written.push_back({clock_.now(), byte});
  ++handOvers;
  // With room for 4, a write of 10 accepts 4 and the next writeSome returns full until wait clears
  // the flag. An exact fit does not set it.
  transmitFull_ = accepted < bytes.size();
  waitUntilSent();
  return WriteOutcome::accepted;
}

bool FakeSerialDevice::waitUntilSent() {
  catchUp();
  if (hungUp_) return false;
  // The count persists between calls, so each byte is sent once. An afterWritten_ entry under 3
  // applies after the third byte.
  while (sent_ < written.size()) {
    farEndReceives(written[sent_].byte);
    ++sent_;
    if (auto change = afterWritten_.find(sent_); change != afterWritten_.end())
      modemLinesNow = change->second;
  }
  return true;
}

void FakeSerialDevice::answer(const std::string& command, std::vector<Answer> answers) {
  answers_[command].assign(answers.begin(), answers.end());
}

// Gathers a command up to the carriage return, then uses up its oldest remaining answer. An
// unlisted or exhausted command gets no reply.
void FakeSerialDevice::farEndReceives(std::uint8_t byte) {
  if (byte == '\n') return;
  if (byte != '\r') {
    farEndLine_.push_back(static_cast<char>(byte));
    return;
  }
  auto answers = answers_.find(farEndLine_);
  farEndLine_.clear();
  if (answers == answers_.end() || answers->second.empty()) return;
  bytesAt(clock_.now() + answers->second.front().afterTicks, answers->second.front().bytes);
  answers->second.pop_front();
}

std::size_t FakeSerialDevice::transmitPending() {
  catchUp();
  return stuckTransmitBytes;
}

void FakeSerialDevice::wait(std::uint64_t deadlineTick) {
  catchUp();
  transmitFull_ = false;
  if (deadlineTick <= clock_.now()) return;
  std::uint64_t until = deadlineTick;
  // Stops early at the next event: from tick 100 with deadline 150 and an event at 120, the clock
  // moves to 120.
  if (!events_.empty() && events_.begin()->first < until) until = events_.begin()->first;
  clock_.advanceTo(until);
  catchUp();
}

}  // namespace mevrak
