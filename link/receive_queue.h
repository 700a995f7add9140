#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

namespace mevrak {

/// The bytes received on the serial line that the program has not read yet, with the line's error marks. The
/// port's receive side fills it while the program takes from it; every operation is atomic with respect to
/// the other side.
class ReceiveQueue {
 public:
  static constexpr std::size_t kDefaultCapacity = 512;

  explicit ReceiveQueue(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  ReceiveQueue(const ReceiveQueue&) = delete;
  ReceiveQueue& operator=(const ReceiveQueue&) = delete;

  // The receive side.

  /// Appends the bytes; each one that finds the queue full is dropped and sets the overflow mark.
  void put(std::span<const std::uint8_t> bytes);
  /// Overrun, framing error or break on a received character.
  void markLineError();
  /// The device hung up or failed; it stays failed until the queue is cleared.
  void markDeviceFailure();

  // The program side.

  enum class Outcome {
    byte,           ///< `Taken::byte` holds the next byte, now out of the queue
    lineError,      ///< the line-error mark was set; both marks are now clear
    overflow,       ///< the overflow mark was set; it is now clear
    empty,          ///< nothing waiting
    deviceFailure,  ///< nothing waiting and the device has failed
  };
  struct Taken {
    Outcome outcome;
    std::uint8_t byte = 0;
  };
  /// Looks at the marks before the byte, as a reply read must: the line-error mark first, then the overflow
  /// mark.
  Taken take();

  /// What `discard` leaves in the queue.
  enum class Keep { nothing, leadingLineFeed };
  /// Drops the bytes waiting, and the line-error and overflow marks, which belong to them; a device failure
  /// stays marked. With `leadingLineFeed` a 0x0A first in the queue stays. Returns how many bytes and marks
  /// went.
  std::size_t discard(Keep keep);

  /// Empty, every mark clear, room for `capacity` bytes.
  void reset(std::size_t capacity = kDefaultCapacity);

  std::size_t size() const;
  bool deviceFailed() const;

 private:
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::deque<std::uint8_t> bytes_;
  bool lineError_ = false;
  bool overflow_ = false;
  bool deviceFailure_ = false;
};

}  // namespace mevrak
