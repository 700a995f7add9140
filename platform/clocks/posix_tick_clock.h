#pragma once

#include <cstdint>
#include <ctime>

#include "core/tick_clock.h"

namespace mevrak {

/// The current CLOCK_MONOTONIC time.
timespec monotonicNow();

/// Clock ticks on the fixed grid of CLOCK_MONOTONIC from `origin`: tick n begins n * kTickNanoseconds after
/// it. Give the tick thread the same origin and both count the same ticks.
class PosixTickClock : public TickClock {
 public:
  /// The grid starts now.
  PosixTickClock() : PosixTickClock(monotonicNow()) {}
  explicit PosixTickClock(timespec origin) : origin_(origin) {}

  std::uint64_t now() override;
  std::int64_t monotonicNanoseconds() override;
  timespec origin() const { return origin_; }
  /// The CLOCK_MONOTONIC time at which tick `tick` begins.
  timespec tickTime(std::uint64_t tick) const;
  /// Milliseconds from now until tick `tick` begins, rounded up so that a poll() with it never wakes before
  /// the tick; 0 once it has begun.
  int pollTimeoutUntil(std::uint64_t tick) const;

 private:
  timespec origin_;
};

}  // namespace mevrak
