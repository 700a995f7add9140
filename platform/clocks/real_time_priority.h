#pragma once

#include <pthread.h>

#include <optional>

#include "platform/system_call.h"

namespace mevrak {

/// What the command line asks for, as far as timing goes.
enum class RunKind { logging, other };

/// The timing a run got.
enum class Timing { realTimePriority, ordinaryPriority };

/// What came of the start-up's timing.
struct StartUpTiming {
  Timing timing = Timing::ordinaryPriority;
  /// Why the capabilities could not be given up; the run must not go on holding them.
  std::optional<SystemError> capabilitiesKept;
};

/// At start-up, before any file, port or outside input is touched. A logging run asks that the calling (main)
/// thread run as soon as it wakes, ahead of ordinary work on the machine (the lowest real-time priority), so
/// that a reading goes out on the tick grid even when every core is busy; the tick thread started later
/// inherits that, every other thread starts at the ordinary policy (startOrdinaryThread). Then, whatever came
/// of it, a run by a user other than root gives up every capability it holds: the package grants the program
/// one for this alone. Without the privilege the thread keeps the ordinary policy.
StartUpTiming takeStartUpTiming(RunKind kind);

/// The ordinary policy for the calling thread.
void runAtOrdinaryPriority();
/// The same for another thread of the program.
void runAtOrdinaryPriority(pthread_t thread);

}  // namespace mevrak
