#pragma once

namespace mevrak {

/// Blocks the logging run's key-polling loop until something may have
/// changed: a key, a due reading, a signal. The real one polls descriptors;
/// tests advance a fake clock.
class LoopWaiter {
 public:
  virtual ~LoopWaiter() = default;
  virtual void waitForEvent() = 0;
  /// The same, also woken when `descriptor` (a display's input; -1 for none)
  /// becomes readable.
  virtual void waitForEventOr(int descriptor) = 0;
};

}  // namespace mevrak
