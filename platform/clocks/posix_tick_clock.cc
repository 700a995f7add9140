/*
 * Turns CLOCK_MONOTONIC readings into tick numbers counted from a fixed origin, and tick numbers
 * back into times. Both directions use the same origin and tick length, so they agree on where a
 * tick begins. The poll timeout builds on the second direction.
 */
#include "platform/clocks/posix_tick_clock.h"

#include <climits>

#include "platform/system_call.h"

namespace mevrak {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t nanosecondsBetween(timespec from, timespec to) {
  return (static_cast<std::int64_t>(to.tv_sec) - from.tv_sec) * kNanosecondsPerSecond +
         (static_cast<std::int64_t>(to.tv_nsec) - from.tv_nsec);
}

}  // namespace

timespec monotonicNow() { return sys::clockTime(CLOCK_MONOTONIC); }

std::uint64_t PosixTickClock::now() {
  return static_cast<std::uint64_t>(monotonicNanoseconds() / kTickNanoseconds);
}

std::int64_t PosixTickClock::monotonicNanoseconds() {
  std::int64_t elapsed = nanosecondsBetween(origin_, monotonicNow());
  // A time before the origin counts as 0: cast to unsigned in now(), a negative one could become a
  // huge tick number.
  return elapsed < 0 ? 0 : elapsed;
}

timespec PosixTickClock::tickTime(std::uint64_t tick) const {
  // Whole seconds and the rest apart, so that no product overflows.
  constexpr std::uint64_t kTicksPerWhole = 1'000'000'000;  // a tick count whose duration is whole seconds
  std::uint64_t wholes = tick / kTicksPerWhole;
  std::uint64_t rest = tick % kTicksPerWhole;
  std::int64_t restNanoseconds = static_cast<std::int64_t>(rest) * kTickNanoseconds;
  timespec time = origin_;
  // A billion ticks last kTickNanoseconds whole seconds, so the first product is already in
  // seconds.
  time.tv_sec += static_cast<time_t>(wholes * static_cast<std::uint64_t>(kTickNanoseconds) +
                                     static_cast<std::uint64_t>(restNanoseconds / kNanosecondsPerSecond));
  // May pass one second: 700,000,000 + 600,000,000 carries 1 s and leaves 300,000,000 ns.
  std::int64_t nanoseconds = time.tv_nsec + restNanoseconds % kNanosecondsPerSecond;
  time.tv_sec += static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
  time.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
  return time;
}

int PosixTickClock::pollTimeoutUntil(std::uint64_t tick) const {
  std::int64_t left = nanosecondsBetween(monotonicNow(), tickTime(tick));
  if (left <= 0) return 0;
  // 1 ns left gives 1 ms, and 1,000,001 ns gives 2.
  std::int64_t milliseconds = (left + 999'999) / 1'000'000;
  return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

}  // namespace mevrak
