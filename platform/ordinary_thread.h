#pragma once

#include <pthread.h>

#include <functional>
#include <optional>
#include <string>

#include "core/helper_threads.h"
#include "platform/system_call.h"

namespace mevrak {

/// A helper thread of the program, as startOrdinaryThread made it. Joined by `join` or, at the latest, by its
/// destructor.
class OrdinaryThread {
 public:
  OrdinaryThread() = default;
  explicit OrdinaryThread(SystemError failure) : failure_(failure) {}
  explicit OrdinaryThread(pthread_t thread) : thread_(thread) {}
  ~OrdinaryThread() { join(); }
  OrdinaryThread(OrdinaryThread&& other) noexcept;
  OrdinaryThread& operator=(OrdinaryThread&& other) noexcept;
  OrdinaryThread(const OrdinaryThread&) = delete;
  OrdinaryThread& operator=(const OrdinaryThread&) = delete;

  /// Started and not joined yet.
  bool joinable() const { return thread_.has_value(); }
  /// Waits for the body to return; nothing when there is no thread.
  void join();
  /// Why the thread could not be started; no call when it was, or none was asked for.
  const SystemError& failure() const { return failure_; }

 private:
  std::optional<pthread_t> thread_;
  SystemError failure_;
};

/// Runs `body` on a thread of its own named `name` (ps and /proc show the first 15 bytes), with every signal
/// blocked, since the main thread takes them, and the ordinary scheduling policy set explicitly: a thread
/// started by one at real-time priority never inherits it, nor do the threads a library starts from it. Only
/// the tick thread and the main thread of a logging run hold real-time priority, and neither ever spins on
/// outside input.
OrdinaryThread startOrdinaryThread(std::string name, std::function<void()> body);

/// The helper threads of the layers above: started by startOrdinaryThread, woken through an eventfd that they
/// poll with the descriptor they wait on.
class OrdinaryThreads final : public HelperThreads {
 public:
  std::unique_ptr<HelperThread> start(std::string name, std::function<void()> body,
                                      std::string& failure) override;
  std::unique_ptr<ThreadWakeup> makeWakeup() override;
};

}  // namespace mevrak
