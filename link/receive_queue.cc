/*
 * Hands received bytes and error marks from the receive side to the program under one mutex, held
 * for the whole of each operation. Bytes that do not fit are dropped and leave a mark; marks are
 * reported ahead of the bytes still waiting.
 */
#include "link/receive_queue.h"

namespace mevrak {

void ReceiveQueue::put(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  // The unsigned subtraction cannot wrap: put never stores past the capacity, and reset changes
  // the capacity only together with emptying the queue.
  std::size_t room = capacity_ - bytes_.size();
  if (bytes.size() > room) {
    overflow_ = true;
    bytes = bytes.first(room);
  }
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void ReceiveQueue::markLineError() {
  std::lock_guard lock(mutex_);
  lineError_ = true;
}

void ReceiveQueue::markDeviceFailure() {
  std::lock_guard lock(mutex_);
  deviceFailure_ = true;
}

ReceiveQueue::Taken ReceiveQueue::take() {
  std::lock_guard lock(mutex_);
  if (lineError_) {
    lineError_ = false;
    overflow_ = false;
    return {Outcome::lineError};
  }
  if (overflow_) {
    overflow_ = false;
    return {Outcome::overflow};
  }
  // A device failure is reported only once the last byte has been taken. Its mark is not cleared
  // here, so further calls keep reporting it until reset.
  if (bytes_.empty()) return {deviceFailure_ ? Outcome::deviceFailure : Outcome::empty};
  std::uint8_t byte = bytes_.front();
  bytes_.pop_front();
  return {Outcome::byte, byte};
}

std::size_t ReceiveQueue::discard(Keep keep) {
  std::lock_guard lock(mutex_);
  std::size_t dropped = (lineError_ ? 1 : 0) + (overflow_ ? 1 : 0);
  lineError_ = false;
  overflow_ = false;
  bool keepFirst = keep == Keep::leadingLineFeed && !bytes_.empty() && bytes_.front() == 0x0A;
  dropped += bytes_.size() - (keepFirst ? 1 : 0);
  bytes_.erase(bytes_.begin() + (keepFirst ? 1 : 0), bytes_.end());
  return dropped;
}

void ReceiveQueue::reset(std::size_t capacity) {
  std::lock_guard lock(mutex_);
  capacity_ = capacity;
  bytes_.clear();
  lineError_ = false;
  overflow_ = false;
  deviceFailure_ = false;
}

std::size_t ReceiveQueue::size() const {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

bool ReceiveQueue::deviceFailed() const {
  std::lock_guard lock(mutex_);
  return deviceFailure_;
}

}  // namespace mevrak
