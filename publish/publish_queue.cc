/*
 * Keeps outgoing messages in one deque, those the library has taken in front and those still
 * waiting behind, with taken_ marking the border. A push appends, nextToHand moves the border over
 * one entry, handed notes the library's number for it, and acknowledged or refused takes the entry
 * out. One mutex guards all changing state and one condition variable wakes every kind of waiter,
 * so changes that can end a wait notify all. lockedPush, mayHand and remove expect the caller to
 * hold the mutex.
 */
#include "publish/publish_queue.h"

#include <algorithm>
#include <utility>

#include "core/error_line.h"

namespace mevrak {

// A window of 0 would keep mayHand false for good, so it is raised to 1.
PublishQueue::PublishQueue(std::size_t readingBound, std::size_t window)
    : readingBound_(readingBound), window_(std::max<std::size_t>(window, 1)) {}

bool PublishQueue::pushReading(std::string topic, std::string payload) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the bound is checked, so a reading kept out still shows up as not
    // acknowledged.
    ++readingsPushed_;
    // A reading counts until it leaves the deque, so those with the library fill the bound too.
    if (readingsWaiting_ < readingBound_) {
      lockedPush(std::move(topic), std::move(payload), Kind::reading);
      return true;
    }
    // Only the first refusal gets past here to the message. The flag is never reset, so a later
    // spell at the bound stays silent.
    if (std::exchange(boundSaid_, true)) return false;
  }
  // Written after the lock is released, so slow error output does not hold up the other threads.
  writeErrorLine(std::to_string(readingBound_) +
                 " readings wait for the broker, as many as are kept; later ones are not published until "
                 "these have gone (the results file has every reading)");
  return false;
}

void PublishQueue::pushRunMessage(std::string topic, std::string payload) {
  std::lock_guard lock(mutex_);
  lockedPush(std::move(topic), std::move(payload), Kind::runMessage);
}

void PublishQueue::lockedPush(std::string topic, std::string payload, Kind kind) {
  const bool reading = kind == Kind::reading;
  entries_.push_back(
      {.message = {nextId_++, std::move(topic), std::move(payload), !reading}, .reading = reading});
  if (reading) ++readingsWaiting_;
  // Waiters for different conditions share the variable; notify_one could wake one whose condition
  // is still false and leave the right one asleep.
  changed_.notify_all();
}

bool PublishQueue::mayHand() const {
  if (!connected_ || taken_ >= entries_.size() || taken_ >= window_) return false;
  // What an earlier connection left with the library goes out again first.
  return std::none_of(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(taken_),
                      [this](const Entry& entry) { return entry.connection != connection_; });
}

bool PublishQueue::hasMessageToHand() const {
  std::lock_guard lock(mutex_);
  return !stopped_ && mayHand();
}

std::optional<OutgoingMessage> PublishQueue::nextToHand() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || mayHand(); });
  // Stopping wins over messages that still wait; they stay in the deque and remain counted.
  if (stopped_) return std::nullopt;
  Entry& entry = entries_[taken_++];
  // Marked under the same lock that takes it, so an acknowledgement arriving before handed finds a
  // message in this stage and is remembered.
  entry.stage = Stage::handing;
  entry.connection = connection_;
  return entry.message;
}

void PublishQueue::remove(std::deque<Entry>::iterator entry) {
  if (entry->reading) {
    --readingsWaiting_;
  }
  // Only a taken entry lies in front of the border; lowering the count for a waiting one would
  // shift the border onto a message the library holds.
  if (entry->stage != Stage::waiting) --taken_;
  entries_.erase(entry);
  changed_.notify_all();
}

