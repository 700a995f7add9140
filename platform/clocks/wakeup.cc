/*
 * Lets other threads and signal handlers end a poll of the main thread by adding to an eventfd
 * counter. The stop handler records the signal number before it writes the descriptor, so a thread
 * it wakes finds the number in place. Both values are process-wide atomics, because a signal
 * handler is given no object to work on.
 */
#include "platform/clocks/wakeup.h"

#include <sys/eventfd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>

#include "platform/system_call.h"

namespace mevrak {

namespace {

std::atomic<int> receivedStopSignal{0};

std::atomic<int> stopWakeupFd{-1};

void onStopSignal(int signal) {
  // The write may set errno under the code that was interrupted, so the old value is put back at
  // the end.
  int savedErrno = errno;
  receivedStopSignal.store(signal);
  int fd = stopWakeupFd.load();
  if (fd >= 0) {
    std::uint64_t one = 1;
    sys::write(fd, &one, sizeof one);
  }
  errno = savedErrno;
}

}  // namespace

Wakeup::Wakeup() {
  SystemResult<int> made = sys::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!made) throw std::system_error(made.errorCode(), std::generic_category(), made.error().call);
  fd_ = made.value();
}

Wakeup::~Wakeup() {
  int expected = fd_;
  // Clears the handler's target only if it is this object's descriptor, and before the close,
  // since the number may be reused afterwards.
  stopWakeupFd.compare_exchange_strong(expected, -1);
  sys::close(fd_);
}

void Wakeup::notify() const {
  std::uint64_t one = 1;
  sys::write(fd_, &one, sizeof one);
}

void Wakeup::drain() const {
  std::uint64_t count;
  // One read takes the whole count, however many notifications it holds; with none, the
  // non-blocking descriptor returns at once.
  sys::read(fd_, &count, sizeof count);
}

int SignalStopSignals::pending() const { return receivedStopSignal.load(std::memory_order_relaxed); }

// Reading and clearing are one step, so a signal that arrives between them is not lost.
int SignalStopSignals::take() { return receivedStopSignal.exchange(0); }

void installStopSignals(const Wakeup& wakeup) {
  stopWakeupFd.store(wakeup.descriptor());
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) sys::setSignalAction(signal, action);
  // A write past the file-size limit then fails as a full disk does, and the program goes on to keep its
  // readings.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : {SIGPIPE, SIGXFSZ}) sys::setSignalAction(signal, ignore);
}

}  // namespace mevrak
