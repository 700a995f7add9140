#pragma once

#include <string>
#include <string_view>

#include "core/wall_clock.h"

namespace mevrak {

/// "HH:MM:SS": hundredths of 50 or more round the second up, carrying into minutes and hours; the hour is not
/// wrapped, so the last half second of a day reads 24:00:00.
std::string timeText(const LocalTime& time);

/// "HH:MM:SS" of the second the moment falls in: the hundredths dropped.
std::string truncatedTimeText(const LocalTime& time);

/// "MM-DD-YYYY", the century written 19 below 2000 and 20 from then on.
std::string dateText(const LocalTime& time);

/// A name made from a template and a time: the name, or the field it cannot fill.
struct TemplateName {
  std::string name;
  /// The field the template holds that is no time field ("%Q", or "%" at its end); empty when the name is
  /// made.
  std::string badField;
};

/// The template with its strftime fields filled from `time`: %Y %y %m %d %H %M %S %j, %F (%Y-%m-%d), %T
/// (%H:%M:%S) and %% for a percent sign. Every other character stays as it is.
TemplateName nameFromTemplate(std::string_view templateText, const LocalTime& time);

}  // namespace mevrak
