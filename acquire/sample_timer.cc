/*
 * Counts clock ticks down to the next due reading; arming only stores the period, so a new period
 * reaches the countdown at the next reload or switch-on.
 */
#include "acquire/sample_timer.h"

#include "run/numbered_error.h"

namespace mevrak {

bool SampleTimer::tick() {
  if (!running.load(std::memory_order_acquire)) return false;
  std::uint32_t left = countdown.load(std::memory_order_relaxed);
  if (left > 1) {
    countdown.store(left - 1, std::memory_order_relaxed);
    return false;
  }
  countdown.store(periodTicks.load(std::memory_order_relaxed), std::memory_order_relaxed);
  fired.store(true, std::memory_order_release);
  return true;
}

std::uint32_t periodTicksFor(std::int32_t seconds) {
  auto s = static_cast<std::uint32_t>(seconds);
  std::uint32_t remainder = s % 5;
  // A fifth of a tick per second remains beyond 18, so remainders 3 and 4 round up: 3 s is 54.6
  // ticks, giving 54 + 0 + 1 = 55.
  return 18 * s + s / 5 + (remainder == 3 || remainder == 4 ? 1 : 0);
}

void armSampleTimer(SampleTimer& timer, std::int32_t intervalSeconds, std::function<void()> handler) {
  if (intervalSeconds < 1 || intervalSeconds > 86400) raiseError(error::illegalFunctionCall);
  timer.periodTicks.store(periodTicksFor(intervalSeconds));
  timer.handler = std::move(handler);
}

void sampleTimerOn(SampleTimer& timer) {
  timer.countdown.store(timer.periodTicks.load());
  // Released after the countdown is stored, so a tick that sees `running` set also sees the fresh
  // count.
  timer.running.store(true, std::memory_order_release);
}

void sampleTimerOff(SampleTimer& timer) {
  timer.running.store(false, std::memory_order_release);
  timer.fired.store(false, std::memory_order_release);
}

}  // namespace mevrak
