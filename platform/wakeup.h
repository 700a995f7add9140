#pragma once

#include <atomic>

namespace mevrak {

/// The main thread's wake-up descriptor: the tick thread and the signal
/// handlers write it, every wait of the main thread polls it.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  int descriptor() const { return fd_; }
  /// Async-signal-safe.
  void notify() const;
  /// Takes what was written, so the next poll blocks again.
  void drain() const;

 private:
  int fd_;
};

/// SIGTERM, SIGHUP and SIGINT set the stop mark and wake `wakeup`; the work
/// runs in the main thread. SIGPIPE is ignored.
void installStopSignals(const Wakeup& wakeup);

namespace detail {
extern std::atomic<int> receivedStopSignal;
}

/// The signal that asked the program to stop, 0 while none did. Cheap enough
/// for the step boundary.
inline int stopSignal() { return detail::receivedStopSignal.load(std::memory_order_relaxed); }

/// Takes the stop signal, so that a later one is seen afresh.
inline int takeStopSignal() { return detail::receivedStopSignal.exchange(0); }

/// For tests: as if `signal` had arrived, or none.
inline void setStopSignalForTest(int signal) { detail::receivedStopSignal.store(signal); }

}  // namespace mevrak
