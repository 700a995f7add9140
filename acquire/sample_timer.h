#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace mevrak {

/// The sampling timer. The clock tick touches only `countdown` and `fired`
/// (atomics); everything else belongs to the main thread.
struct SampleTimer {
  std::atomic<std::uint32_t> periodTicks{0};
  std::atomic<std::uint32_t> countdown{0};
  std::atomic<bool> running{false};
  std::atomic<bool> fired{false};
  /// The sampling step once armed; empty before.
  std::function<void()> handler;

  /// One clock tick: count down while running; on running out reload at once
  /// (so the grid of due times never moves) and set `fired`. Returns whether
  /// it fired, so the tick thread knows to wake the main thread.
  bool tick();
};

/// 18.2 ticks a second to the nearest whole tick, in whole-number arithmetic.
std::uint32_t periodTicksFor(std::int32_t seconds);

/// Checks the period (1 to 86,400 s, else error 5 with nothing changed), sets
/// the period and the handler. Does not start counting.
void armSampleTimer(SampleTimer& timer, std::int32_t intervalSeconds, std::function<void()> handler);

/// Starts counting afresh: the first occurrence is one whole period away.
void sampleTimerOn(SampleTimer& timer);

/// Stops counting and clears `fired`; the step boundary drops what it holds
/// queued or pending (see RunControl::dropOccurrences).
void sampleTimerOff(SampleTimer& timer);

}  // namespace mevrak
