#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace mevrak {

/// The sampling timer, on the grid of clock ticks. Switching on fixes the grid: the timer runs out every
/// `periodTicks` ticks from then on, however long the sampling step takes.
///
/// The clock side (the tick thread, or a test's fake clock) only counts ticks, reloads and sets `fired`,
/// through atomics; everything else belongs to the main thread.
struct SampleTimer {
  std::atomic<std::uint32_t> periodTicks{0};
  /// Ticks left until the timer runs out next, as of the last tick counted.
  std::atomic<std::uint32_t> countdown{0};
  std::atomic<bool> running{false};
  std::atomic<bool> fired{false};
  /// The tick during which the timer was switched on.
  std::atomic<std::uint64_t> startTick{0};
  /// The sampling step once armed; empty before.
  std::function<void()> handler;

  /// Clock side: the clock has reached tick `tick`. Counts the ticks since the last call down; when the
  /// countdown runs out it reloads and sets `fired` (periods that ran out meanwhile count as one). Returns
  /// whether it fired, so the clock side knows to wake the main thread.
  bool advanceTo(std::uint64_t tick);

  /// Clock side: the tick at which the countdown runs out next; none while off. The clock side need not look
  /// before then.
  std::optional<std::uint64_t> nextDueTick();

 private:
  friend class RunControl;
  /// Starts counting afresh during tick `currentTick`: the first occurrence is one whole period away. Only
  /// the step control switches, so that the clock side is told and the step boundary's marks are dropped with
  /// it.
  void switchOn(std::uint64_t currentTick);
  /// Stops counting and clears `fired`.
  void switchOff();
  void followSwitchingOn();

  // Clock side only.
  std::uint64_t countedStart_ = UINT64_MAX;
  std::uint64_t nextDue_ = 0;
};

/// 18.2 ticks a second to the nearest whole tick, in whole-number arithmetic.
std::uint32_t periodTicksFor(std::int32_t seconds);

/// Whether the timer takes a period of this many seconds: 1 to 86,400. A run with any other takes no reading.
constexpr bool intervalAccepted(std::int32_t seconds) { return seconds >= 1 && seconds <= 86400; }

/// Checks the period (1 to 86,400 s, else error 5 with nothing changed), sets the period and the handler.
/// Does not start counting.
void armSampleTimer(SampleTimer& timer, std::int32_t intervalSeconds, std::function<void()> handler);

}  // namespace mevrak
