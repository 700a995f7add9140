#pragma once

#include "core/loop_waiter.h"

namespace mevrak {

class Console;
class Wakeup;

/// The key-polling loop's wait: blocks until a key may be waiting, or the
/// tick thread or a signal wakes the program.
class PollingWaiter : public LoopWaiter {
 public:
  PollingWaiter(Console& console, const Wakeup& wakeup) : console_(console), wakeup_(wakeup) {}
  void waitForEvent() override { waitForEventOr(-1); }
  void waitForEventOr(int descriptor) override;

 private:
  Console& console_;
  const Wakeup& wakeup_;
};

}  // namespace mevrak
