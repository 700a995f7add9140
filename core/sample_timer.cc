/*
 * Keeps the sampling timer on a fixed tick grid shared by two threads. The main thread arms it and
 * switches it on or off; the clock side calls `advanceTo` and `nextDueTick`, which first adopt any
 * new start through `followSwitchingOn`.
 */
#include "core/sample_timer.h"

#include "core/numbered_error.h"

namespace mevrak {

void SampleTimer::followSwitchingOn() {
  std::uint64_t start = startTick.load(std::memory_order_acquire);
  // `countedStart_` begins at UINT64_MAX, so even a start at tick 0 counts as new.
  if (start == countedStart_) return;
  countedStart_ = start;
  nextDue_ = start + periodTicks.load(std::memory_order_relaxed);
}

// A timer that was never armed has no period; it could deliver nothing anyway, so it never runs out rather
// than waking the program every tick.
bool SampleTimer::advanceTo(std::uint64_t tick) {
  if (!running.load(std::memory_order_acquire) || periodTicks.load(std::memory_order_relaxed) == 0)
    return false;
  followSwitchingOn();
  bool ranOut = tick >= nextDue_;
  if (ranOut) {
    std::uint64_t period = periodTicks.load(std::memory_order_relaxed);
    // Skips whole periods to the first grid point after `tick`. With 117 due, period 55 and tick
    // 300: 183 / 55 = 3, so 117 + 165 + 55 = 337.
    nextDue_ += (tick - nextDue_) / period * period + period;
  }
  countdown.store(static_cast<std::uint32_t>(nextDue_ - tick), std::memory_order_relaxed);
  if (ranOut) fired.store(true, std::memory_order_release);
  return ranOut;
}

std::optional<std::uint64_t> SampleTimer::nextDueTick() {
  if (!running.load(std::memory_order_acquire) || periodTicks.load(std::memory_order_relaxed) == 0)
    return std::nullopt;
  followSwitchingOn();
  return nextDue_;
}

std::uint32_t periodTicksFor(std::int32_t seconds) {
  auto s = static_cast<std::uint32_t>(seconds);
  std::uint32_t remainder = s % 5;
  // A fifth of a tick per second: remainders 3 and 4 leave 0.6 and 0.8, which round up. 3 s gives
  // 54 + 0 + 1 = 55.
  return 18 * s + s / 5 + (remainder == 3 || remainder == 4 ? 1 : 0);
}

void armSampleTimer(SampleTimer& timer, std::int32_t intervalSeconds, std::function<void()> handler) {
  if (!intervalAccepted(intervalSeconds)) raiseError(error::illegalFunctionCall);
  timer.periodTicks.store(periodTicksFor(intervalSeconds));
  timer.handler = std::move(handler);
}

void SampleTimer::switchOn(std::uint64_t currentTick) {
  countdown.store(periodTicks.load());
  startTick.store(currentTick, std::memory_order_release);
  // Stored last, so a clock side that sees `running` also sees the new `startTick`.
  running.store(true, std::memory_order_release);
}

void SampleTimer::switchOff() {
  running.store(false, std::memory_order_release);
  fired.store(false, std::memory_order_release);
}

}  // namespace mevrak
