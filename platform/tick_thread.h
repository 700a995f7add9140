#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <thread>

namespace mevrak {

/// Stands in for the PC clock tick: calls `onTick` once a tick on a fixed
/// grid of CLOCK_MONOTONIC from `origin` (absolute sleeps, so it never
/// drifts). `onTick` may only touch atomics and wake the main thread.
class TickThread {
 public:
  TickThread(timespec origin, std::function<void()> onTick);
  ~TickThread();
  TickThread(const TickThread&) = delete;
  TickThread& operator=(const TickThread&) = delete;

 private:
  void run();

  timespec origin_;
  std::function<void()> onTick_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace mevrak
