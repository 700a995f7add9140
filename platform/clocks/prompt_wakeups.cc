#include "platform/clocks/prompt_wakeups.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system_call.h"

namespace mevrak {

Timing takeStartUpTiming(RunKind kind) {
  Timing timing = Timing::ordinaryPriority;
  if (kind == RunKind::logging) {
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
    // Refused without the privilege: the thread keeps the ordinary policy.
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0) timing = Timing::realTimePriority;
  } else {
    // Started at a real-time policy (by a service's unit), it leaves it.
    runAtOrdinaryPriority();
  }
  // Root's own powers are not the package's grant; everyone else keeps none.
  if (getuid() == 0) return timing;
  if (SystemResult<void> dropped = sys::dropCapabilities(); !dropped) {
    // The run must not go on holding what it was given.
    std::fprintf(stderr, "mevrak: the capabilities cannot be given up: %s\n",
                 std::strerror(dropped.errorCode()));
    std::exit(1);
  }
  return timing;
}

void runAtOrdinaryPriority(pthread_t thread) {
  sched_param priority{};
  // Always allowed: a thread may give a real-time policy up.
  (void)pthread_setschedparam(thread, SCHED_OTHER, &priority);
}

void runAtOrdinaryPriority() { runAtOrdinaryPriority(pthread_self()); }

}  // namespace mevrak
