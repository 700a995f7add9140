#pragma once

#include <functional>
#include <memory>
#include <string>

namespace mevrak {

/// Work beside the main thread (drawing a live picture), on a thread of its own.
class HelperThread {
 public:
  /// Waits for the body to return, as `join` does.
  virtual ~HelperThread() = default;
  /// Waits until the body has returned.
  virtual void join() = 0;
};

/// What a helper thread waits on between pieces of work.
class ThreadWakeup {
 public:
  virtual ~ThreadWakeup() = default;
  /// From any thread: the wait under way, or the next one, returns.
  virtual void notify() = 0;
  /// Blocks until `notify` was called since the last wait returned, or `descriptor` (a display's input; -1
  /// for none) has something to read.
  virtual void waitFor(int descriptor) = 0;
};

/// Starts the program's helper threads: at ordinary priority whatever the caller holds, with the signals left
/// to the main thread.
class HelperThreads {
 public:
  virtual ~HelperThreads() = default;
  /// `body` on a thread of its own named `name`. Null when no thread can be started; `failure` then says why
  /// ("pthread_create: Resource temporarily unavailable").
  virtual std::unique_ptr<HelperThread> start(std::string name, std::function<void()> body,
                                              std::string& failure) = 0;
  virtual std::unique_ptr<ThreadWakeup> makeWakeup() = 0;
};

}  // namespace mevrak
