#pragma once

#include "core/loop_waiter.h"

namespace mevrak {

class Console;
class PosixTickClock;
class Wakeup;

/// The key-polling loop's wait: blocks until a key may be waiting, or the tick thread or a signal wakes the
/// program.
class PollingWaiter : public LoopWaiter {
 public:
  PollingWaiter(Console& console, const Wakeup& wakeup, const PosixTickClock& clock)
      : console_(console), wakeup_(wakeup), clock_(clock) {}
  void waitForEvent() override { waitForEventOr(-1); }
  void waitForEventOr(int descriptor) override { wait(descriptor, -1); }
  void waitForEventUntil(std::uint64_t tick) override;

 private:
  /// Blocks in poll() for at most `timeoutMs` (-1: no limit).
  void wait(int descriptor, int timeoutMs);

  Console& console_;
  const Wakeup& wakeup_;
  const PosixTickClock& clock_;
};

}  // namespace mevrak
