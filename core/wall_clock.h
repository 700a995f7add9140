#pragma once

namespace mevrak {

/// Local time of day and date as the system clock gives them, with hundredths (and, finer, milliseconds) and
/// the offset from UTC.
struct LocalTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  /// The thousandths of the second, 0 to 999: `hundredths` is its first two digits. Only the time of each
  /// reading shows them.
  int milliseconds = 0;
  /// Local time minus UTC in seconds, east of Greenwich positive.
  int utcOffsetSeconds = 0;
};

/// Reads local time; the real one asks the system clock, tests set it.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual LocalTime now() = 0;
};

}  // namespace mevrak
