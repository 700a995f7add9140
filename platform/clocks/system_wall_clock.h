#pragma once

#include "core/wall_clock.h"

namespace mevrak {

/// Local time from CLOCK_REALTIME.
class SystemWallClock : public WallClock {
 public:
  LocalTime now() override;
};

}  // namespace mevrak
