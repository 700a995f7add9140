/*
 * Starts threads at ordinary priority with all signals blocked, and wraps them for the layers that
 * use the helper-thread interfaces. The name and body travel to the new thread in one heap object,
 * whose ownership passes over only once the thread exists. A failed start comes back as an
 * OrdinaryThread that holds the error and is not joinable, which OrdinaryThreads::start turns into
 * a null pointer and a message.
 */
#include "platform/ordinary_thread.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <utility>

#include "platform/clocks/wakeup.h"

namespace mevrak {

namespace {

/// What the new thread takes over.
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* runStart(void* argument) {
  // Taking ownership first frees the name and the body's captures on this thread once the body has
  // returned.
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
    // Without this flag the policy and priority set below are ignored and the creator's are used.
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

// A moved-from optional still holds its value, so the source is emptied explicitly; otherwise both
// destructors would join the same thread.
OrdinaryThread::OrdinaryThread(OrdinaryThread&& other) noexcept
    : thread_(std::exchange(other.thread_, std::nullopt)), failure_(other.failure_) {}

OrdinaryThread& OrdinaryThread::operator=(OrdinaryThread&& other) noexcept {
  if (this != &other) {
    // A thread already held is waited for first, so assigning blocks until its body returns.
    join();
    thread_ = std::exchange(other.thread_, std::nullopt);
    failure_ = other.failure_;
  }
  return *this;
}

void OrdinaryThread::join() {
  if (!thread_) return;
  (void)sys::joinThread(*thread_);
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
  // The starter's mask is back by now, on failure too, and `start` still owns the object and frees
  // it.
  if (!made) return OrdinaryThread(made.error());
  // The thread owns it now.
  (void)start.release();
  return OrdinaryThread(made.value());
}

namespace {

class StartedThread final : public HelperThread {
 public:
  explicit StartedThread(OrdinaryThread thread) : thread_(std::move(thread)) {}
  void join() override { thread_.join(); }

 private:
  OrdinaryThread thread_;
};

class PollingThreadWakeup final : public ThreadWakeup {
 public:
  void notify() override { wakeup_.notify(); }
  void waitFor(int descriptor) override {
    // poll() passes over an entry whose descriptor is negative.
    pollfd looks[2] = {{wakeup_.descriptor(), POLLIN, 0}, {descriptor, POLLIN, 0}};
    sys::poll(looks, descriptor >= 0 ? 2 : 1, -1);
    // Drained even when the descriptor ended the wait, so the caller must look at everything it
    // waits for after each return.
    wakeup_.drain();
  }

 private:
  Wakeup wakeup_;
};

}  // namespace

std::unique_ptr<HelperThread> OrdinaryThreads::start(std::string name, std::function<void()> body,
                                                     std::string& failure) {
  OrdinaryThread thread = startOrdinaryThread(std::move(name), std::move(body));
  if (!thread.joinable()) {
    // Written only on failure, for example "pthread_create: " followed by the system's text for
    // EAGAIN.
    failure = std::string(thread.failure().call) + ": " + std::strerror(thread.failure().code);
    return nullptr;
  }
  return std::make_unique<StartedThread>(std::move(thread));
}

std::unique_ptr<ThreadWakeup> OrdinaryThreads::makeWakeup() {
  return std::make_unique<PollingThreadWakeup>();
}

}  // namespace mevrak
