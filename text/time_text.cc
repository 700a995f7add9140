/*
 * Turns a local time into text: fixed time and date forms, and names built from a template with
 * percent fields. The template loop asks fieldText for one field at a time and gives up at the
 * first one it does not know.
 */
#include "text/time_text.h"

#include <cstdio>
#include <optional>

namespace mevrak {

namespace {

// Pads with zeros to at least width digits; a longer value is not cut.
std::string digits(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

/// The day of the year, 1 for the first of January.
int dayOfYear(const LocalTime& time) {
  static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int month = time.month >= 1 && time.month <= 12 ? time.month : 1;
  // The leap day counts from March on: 1 March 2024 is 59 + 1 + 1 = 61, while 29 February is 31 +
  // 29 = 60 without it.
  return kDaysBefore[month - 1] + time.day + (month > 2 && isLeapYear(time.year) ? 1 : 0);
}

/// The text of one field letter; nullopt for a letter that is no field.
std::optional<std::string> fieldText(char letter, const LocalTime& time) {
  switch (letter) {
    case 'Y':
      return digits(time.year, 4);
    case 'y':
      return digits(time.year % 100, 2);
    case 'm':
      return digits(time.month, 2);
    case 'd':
      return digits(time.day, 2);
    case 'H':
      return digits(time.hour, 2);
    case 'M':
      return digits(time.minute, 2);
    case 'S':
      return digits(time.second, 2);
    case 'j':
      return digits(dayOfYear(time), 3);
    case 'F':
      return digits(time.year, 4) + "-" + digits(time.month, 2) + "-" + digits(time.day, 2);
    case 'T':
      return truncatedTimeText(time);
    case '%':
      return "%";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string timeText(const LocalTime& time) {
  int hour = time.hour;
  int minute = time.minute;
  // Rounds to the nearest second, so 09:59:59 with 50 hundredths carries through to 10:00:00.
  // Nothing is carried into the date.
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
  // 1996 gives 96 and the prefix 19; 2024 gives 124, so the prefix is 20 and the remainder 24.
  int sinceCentury = time.year - 1900;
  const char* century = sinceCentury < 100 ? "19" : "20";
  char text[24];
  std::snprintf(text, sizeof text, "%02d-%02d-%s%02d", time.month, time.day, century, sinceCentury % 100);
  return text;
}

TemplateName nameFromTemplate(std::string_view templateText, const LocalTime& time) {
  TemplateName made;
  for (std::size_t i = 0; i < templateText.size(); ++i) {
    if (templateText[i] != '%') {
      made.name += templateText[i];
      continue;
    }
    // A percent sign at the very end has no letter to read. On a bad field the name comes back
    // empty, with the field beside it: "run%q" gives "%q".
    if (i + 1 == templateText.size()) return {"", "%"};
    std::optional<std::string> field = fieldText(templateText[i + 1], time);
    if (!field) return {"", std::string(templateText.substr(i, 2))};
    made.name += *field;
    // Steps over the field letter; the loop itself steps over the percent sign.
    ++i;
  }
  return made;
}

}  // namespace mevrak
