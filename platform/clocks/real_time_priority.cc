#include "platform/clocks/real_time_priority.h"

#include <sched.h>

namespace mevrak {

StartUpTiming takeStartUpTiming(RunKind kind) {
  StartUpTiming startUp;
  if (kind == RunKind::logging) {
    SystemResult<int> lowest = sys::lowestPriority(SCHED_FIFO);
    // Refused without the privilege: the thread keeps the ordinary policy.
    if (lowest && sys::setThreadPolicy(pthread_self(), SCHED_FIFO, lowest.value())) {
      startUp.timing = Timing::realTimePriority;
    }
  } else {
    // Started at a real-time policy (by a service's unit), it leaves it.
    runAtOrdinaryPriority();
  }
  // Root's own powers are not the package's grant; everyone else keeps none.
  if (sys::userId() == 0) return startUp;
  if (SystemResult<void> dropped = sys::dropCapabilities(); !dropped)
    startUp.capabilitiesKept = dropped.error();
  return startUp;
}

void runAtOrdinaryPriority(pthread_t thread) {
  // Always allowed: a thread may give a real-time policy up.
  (void)sys::setThreadPolicy(thread, SCHED_OTHER, 0);
}

void runAtOrdinaryPriority() { runAtOrdinaryPriority(pthread_self()); }

}  // namespace mevrak
