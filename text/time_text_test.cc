/*
 * Checks both formatters against tables of literal strings, setting just the LocalTime fields that
 * the function under test reads.
 */
#include "text/time_text.h"

#include <gtest/gtest.h>

namespace mevrak {
namespace {

TEST(TimeTextTest, HundredthsOfFiftyOrMoreRoundUpWithoutWrappingTheHour) {
  struct Case {
    int hour, minute, second, hundredths;
    const char* expected;
  };
  // The first two rows straddle the rounding threshold at 49 and 50; the next three carry into the
  // minute, the hour and past 23.
  for (Case c :
       {Case{9, 5, 3, 49, "09:05:03"}, Case{9, 5, 3, 50, "09:05:04"}, Case{9, 5, 59, 99, "09:06:00"},
        Case{9, 59, 59, 50, "10:00:00"}, Case{23, 59, 59, 50, "24:00:00"}, Case{0, 0, 0, 0, "00:00:00"}}) {
    LocalTime time;
    time.hour = c.hour;
    time.minute = c.minute;
    time.second = c.second;
    time.hundredths = c.hundredths;
    EXPECT_EQ(timeText(time), c.expected);
  }
}

TEST(DateTextTest, MonthDayFourDigitYear) {
  struct Case {
    int year, month, day;
    const char* expected;
  };
  // 1999 and 2000 sit on either side of the century switch; 2000 also needs its remainder 0 padded
  // to 00.
  for (Case c :
       {Case{2026, 12, 22, "12-22-2026"}, Case{1999, 1, 5, "01-05-1999"}, Case{2000, 2, 29, "02-29-2000"}}) {
    LocalTime time;
    time.year = c.year;
    time.month = c.month;
    time.day = c.day;
    EXPECT_EQ(dateText(time), c.expected);
  }
}

}  // namespace
}  // namespace mevrak
