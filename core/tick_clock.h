#pragma once

#include <cstdint>

namespace mevrak {

/// PC clock ticks: 1193182/65536 a second, one every 54.9254 ms.
inline constexpr double kTicksPerSecond = 1193182.0 / 65536.0;
inline constexpr std::int64_t kTickNanoseconds = 54925416;  // 65536e9 / 1193182, rounded

/// Counts clock ticks since some start. The real one reads CLOCK_MONOTONIC on the fixed tick grid; tests
/// advance a fake one.
class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual std::uint64_t now() = 0;
  /// The time since the same start in nanoseconds, finer than the ticks: the real one reads CLOCK_MONOTONIC.
  /// A clock with nothing finer gives the start of its current tick.
  virtual std::int64_t monotonicNanoseconds() { return static_cast<std::int64_t>(now()) * kTickNanoseconds; }
};

}  // namespace mevrak
