#pragma once

#include <cstdint>

namespace mevrak {

/// Blocks the logging run's key-polling loop until something may have changed: a key, a due reading, a
/// signal. The real one polls descriptors; tests advance a fake clock.
class LoopWaiter {
 public:
  virtual ~LoopWaiter() = default;
  virtual void waitForEvent() = 0;
  /// The same, also woken when `descriptor` (a display's input; -1 for none) becomes readable.
  virtual void waitForEventOr(int descriptor) = 0;
  /// The same, also woken once clock tick `tick` has begun: something of the run's own is due then (a try to
  /// open a lost line again).
  virtual void waitForEventUntil(std::uint64_t tick) = 0;
};

}  // namespace mevrak
