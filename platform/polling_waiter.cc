#include "platform/polling_waiter.h"

#include <poll.h>

#include <cerrno>

#include "platform/wakeup.h"
#include "text/console.h"

namespace mevrak {

void PollingWaiter::waitForEventOr(int descriptor) {
  // poll() passes over entries whose descriptor is negative.
  pollfd descriptors[3] = {{wakeup_.descriptor(), POLLIN, 0},
                           {console_.keyDescriptor(), POLLIN, 0},
                           {descriptor, POLLIN, 0}};
  while (::poll(descriptors, 3, -1) < 0 && errno == EINTR) {
  }
  if (descriptors[0].revents != 0) wakeup_.drain();
}

}  // namespace mevrak
