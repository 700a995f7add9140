/*
 * Splits a single reading of the real-time clock into local calendar fields, fractions of a second
 * and the offset from UTC, so that the parts belong to the same instant.
 */
#include "platform/clocks/system_wall_clock.h"

#include <ctime>

#include "platform/system_call.h"

namespace mevrak {

LocalTime SystemWallClock::now() {
  timespec clock = sys::clockTime(CLOCK_REALTIME);
  std::tm parts{};
  localtime_r(&clock.tv_sec, &parts);
  LocalTime time;
  time.year = parts.tm_year + 1900;
  time.month = parts.tm_mon + 1;
  time.day = parts.tm_mday;
  time.hour = parts.tm_hour;
  time.minute = parts.tm_min;
  time.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // a leap second reads as the one before
  // Both fractions are cut, not rounded: 987654321 ns gives 98 hundredths and 987 milliseconds.
  time.hundredths = static_cast<int>(clock.tv_nsec / 10000000);
  time.milliseconds = static_cast<int>(clock.tv_nsec / 1000000);
  time.utcOffsetSeconds = static_cast<int>(parts.tm_gmtoff);
  return time;
}

}  // namespace mevrak
