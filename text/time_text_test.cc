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

const LocalTime kTemplateStart{2027, 1, 3, 19, 5, 9, 41, 410, 3600};

TEST(NameFromTemplateTest, FieldsOfTheStartTimeAndEveryOtherCharacterAsItIs) {
  struct Case {
    const char* templateText;
    const char* name;
    const char* badField;
  };
  const Case cases[] = {
      {"runs/%Y-%m-%d_%H%M%S", "runs/2027-01-03_190509", ""},
      {"%y%j", "27003", ""},
      {"%F %T", "2027-01-03 19:05:09", ""},
      {"100%%-%d", "100%-03", ""},
      {"plain/name", "plain/name", ""},
      {"runs/%Q", "", "%Q"},
      {"runs/%s", "", "%s"},
      {"ends-in-%", "", "%"},
      {"%%%", "", "%"},
  };
  for (const Case& c : cases) {
    TemplateName made = nameFromTemplate(c.templateText, kTemplateStart);
    EXPECT_EQ(made.name, c.name) << c.templateText;
    EXPECT_EQ(made.badField, c.badField) << c.templateText;
  }
}

TEST(NameFromTemplateTest, DayOfTheYearCountsTheLeapDay) {
  EXPECT_EQ(nameFromTemplate("%j", LocalTime{2024, 3, 1}).name, "061");
  EXPECT_EQ(nameFromTemplate("%j", LocalTime{2027, 3, 1}).name, "060");
  EXPECT_EQ(nameFromTemplate("%j", LocalTime{2024, 12, 31}).name, "366");
}

}  // namespace
}  // namespace mevrak
