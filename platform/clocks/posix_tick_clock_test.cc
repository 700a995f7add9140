/*
 * Checks the tick clock with an origin put ten seconds back, so the tick number is known closely
 * without any waiting.
 */
#include "platform/clocks/posix_tick_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

namespace mevrak {
namespace {

TEST(PosixTickClockTest, TicksLieOnTheFixedGridFromTheOrigin) {
  timespec origin = monotonicNow();
  origin.tv_sec -= 10;
  PosixTickClock clock(origin);
  std::uint64_t now = clock.now();
  EXPECT_GE(now, 182u);  // 10 s / 54.9254 ms = 182.06
  EXPECT_LT(now, 200u);
  // The finer time counts from the same origin: it lies within the tick.
  std::int64_t nanoseconds = clock.monotonicNanoseconds();
  EXPECT_GE(nanoseconds, static_cast<std::int64_t>(now) * kTickNanoseconds);
  // The clock is read again for the upper bound, because a new tick may have begun since `now` was
  // taken.
  EXPECT_LT(nanoseconds, static_cast<std::int64_t>(clock.now() + 1) * kTickNanoseconds);

  timespec start = clock.tickTime(0);
  EXPECT_EQ(start.tv_sec, origin.tv_sec);
  EXPECT_EQ(start.tv_nsec, origin.tv_nsec);
  timespec later = clock.tickTime(1000);
  std::int64_t apart = (static_cast<std::int64_t>(later.tv_sec) - origin.tv_sec) * 1'000'000'000 +
                       (later.tv_nsec - origin.tv_nsec);
  EXPECT_EQ(apart, 1000 * kTickNanoseconds);
  EXPECT_EQ(clock.pollTimeoutUntil(now), 0);
  EXPECT_GT(clock.pollTimeoutUntil(now + 2), 0);
  // Tick now + 2 is at most two tick lengths away, about 109.85 ms, which rounds up to 110.
  EXPECT_LE(clock.pollTimeoutUntil(now + 2), 110);
}

}  // namespace
}  // namespace mevrak
