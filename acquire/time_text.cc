/*
 * Reads the system clock into local calendar fields and formats them as text; hundredths are cut
 * off on reading, and rounding to whole seconds happens only in the time text.
 */
#include "acquire/time_text.h"

#include <cstdio>
#include <ctime>

namespace mevrak {

LocalTime SystemWallClock::now() {
  timespec clock{};
  clock_gettime(CLOCK_REALTIME, &clock);
  std::tm parts{};
  localtime_r(&clock.tv_sec, &parts);
  LocalTime time;
  time.year = parts.tm_year + 1900;
  time.month = parts.tm_mon + 1;
  time.day = parts.tm_mday;
  time.hour = parts.tm_hour;
  time.minute = parts.tm_min;
  time.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // a leap second reads as the one before
  time.hundredths = static_cast<int>(clock.tv_nsec / 10000000);
  return time;
}

std::string timeText(const LocalTime& time) {
  int hour = time.hour;
  int minute = time.minute;
  // The carry runs upward from here: 09:59:59 with 50 hundredths becomes second 60, then minute
  // 60, then 10:00:00.
  int second = time.second + (time.hundredths >= 50 ? 1 : 0);
  if (second == 60) {
    second = 0;
    ++minute;
  }
  if (minute == 60) {
    minute = 0;
    ++hour;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  return text;
}

std::string dateText(const LocalTime& time) {
  // For 2026 this is 126, which selects "20" and leaves 26 as the last two digits.
  int sinceCentury = time.year - 1900;
  const char* century = sinceCentury < 100 ? "19" : "20";
  char text[24];
  std::snprintf(text, sizeof text, "%02d-%02d-%s%02d", time.month, time.day, century, sinceCentury % 100);
  return text;
}

}  // namespace mevrak
