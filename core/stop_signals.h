#pragma once

namespace mevrak {

/// Where requests to stop (SIGTERM, SIGHUP) come from. The real source is fed by signal handlers; tests raise
/// one by hand.
class StopSignals {
 public:
  virtual ~StopSignals() = default;
  /// The signal that asked the program to stop, 0 while none did. Cheap enough for the step boundary.
  virtual int pending() const = 0;
  /// Takes the request, so that a later one is seen afresh.
  virtual int take() = 0;
};

/// A source that a test (or a program without signals) sets by hand.
class ManualStopSignals : public StopSignals {
 public:
  int pending() const override { return signal; }
  int take() override {
    int taken = signal;
    signal = 0;
    return taken;
  }
  int signal = 0;
};

}  // namespace mevrak
