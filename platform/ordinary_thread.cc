#include "platform/ordinary_thread.h"

#include <sched.h>
#include <signal.h>

#include <memory>
#include <utility>

namespace mevrak {

namespace {

/// What the new thread takes over.
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* runStart(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  // A name the kernel refuses leaves the program's own: only ps shows it.
  (void)sys::nameThread(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

/// Thread attributes of the ordinary policy, set rather than inherited.
class OrdinaryAttributes {
 public:
  OrdinaryAttributes() {
    pthread_attr_init(&attributes_);
    pthread_attr_setinheritsched(&attributes_, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes_, SCHED_OTHER);
    sched_param ordinary{};
    ordinary.sched_priority = 0;
    pthread_attr_setschedparam(&attributes_, &ordinary);
  }
  ~OrdinaryAttributes() { pthread_attr_destroy(&attributes_); }
  OrdinaryAttributes(const OrdinaryAttributes&) = delete;
  OrdinaryAttributes& operator=(const OrdinaryAttributes&) = delete;

  const pthread_attr_t& get() const { return attributes_; }

 private:
  pthread_attr_t attributes_;
};

}  // namespace

OrdinaryThread::OrdinaryThread(OrdinaryThread&& other) noexcept
    : thread_(std::exchange(other.thread_, std::nullopt)), failure_(other.failure_) {}

OrdinaryThread& OrdinaryThread::operator=(OrdinaryThread&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = std::exchange(other.thread_, std::nullopt);
    failure_ = other.failure_;
  }
  return *this;
}

void OrdinaryThread::join() {
  if (!thread_) return;
  pthread_join(*thread_, nullptr);
  thread_.reset();
}

OrdinaryThread startOrdinaryThread(std::string name, std::function<void()> body) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)});
  OrdinaryAttributes attributes;
  // The new thread takes the mask of its maker: every signal blocked while it is made.
  sigset_t all;
  sigfillset(&all);
  SystemResult<sigset_t> before = sys::setSignalMask(SIG_SETMASK, all);
  if (!before) return OrdinaryThread(before.error());
  SystemResult<pthread_t> made = sys::startThread(attributes.get(), &runStart, start.get());
  (void)sys::setSignalMask(SIG_SETMASK, before.value());
  if (!made) return OrdinaryThread(made.error());
  // The thread owns it now.
  (void)start.release();
  return OrdinaryThread(made.value());
}

}  // namespace mevrak
