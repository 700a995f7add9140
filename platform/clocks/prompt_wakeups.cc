#include "platform/clocks/prompt_wakeups.h"

#include <pthread.h>
#include <sched.h>

namespace mevrak {

void preferPromptWakeups() {
  sched_param priority{};
  priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
  // Refused without the privilege: the thread keeps the ordinary policy.
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
}

}  // namespace mevrak
