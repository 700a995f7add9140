/*
 * Runs a callback on a thread of its own at the tick that `nextDue_` names. Each round of `run()`
 * asks for that tick, arms the timer, sleeps on both descriptors and then calls back with the
 * clock's count. `reschedule()` cuts the sleep short, so a changed due tick is read afresh; the
 * destructor stops the loop the same way.
 */
#include "platform/tick_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace mevrak {

namespace {

void takeCount(int fd) {
  std::uint64_t count;
  ssize_t ignored = ::read(fd, &count, sizeof count);
  (void)ignored;
}

}  // namespace

TickThread::TickThread(PosixTickClock& clock, std::function<std::optional<std::uint64_t>()> nextDue,
                       std::function<void(std::uint64_t)> onTick)
    : clock_(clock),
      nextDue_(std::move(nextDue)),
      onTick_(std::move(onTick)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      timerFd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  if (timerFd_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
  // Started last, since `run()` uses both descriptors at once.
  thread_ = std::thread([this] { run(); });
}

TickThread::~TickThread() {
  // The mark must be set before the wake-up, or the thread could sleep again and `join()` would
  // hang.
  stopping_.store(true);
  reschedule();
  thread_.join();
  ::close(wakeFd_);
  ::close(timerFd_);
}

void TickThread::reschedule() const {
  std::uint64_t one = 1;
  ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
  (void)ignored;
}

// An absolute timer on CLOCK_MONOTONIC: no drift, and none of the slack the
// kernel grants a poll() time-out (a thousandth of it, 1 ms a second).
void TickThread::run() {
  while (!stopping_.load()) {
    std::optional<std::uint64_t> due = nextDue_();
    itimerspec alarm{};
    if (due) alarm.it_value = clock_.tickTime(*due);
    // An all-zero time disarms the timer; one nanosecond keeps a due tick at time zero armed.
    if (due && alarm.it_value.tv_sec == 0 && alarm.it_value.tv_nsec == 0) alarm.it_value.tv_nsec = 1;
    ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &alarm, nullptr);
    pollfd watched[2] = {{wakeFd_, POLLIN, 0}, {timerFd_, POLLIN, 0}};
    while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
    }
    if (watched[0].revents & POLLIN) takeCount(wakeFd_);
    if (watched[1].revents & POLLIN) takeCount(timerFd_);
    if (stopping_.load()) break;
    onTick_(clock_.now());
  }
}

}  // namespace mevrak
