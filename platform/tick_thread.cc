#include "platform/tick_thread.h"

#include <cerrno>
#include <cstdint>

#include "platform/tick_clock.h"

namespace mevrak {

namespace {

timespec addNanoseconds(timespec base, std::int64_t nanoseconds) {
  std::int64_t total = static_cast<std::int64_t>(base.tv_nsec) + nanoseconds % 1000000000;
  base.tv_sec += static_cast<time_t>(nanoseconds / 1000000000 + total / 1000000000);
  base.tv_nsec = static_cast<long>(total % 1000000000);
  return base;
}

}  // namespace

TickThread::TickThread(timespec origin, std::function<void()> onTick)
    : origin_(origin), onTick_(std::move(onTick)), thread_([this] { run(); }) {}

TickThread::~TickThread() {
  stopping_.store(true);
  thread_.join();
}

void TickThread::run() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::int64_t elapsed = (static_cast<std::int64_t>(now.tv_sec) - origin_.tv_sec) * 1000000000 +
                         (now.tv_nsec - origin_.tv_nsec);
  std::int64_t next = elapsed < 0 ? 1 : elapsed / kTickNanoseconds + 1;
  while (!stopping_.load(std::memory_order_relaxed)) {
    timespec due = addNanoseconds(origin_, next * kTickNanoseconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
    if (stopping_.load(std::memory_order_relaxed)) break;
    onTick_();
    ++next;
  }
}

}  // namespace mevrak
