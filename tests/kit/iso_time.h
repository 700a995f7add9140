#pragma once

// The times the CSV file and the broker's messages carry, read back by the tests and the benches.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace mevrak {

/// Milliseconds since 1970 of an ISO 8601 time with milliseconds and its UTC offset
/// ("2026-12-22T19:40:01.123+01:00"), the offset taken off.
inline std::int64_t epochMilliseconds(const std::string& time) {
  std::tm parts{};
  int milliseconds = 0;
  int offsetHours = 0;
  int offsetMinutes = 0;
  char sign = '+';
  std::sscanf(time.c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
              &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds, &sign, &offsetHours,
              &offsetMinutes);
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  std::int64_t offset = (offsetHours * 3600 + offsetMinutes * 60) * (sign == '-' ? -1 : 1);
  return (static_cast<std::int64_t>(::timegm(&parts)) - offset) * 1000 + milliseconds;
}

}  // namespace mevrak
