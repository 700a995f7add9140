/*
 * Blocks without a time limit until the wake-up or the keys have something, draining only the
 * wake-up and leaving key bytes unread.
 */
#include "platform/polling_waiter.h"

#include <poll.h>

#include "platform/system_call.h"
#include "platform/wakeup.h"
#include "text/console.h"

namespace mevrak {

void PollingWaiter::waitForEvent() {
  pollfd descriptors[2] = {{wakeup_.descriptor(), POLLIN, 0}, {console_.keyDescriptor(), POLLIN, 0}};
  nfds_t count = descriptors[1].fd >= 0 ? 2 : 1;
  sys::poll(descriptors, count, -1);
  if (descriptors[0].revents != 0) wakeup_.drain();
}

}  // namespace mevrak
