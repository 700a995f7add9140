#include "text/time_text.h"

#include <cstdio>

namespace mevrak {

std::string timeText(const LocalTime& time) {
  int hour = time.hour;
  int minute = time.minute;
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

std::string truncatedTimeText(const LocalTime& time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour, time.minute, time.second);
  return text;
}

std::string dateText(const LocalTime& time) {
  int sinceCentury = time.year - 1900;
  const char* century = sinceCentury < 100 ? "19" : "20";
  char text[24];
  std::snprintf(text, sizeof text, "%02d-%02d-%s%02d", time.month, time.day, century, sinceCentury % 100);
  return text;
}

}  // namespace mevrak
