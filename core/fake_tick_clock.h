#pragma once

#include <cstdint>
#include <functional>

#include "core/tick_clock.h"

namespace mevrak {

/// A tick clock the test advances.
class FakeTickClock : public TickClock {
 public:
  std::uint64_t now() override { return ticks; }
  void advance(std::uint64_t count = 1) { advanceTo(ticks + count); }
  /// Moves on tick by tick, so whatever counts ticks sees each one.
  void advanceTo(std::uint64_t tick) {
    while (ticks < tick) {
      ++ticks;
      if (onTick) onTick();
    }
  }
  std::uint64_t ticks = 0;
  /// Runs at every tick, as the clock tick of the real program would.
  std::function<void()> onTick;
};

}  // namespace mevrak
