#pragma once

#include <string>

#include "core/wall_clock.h"

namespace mevrak {

/// "HH:MM:SS": hundredths of 50 or more round the second up, carrying into minutes and hours; the hour is not
/// wrapped, so the last half second of a day reads 24:00:00.
std::string timeText(const LocalTime& time);

/// "HH:MM:SS" of the second the moment falls in: the hundredths dropped.
std::string truncatedTimeText(const LocalTime& time);

/// "MM-DD-YYYY", the century written 19 below 2000 and 20 from then on.
std::string dateText(const LocalTime& time);

}  // namespace mevrak
