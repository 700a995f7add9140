/*
 * Checks the timer's arithmetic and grid by feeding tick numbers straight to `advanceTo`, with no
 * thread or real time. Periods and arming are tested on bare functions; the rest goes through
 * `RunControl`, which alone may switch the timer.
 */
#include "core/sample_timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/run_control.h"
#include "core/stop_signals.h"
#include "core/test_kit.h"

namespace mevrak {
namespace {

/// The timer is switched through the step control, as the program does.
class SampleTimerTest : public ::testing::Test {
 protected:
  SampleTimer timer;
  RecordingEnd end;
  ManualStopSignals stopSignals;
  RunControl control{timer, end, stopSignals};
};

TEST(SampleTimerPeriodTest, PeriodFormula) {
  struct Case {
    int seconds;
    std::uint32_t ticks;
  };
  // 1 to 5 cover each remainder modulo 5, and so both rounding directions; 86400 is the longest
  // period accepted.
  for (Case c : {Case{1, 18}, Case{2, 36}, Case{3, 55}, Case{4, 73}, Case{5, 91}, Case{10, 182},
                 Case{86400, 1572480}}) {
    EXPECT_EQ(periodTicksFor(c.seconds), c.ticks) << c.seconds;
  }
}

TEST(SampleTimerPeriodTest, ArmingOutsideOneDayFailsWithNothingChanged) {
  // 0 and 86401 lie just outside the two limits.
  for (int seconds : {0, -5, 86401, 90000}) {
    SampleTimer timer;
    EXPECT_EQ(errorOf([&] { armSampleTimer(timer, seconds, [] {}); }), error::illegalFunctionCall);
    EXPECT_FALSE(timer.handler);
    EXPECT_EQ(timer.periodTicks.load(), 0u);
  }
}

TEST_F(SampleTimerTest, FiresOnAFixedGridOnePeriodAfterSwitchingOn) {
  armSampleTimer(timer, 1, [] {});
  control.sampleTimerOn(100);
  EXPECT_EQ(timer.nextDueTick(), 118u);
  std::vector<std::uint64_t> firedAt;
  for (std::uint64_t tick = 101; tick <= 154; ++tick) {
    if (timer.advanceTo(tick)) firedAt.push_back(tick);
  }
  EXPECT_EQ(firedAt, (std::vector<std::uint64_t>{118, 136, 154}));
  // The loop stopped on tick 154, where the timer ran out, so a whole period is left.
  EXPECT_EQ(timer.countdown.load(), 18u);
  control.sampleTimerOff();
  // 172 would have been the next grid point, 154 + 18.
  EXPECT_FALSE(timer.advanceTo(172));
  // Nothing consumed the earlier firings, so it is switching off that cleared the flag.
  EXPECT_FALSE(timer.fired);
  EXPECT_FALSE(timer.nextDueTick());
}

TEST_F(SampleTimerTest, CountingInLeapsKeepsTheGridAndCountsMissedPeriodsAsOne) {
  // The clock side may look only when something is due, or late: the grid stays where switching on put it.
  armSampleTimer(timer, 3, [] {});  // 55 ticks
  control.sampleTimerOn(7);
  // On at 7 with 55 ticks makes 62 the first due tick; 61 is one short.
  EXPECT_FALSE(timer.advanceTo(61));
  EXPECT_EQ(timer.countdown.load(), 1u);
  EXPECT_TRUE(timer.advanceTo(62));
  EXPECT_EQ(timer.nextDueTick(), 117u);
  EXPECT_TRUE(timer.advanceTo(300)) << "periods due at 117, 172, 227 and 282 count as one";
  EXPECT_EQ(timer.nextDueTick(), 337u);
  // Measured from the late tick to the grid: 337 - 300 = 37, not a full 55.
  EXPECT_EQ(timer.countdown.load(), 37u);
  control.sampleTimerOff();
  // The period survives switching off, so no second arming is needed: 400 + 55 = 455.
  control.sampleTimerOn(400);
  EXPECT_EQ(timer.nextDueTick(), 455u) << "switching on again starts a new grid";
}

TEST_F(SampleTimerTest, ATimerNeverArmedNeverRunsOut) {
  control.sampleTimerOn(0);
  // The period is still 0 here, which would otherwise make every tick due and be divided by.
  EXPECT_FALSE(timer.advanceTo(1000));
  EXPECT_FALSE(timer.nextDueTick());
}

}  // namespace
}  // namespace mevrak
