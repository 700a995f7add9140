#pragma once

#include <cstdint>
#include <functional>

namespace mevrak {

/// PC clock ticks: 1193182/65536 a second, one every 54.9254 ms.
inline constexpr double kTicksPerSecond = 1193182.0 / 65536.0;
inline constexpr std::int64_t kTickNanoseconds = 54925416;  // 65536e9 / 1193182, rounded

/// Counts clock ticks since some start. The real one reads CLOCK_MONOTONIC on
/// the fixed tick grid; the fake one is advanced by the test.
class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual std::uint64_t now() = 0;
};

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
