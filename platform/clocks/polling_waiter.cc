/*
 * Blocks the main loop in one poll() over the wake-up descriptor, the console's key descriptor and
 * one the caller may add, then empties the wake-up.
 */
#include "platform/clocks/polling_waiter.h"

#include <poll.h>

#include "platform/clocks/posix_tick_clock.h"
#include "platform/clocks/wakeup.h"
#include "platform/system_call.h"
#include "text/console.h"

namespace mevrak {

void PollingWaiter::waitForEventUntil(std::uint64_t tick) { wait(-1, clock_.pollTimeoutUntil(tick)); }

void PollingWaiter::wait(int descriptor, int timeoutMs) {
  // poll() passes over entries whose descriptor is negative.
  pollfd descriptors[3] = {
      {wakeup_.descriptor(), POLLIN, 0}, {console_.keyDescriptor(), POLLIN, 0}, {descriptor, POLLIN, 0}};
  sys::poll(descriptors, 3, timeoutMs);
  // A key or the caller's descriptor is left unread here, so it stays readable for the code that
  // handles it.
  if (descriptors[0].revents != 0) wakeup_.drain();
}

}  // namespace mevrak
