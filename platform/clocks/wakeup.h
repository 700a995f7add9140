#pragma once

#include "core/stop_signals.h"

namespace mevrak {

/// The main thread's wake-up descriptor: the tick thread and the signal handlers write it, every wait of the
/// main thread polls it.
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

/// SIGTERM, SIGHUP and SIGINT set the stop mark and wake `wakeup`; the work runs in the main thread. SIGPIPE
/// and SIGXFSZ are ignored.
void installStopSignals(const Wakeup& wakeup);

/// The stop requests that the signal handlers record.
class SignalStopSignals : public StopSignals {
 public:
  int pending() const override;
  int take() override;
};

}  // namespace mevrak
