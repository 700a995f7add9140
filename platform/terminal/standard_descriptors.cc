#include "platform/terminal/standard_descriptors.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/system_call.h"

namespace mevrak {

void openMissingStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (SystemResult<int> flags = sys::fcntl(descriptor, F_GETFD); flags || flags.errorCode() != EBADF)
      continue;
    // open() returns the lowest free descriptor, which is this one.
    SystemResult<int> opened = sys::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened && opened.value() != descriptor) sys::close(opened.value());
  }
}

}  // namespace mevrak
