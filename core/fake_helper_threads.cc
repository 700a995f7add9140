/*
 * Runs each body on a real std::thread and wakes it through a mutex-guarded flag, or refuses the
 * start before any thread exists.
 */
#include "core/fake_helper_threads.h"

#include <thread>
#include <utility>

namespace mevrak {

namespace {

class FakeThread final : public HelperThread {
 public:
  explicit FakeThread(std::function<void()> body) : thread_(std::move(body)) {}
  // Destroying a std::thread that is still joinable calls std::terminate, so the body must be able
  // to finish before this runs.
  ~FakeThread() override { join(); }
  void join() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

class FakeWakeup final : public ThreadWakeup {
 public:
  void notify() override {
    {
      std::lock_guard lock(mutex_);
      notified_ = true;
    }
    changed_.notify_all();
  }
  void waitFor(int) override {
    std::unique_lock lock(mutex_);
    // The flag keeps a notify that came before the wait and sends spurious wakeups back to sleep;
    // two notifies before one wait count once.
    changed_.wait(lock, [this] { return notified_; });
    notified_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool notified_ = false;
};

}  // namespace

std::unique_ptr<HelperThread> FakeHelperThreads::start(std::string name, std::function<void()> body,
                                                       std::string& failure) {
  if (!refusal.empty()) {
    failure = refusal;
    return nullptr;
  }
  started.push_back(std::move(name));
  return std::make_unique<FakeThread>(std::move(body));
}

std::unique_ptr<ThreadWakeup> FakeHelperThreads::makeWakeup() { return std::make_unique<FakeWakeup>(); }

}  // namespace mevrak
