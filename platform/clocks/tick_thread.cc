#include "platform/clocks/tick_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <system_error>

#include "platform/clocks/real_time_priority.h"
#include "platform/system_call.h"

namespace mevrak {

namespace {

void takeCount(int fd) {
  std::uint64_t count;
  sys::read(fd, &count, sizeof count);
}

/// A descriptor the thread cannot do without; a failure ends its construction.
int madeOrThrow(const SystemResult<int>& made) {
  if (!made) throw std::system_error(made.errorCode(), std::generic_category(), made.error().call);
  return made.value();
}

}  // namespace

TickThread::TickThread(PosixTickClock& clock, std::function<std::optional<std::uint64_t>()> nextDue,
                       std::function<void(std::uint64_t)> onTick)
    : clock_(clock),
      nextDue_(std::move(nextDue)),
      onTick_(std::move(onTick)),
      wakeFd_(madeOrThrow(sys::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))),
      timerFd_(madeOrThrow(sys::timerfdCreate(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))) {
  thread_ = std::thread([this] { run(); });
}

TickThread::~TickThread() {
  stopping_.store(true);
  reschedule();
  thread_.join();
  sys::close(wakeFd_);
  sys::close(timerFd_);
}

void TickThread::runAtOrdinaryPriority() { mevrak::runAtOrdinaryPriority(thread_.native_handle()); }

void TickThread::reschedule() const {
  std::uint64_t one = 1;
  sys::write(wakeFd_, &one, sizeof one);
}

// An absolute timer on CLOCK_MONOTONIC: no drift, and none of the slack the kernel grants a poll() time-out
// (a thousandth of it, 1 ms a second).
void TickThread::run() {
  // It alone of the helpers keeps its maker's real-time priority; the name tells it apart.
  (void)sys::nameThread(pthread_self(), "tick");
  while (!stopping_.load()) {
    std::optional<std::uint64_t> due = nextDue_();
    itimerspec alarm{};
    if (due) alarm.it_value = clock_.tickTime(*due);
    if (due && alarm.it_value.tv_sec == 0 && alarm.it_value.tv_nsec == 0) alarm.it_value.tv_nsec = 1;
    sys::timerfdSettime(timerFd_, TFD_TIMER_ABSTIME, alarm);
    pollfd watched[2] = {{wakeFd_, POLLIN, 0}, {timerFd_, POLLIN, 0}};
    sys::poll(watched, 2, -1);
    if (watched[0].revents & POLLIN) takeCount(wakeFd_);
    if (watched[1].revents & POLLIN) takeCount(timerFd_);
    if (stopping_.load()) break;
    onTick_(clock_.now());
  }
}

}  // namespace mevrak