void PublishQueue::handed(std::uint64_t id, int mid) {
  std::lock_guard lock(mutex_);
  // Looked up by id, because positions move as earlier entries leave.
  auto entry = std::find_if(entries_.begin(), entries_.end(),
                            [id](const Entry& candidate) { return candidate.message.id == id; });
  if (entry == entries_.end()) return;
  // The acknowledgement overtook this call, so the message is finished here. Erasing the number
  // also keeps it from matching a later message that is given the same one.
  if (earlyAcknowledgements_.erase(mid) != 0) {
    if (entry->reading) ++readingsAcknowledged_;
    remove(entry);
    return;
  }
  entry->stage = Stage::withLibrary;
  entry->mid = mid;
}

void PublishQueue::refused(std::uint64_t id, std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [id](const Entry& candidate) { return candidate.message.id == id; });
    // The acknowledged count is left alone, so a refused reading stays in the number reported
    // missing.
    if (entry != entries_.end()) remove(entry);
  }
  writeErrorLine(text);
}

void PublishQueue::stopHanding() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

bool PublishQueue::stoppedWithin(std::chrono::steady_clock::duration bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [this] { return stopped_; });
}

void PublishQueue::setGreeting(std::vector<OutgoingMessage> messages) {
  std::lock_guard lock(mutex_);
  greeting_ = std::move(messages);
}

void PublishQueue::connected() {
  std::lock_guard lock(mutex_);
  connected_ = true;
  // Entries taken earlier carry a smaller number, which makes mayHand hold back until they are
  // gone.
  ++connection_;
  // Next to be handed, in their order, after what the library holds already.
  auto at = entries_.begin() + static_cast<std::ptrdiff_t>(taken_);
  for (const OutgoingMessage& message : greeting_) {
    // With A and B as greeting, A taken and B still waiting when the connection broke, A is queued
    // anew and B is found and skipped, which leaves A before B.
    bool waiting = std::any_of(at, entries_.end(), [&](const Entry& entry) {
      return entry.stage == Stage::waiting && !entry.reading && entry.message.topic == message.topic &&
             entry.message.payload == message.payload;
    });
    if (waiting) continue;
    // Inserting into a deque invalidates its iterators, so the position is taken from the result;
    // one past it keeps the greeting in order.
    at = entries_.insert(at, {.message = {nextId_++, message.topic, message.payload, true}}) + 1;
  }
  changed_.notify_all();
}

void PublishQueue::disconnected() {
  std::lock_guard lock(mutex_);
  // No notification: losing the connection makes no waited-for condition true.
  connected_ = false;
}

void PublishQueue::acknowledged(int mid) {
  std::lock_guard lock(mutex_);
  auto end = entries_.begin() + static_cast<std::ptrdiff_t>(taken_);
  auto entry = std::find_if(entries_.begin(), end, [mid](const Entry& candidate) {
    return candidate.stage == Stage::withLibrary && candidate.mid == mid;
  });
  if (entry == end) {
    // Only a message being handed over can be acknowledged before its id is noted.
    bool handing = std::any_of(entries_.begin(), end,
                               [](const Entry& candidate) { return candidate.stage == Stage::handing; });
    // With nothing being handed over the number is a stray. Keeping it would wrongly finish a
    // later message with that number.
    if (handing) earlyAcknowledgements_.insert(mid);
    return;
  }
  // Read before remove, which erases the entry.
  if (entry->reading) ++readingsAcknowledged_;
  remove(entry);
}

bool PublishQueue::isConnected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::int64_t PublishQueue::waitUntilAcknowledged(std::chrono::steady_clock::duration bound) {
  std::unique_lock lock(mutex_);
  // Waits for run messages as well, though the result counts readings only. It can be above zero
  // with an empty deque, after refusals.
  changed_.wait_for(lock, bound, [this] { return entries_.empty(); });
  return readingsPushed_ - readingsAcknowledged_;
}

bool PublishQueue::isEmpty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

std::int64_t PublishQueue::readingsNotAcknowledged() const {
  std::lock_guard lock(mutex_);
  return readingsPushed_ - readingsAcknowledged_;
}

}  // namespace mevrak
