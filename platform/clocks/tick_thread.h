#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "platform/clocks/posix_tick_clock.h"

namespace mevrak {

/// Stands in for the PC clock tick. It sleeps to the absolute time of the next tick that matters on the grid
/// of `clock` (so it never drifts, and it does not wake 18 times a second for nothing), then tells `onTick`
/// which tick the clock has reached. `onTick` may only touch atomics and wake the main thread.
class TickThread {
 public:
  /// `nextDue` names the next tick that matters, none while nothing is due.
  TickThread(PosixTickClock& clock, std::function<std::optional<std::uint64_t>()> nextDue,
             std::function<void(std::uint64_t tick)> onTick);
  ~TickThread();
  TickThread(const TickThread&) = delete;
  TickThread& operator=(const TickThread&) = delete;

  /// What `nextDue` says has changed (the timer was switched on): look again.
  void reschedule() const;
  /// The thread started with the policy of the one that made it; from here on it runs at ordinary priority.
  void runAtOrdinaryPriority();

 private:
  void run();

  PosixTickClock& clock_;
  std::function<std::optional<std::uint64_t>()> nextDue_;
  std::function<void(std::uint64_t)> onTick_;
  std::atomic<bool> stopping_{false};
  int wakeFd_;
  int timerFd_;
  std::thread thread_;
};

}  // namespace mevrak
