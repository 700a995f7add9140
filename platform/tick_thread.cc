#include "platform/tick_thread.h"

#include <cerrno>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace mevrak {

namespace {

/// The time from now until `due`, zero once it has passed.
timespec remainingUntil(timespec due) {
  timespec now = monotonicNow();
  std::int64_t left = (static_cast<std::int64_t>(due.tv_sec) - now.tv_sec) * 1000000000 + (due.tv_nsec - now.tv_nsec);
  if (left < 0) left = 0;
  return {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

}  // namespace

TickThread::TickThread(PosixTickClock& clock, std::function<std::optional<std::uint64_t>()> nextDue,
                       std::function<void(std::uint64_t)> onTick)
    : clock_(clock), nextDue_(std::move(nextDue)), onTick_(std::move(onTick)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  thread_ = std::thread([this] { run(); });
}

TickThread::~TickThread() {
  stopping_.store(true);
  reschedule();
  thread_.join();
  ::close(wakeFd_);
}

void TickThread::reschedule() const {
  std::uint64_t one = 1;
  ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
  (void)ignored;
}

void TickThread::run() {
  while (!stopping_.load()) {
    std::optional<std::uint64_t> due = nextDue_();
    pollfd wake{wakeFd_, POLLIN, 0};
    if (due) {
      timespec left = remainingUntil(clock_.tickTime(*due));
      ::ppoll(&wake, 1, &left, nullptr);
    } else {
      ::ppoll(&wake, 1, nullptr, nullptr);
    }
    if (wake.revents & POLLIN) {
      std::uint64_t count;
      ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
      (void)ignored;
    }
    if (stopping_.load()) break;
    onTick_(clock_.now());
  }
}

}  // namespace mevrak
