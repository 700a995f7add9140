#pragma once

#include <string>

namespace mevrak {

/// Local time of day and date as the system clock gives them, with hundredths.
struct LocalTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

/// Reads local time; the real one asks the system clock, tests set it.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual LocalTime now() = 0;
};

class SystemWallClock : public WallClock {
 public:
  LocalTime now() override;
};

/// "HH:MM:SS": hundredths of 50 or more round the second up, carrying into
/// minutes and hours; the hour is not wrapped, so the last half second of a
/// day reads 24:00:00.
std::string timeText(const LocalTime& time);

/// "MM-DD-YYYY", the century written 19 below 2000 and 20 from then on.
std::string dateText(const LocalTime& time);

}  // namespace mevrak
